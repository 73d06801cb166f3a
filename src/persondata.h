#ifndef ZELVO_PERSONDATA_H
#define ZELVO_PERSONDATA_H

#include <QObject>
#include <QPixmap>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <Zelvo/zelvo_export.h>

namespace Zelvo
{
class PersonDataPrivate;

/**
 * One person, looked at without a model.
 *
 * Made from a person URI ("zelvo://N") or a contact URI. The object follows the contacts of
 * its person through their contact monitors and emits dataChanged() whenever one of them
 * changes, arrives or goes away. It also follows the person store: when a merge or unmerge,
 * made in this process or in any other, changes which contacts make up its person, it watches
 * the new set and emits dataChanged() once for that change.
 *
 * Made from a person URI, it stands for that person, which gains and loses contacts. Made from
 * a contact URI, it stands for the person that contact currently belongs to: personUri() is
 * that person's URI, or the contact URI again once the contact is on its own.
 */
class ZELVO_EXPORT PersonData : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY dataChanged)
    Q_PROPERTY(QPixmap photo READ photo NOTIFY dataChanged)
    Q_PROPERTY(QString presenceIconName READ presenceIconName NOTIFY dataChanged)
    Q_PROPERTY(bool isEditable READ isEditable CONSTANT)

public:
    explicit PersonData(const QString &id, QObject *parent = nullptr);
    ~PersonData() override;

    /** True when personUri() is not empty. */
    bool isValid() const;

    /** The person URI; the contact URI for a lone contact; empty for an invalid object. */
    QString personUri() const;

    /** The contacts currently held, in the person's order; grows and shrinks with the sources. */
    QStringList contactUris() const;

    /** The person's answer for @p key: the single contact's, or the merged one. */
    Q_INVOKABLE QVariant contactCustomProperty(const QString &key) const;

    /** Changes the contact, if the person is a single editable contact; false otherwise. */
    Q_INVOKABLE bool setContactCustomProperty(const QString &key, const QVariant &value);

    /** True when the person is one contact whose record can be edited. */
    bool isEditable() const;

    QString name() const;
    QString email() const;
    QString presence() const;
    QUrl pictureUrl() const;
    /** The person's groups, each once, in the order first seen. */
    QStringList groups() const;
    /** The person's e-mail addresses, each once, in the order first seen. */
    QStringList allEmails() const;
    /** A themed icon name for the person's "telepathy-presence" value, else its "presence" value. */
    QString presenceIconName() const;
    /** The person's picture, or the default avatar. */
    QPixmap photo() const;

Q_SIGNALS:
    /** One of the watched contacts changed, arrived or went away, or the person's contacts changed. */
    void dataChanged();

private Q_SLOTS:
    void onContactChanged();

private:
    Q_DISABLE_COPY(PersonData)
    PersonDataPrivate *const d_ptr;
    Q_DECLARE_PRIVATE(PersonData)
};

}

#endif
