#ifndef ZELVO_DECLARATIVEPERSONDATA_H
#define ZELVO_DECLARATIVEPERSONDATA_H

#include <QObject>
#include <QString>

namespace Zelvo
{
class PersonData;
}

/**
 * "PersonData" in QML: follows the person whose URI the document sets.
 *
 * Every change of personUri makes a fresh Zelvo::PersonData (the old one goes at once) and
 * emits personChanged(), then photoImageProviderUriChanged(). Each data change of the person
 * emits photoImageProviderUriChanged() alone, so an image bound to photoImageProviderUri loads
 * the picture again.
 */
class DeclarativePersonData : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString personUri READ personUri WRITE setPersonUri NOTIFY personChanged)
    Q_PROPERTY(Zelvo::PersonData *person READ person NOTIFY personChanged)
    Q_PROPERTY(QString photoImageProviderUri READ photoImageProviderUri NOTIFY photoImageProviderUriChanged)

public:
    explicit DeclarativePersonData(QObject *parent = nullptr);
    ~DeclarativePersonData() override;

    QString personUri() const;
    void setPersonUri(const QString &personUri);
    /** The person, or null while no URI is set. */
    Zelvo::PersonData *person() const;
    /** An avatar image source; a new string on every read, so that QML reloads it. */
    QString photoImageProviderUri() const;

Q_SIGNALS:
    void personChanged();
    void photoImageProviderUriChanged();

private:
    QString m_id;
    Zelvo::PersonData *m_person = nullptr;
};

#endif
