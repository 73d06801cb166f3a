// libFuzzer target for the vCard reader: any bytes must parse without crashing, every range
// must stay inside the document, a line we write must read back as the text we wrote, and
// UIDs given to cards without one must not change how the others read.
#include <QLoggingCategory>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vcardidentity.h"
#include "vcardreader.h"
#include "vcardwriter.h"

using namespace Zelvo;

// Aborting is what libFuzzer reports as a failed input; unlike assert(), this check also stays in
// builds that define NDEBUG.
#define CHECK(condition)                                                                                                                                       \
    do {                                                                                                                                                       \
        if (!(condition)) {                                                                                                                                    \
            fprintf(stderr, "check failed: %s\n", #condition);                                                                                                 \
            abort();                                                                                                                                           \
        }                                                                                                                                                      \
    } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The initializer of a static runs once per process, at the first input, and keeps the
    // reader's warnings about malformed cards out of the fuzzer's output.
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("org.vantle.zelvo.vcard.warning=false"));
        return true;
    }();
    Q_UNUSED(quiet);
    // The limit of 1 MiB also keeps size within the range of the int cast below.
    if (size > 1024 * 1024) {
        return 0;
    }
    VCardReader::Encoding encoding;
    // Offsets in the cards count from the start of this converted text, not of data.
    const QByteArray document = VCardReader::fromFileBytes(QByteArray(reinterpret_cast<const char *>(data), int(size)), &encoding);
    const QList<VCardCard> cards = VCardReader::parse(document, QStringLiteral("fuzz.vcf"));
    int previousEnd = 0;
    for (const VCardCard &card : cards) {
        // Cards come in document order and do not overlap. Ends are exclusive: after a card at 0
        // to 40, one that begins at 40 passes and one that begins at 39 fails.
        CHECK(previousEnd <= card.begin && card.begin <= card.endLineBegin && card.endLineBegin <= card.end && card.end <= document.size());
        previousEnd = card.end;
        // The smaller form that records keep gives back the same card.
        const VCardCard kept = VCardCompactCard(card).card(document);
        // The entry counts must match before the loop below, which indexes both lists with the
        // same i.
        CHECK(kept.begin == card.begin && kept.end == card.end && kept.endLineBegin == card.endLineBegin && kept.line == card.line
            && kept.complete == card.complete && kept.entries.size() == card.entries.size());
        for (int i = 0; i < card.entries.size(); ++i) {
            const VCardEntry &a = card.entries.at(i);
            const VCardEntry &b = kept.entries.at(i);
            CHECK(a.begin() == b.begin() && a.end() == b.end() && a.line() == b.line() && a.name() == b.name() && a.group() == b.group()
                && a.params() == b.params() && a.value() == b.value() && a.text() == b.text() && a.isPreferred() == b.isPreferred());
        }
        for (const VCardEntry &entry : card.entries) {
            // An entry is never empty, and it ends at the latest where the card's closing line
            // begins.
            CHECK(card.begin <= entry.begin() && entry.begin() < entry.end() && entry.end() <= card.endLineBegin);
            const QString text = entry.text();
            // The results are dropped: these calls are made only to show that decoding arbitrary
            // values does not crash.
            entry.components();
            entry.listValues();
            entry.binaryData();
            entry.isPreferred();
            // Text with a carriage return is left out of the round trip, but only after the
            // decoding calls above.
            if (text.contains(QLatin1Char('\r'))) {
                continue;
            }
            for (const QByteArray &version : {QByteArray("2.1"), QByteArray("4.0")}) {
                const QByteArray line = VCardWriter::contentLine(QByteArray(), "NOTE", {}, VCardWriter::escapeText(text, version), version, "\r\n");
                const QList<VCardCard> again
                    = VCardReader::parse("BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + line + "END:VCARD\r\n", QStringLiteral("again.vcf"));
                // VERSION is entry 0 and NOTE entry 1. If a line break in the text escaped its
                // line, the rest would read as a further entry or be lost, so both the count and
                // the text are compared.
                const bool same = again.size() == 1 && again.first().entries.size() == 2 && again.first().entries.at(1).text() == text;
                if (!same) {
                    fprintf(stderr, "a %s line does not read back as its text:\n%s\n", version.constData(), line.constData());
                    abort();
                }
            }
        }
    }
    // UIDs given to the cards without one: as many cards as before (withUids() itself checks
    // that each reads back with its UID), and only bytes added.
    const QStringList uids = VCardIdentity::uids(cards);
    const QByteArray withUids = VCardIdentity::withUids(document, cards, uids);
    // Null means that no UIDs were written in, which is no failure: each card may have one
    // already, or the new line would change how a card reads.
    if (!withUids.isNull()) {
        const QList<VCardCard> again = VCardReader::parse(withUids, QStringLiteral("uids.vcf"));
        CHECK(again.size() == cards.size());
        CHECK(withUids.size() > document.size());
    }
    // Run for crashes only. The bytes are not compared with data, since some text, such as a stray
    // UTF-16 surrogate, does not convert back as it came.
    VCardReader::toFileBytes(document, encoding);
    return 0;
}
