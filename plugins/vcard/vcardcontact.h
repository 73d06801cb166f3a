#ifndef ZELVO_VCARDCONTACT_H
#define ZELVO_VCARDCONTACT_H

#include <QPointer>

#include "backends/abstracteditablecontact.h"
#include "vcardreader.h"

namespace Zelvo
{
class VCardAllContactsMonitor;

/**
 * One card of a vCard file. Properties are read from the card's lines on request; the
 * monitor updates the record in place when the file changes, so every holder sees it.
 *
 * The picture is decoded (or, for a local file, checked) on a worker thread when it is first
 * asked for; until then the "picture" property has no value, and once it is ready the monitor
 * reports the record as changed. A picture that turns out to be unusable is reported by a
 * warning and never has a value.
 */
class VCardContact : public AbstractEditableContact
{
public:
    typedef QExplicitlySharedDataPointer<VCardContact> Ptr;

    VCardContact(VCardAllContactsMonitor *monitor, const QString &path);
    /** @p utf8Path is kept as it is: the monitor's table of files shares it. */
    VCardContact(VCardAllContactsMonitor *monitor, const QByteArray &utf8Path);
    ~VCardContact() override;

    QVariant customProperty(const QString &key) const override;
    bool setCustomProperty(const QString &key, const QVariant &value) override;

    /**
     * Takes the card's new lines and the file's document bytes they are offsets into; the
     * record shares the document with the file and the file's other records.
     */
    void update(const VCardCard &card, const QByteArray &document);
    /** The same, with the card's nameOf(), made where the card was parsed. */
    void update(const VCardCompactCard &card, const QByteArray &document, const QString &name);

    QString path() const
    {
        return QString::fromUtf8(m_path);
    }
    /** Made on request: a record keeps its card's entries in 8 bytes each. */
    VCardCard card() const
    {
        return m_card.card(m_document);
    }
    /** The card's bytes. */
    QByteArray text() const
    {
        return m_document.mid(m_card.begin(), m_card.end() - m_card.begin());
    }

    /** FN, else the parts of N, else ORG. */
    QString name() const;
    /** The name() of a record holding @p card. */
    static QString nameOf(const VCardCard &card);
    /** The preferred entry of @p propertyName in @p card, else the first; null if none. */
    static const VCardEntry *preferredEntry(const VCardCard &card, const char *propertyName);
    /** A TEL value without its "tel:" wrapping. */
    static QString phoneNumber(const VCardEntry &entry);

    /**
     * Waits at most @p msecs for the pictures being decoded, then delivers what is ready
     * (warnings, change reports) at once; false if some are still being decoded.
     */
    static bool waitForPictures(int msecs);

    struct Picture;

private:
    QVariant picture(const VCardCard &card) const;
    static QString plainText(const VCardEntry &entry);

    friend class VCardAllContactsMonitor;
    // Not a QPointer, which takes 8 bytes more for every card: the monitor clears it when the
    // record leaves it, or when it goes.
    VCardAllContactsMonitor *m_monitor;
    QByteArray m_path; // UTF-8: half of what the path takes as a QString, for every card
    VCardCompactCard m_card;
    QByteArray m_document;
    // Asked of every record as a list fills: made where the card is parsed (the loading threads,
    // not the event loop), and shared with those who hold it.
    QString m_name;
};

}

#endif
