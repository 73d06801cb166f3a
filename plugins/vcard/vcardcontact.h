#ifndef ZELVO_VCARDCONTACT_H
#define ZELVO_VCARDCONTACT_H

#include <QImage>
#include <QPointer>

#include "backends/abstracteditablecontact.h"
#include "vcardreader.h"

namespace Zelvo
{
class VCardAllContactsMonitor;

/**
 * One card of a vCard file. Properties are read from the card's lines on request; the
 * monitor updates the record in place when the file changes, so every holder sees it.
 */
class VCardContact : public AbstractEditableContact
{
public:
    typedef QExplicitlySharedDataPointer<VCardContact> Ptr;

    VCardContact(VCardAllContactsMonitor *monitor, const QString &path);
    ~VCardContact() override;

    QVariant customProperty(const QString &key) const override;
    bool setCustomProperty(const QString &key, const QVariant &value) override;

    /** Takes the card's new lines (offsets into the file's document bytes) and text. */
    void update(const VCardCard &card, const QByteArray &text);

    QString path() const
    {
        return m_path;
    }
    const VCardCard &card() const
    {
        return m_card;
    }
    const QByteArray &text() const
    {
        return m_text;
    }

    /** FN, else the parts of N, else ORG. */
    QString name() const;
    /** The preferred entry of @p propertyName, else the first; null if none. */
    const VCardEntry *preferredEntry(const char *propertyName) const;
    /** A TEL value without its "tel:" wrapping. */
    static QString phoneNumber(const VCardEntry &entry);

private:
    QVariant picture() const;
    static QString plainText(const VCardEntry &entry);

    QPointer<VCardAllContactsMonitor> m_monitor;
    QString m_path;
    VCardCard m_card;
    QByteArray m_text;
    mutable QImage m_picture;
    mutable QString m_pictureFile; // a local picture found safe to read
    mutable bool m_pictureDecoded = false; // or the local picture looked at
};

}

#endif
