/*
 * Tests the vCard code from file bytes to contact records and back. Most tests go through
 * readCards(): fromFileBytes() turns the bytes into a document, parse() splits it into cards, and
 * each card updates a VCardContact whose customProperty() answers are compared. Others call the
 * reader, the writer or VCardIdentity directly to check byte positions, line numbers, written
 * lines and URIs. Pictures are decoded on a worker, so tests that need one ask through
 * pictureOf(), which waits. The environment variable ZELVO_TEST_SOURCE_DIR leads to the samples,
 * without which their tests are skipped, and to the fuzz corpus, which has to be there.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include "vcardcontact.h"
#include "vcardidentity.h"
#include "vcardreader.h"
#include "vcardwriter.h"
#include "lib/threadsafetestlog.h"

using namespace Zelvo;

namespace
{
// The samples lie beside the source directory, not in it. With the variable unset the path leads
// nowhere, and the sample tests skip themselves when they cannot open their file.
QString samplesDir()
{
    return qEnvironmentVariable("ZELVO_TEST_SOURCE_DIR") + QLatin1String("/../shared/vcard-samples/");
}

// The records of every card in a document, as the source makes them.
QList<AbstractContact::Ptr> readCards(const QByteArray &fileBytes, const QString &name = QStringLiteral("test.vcf"))
{
    // fromFileBytes() reports the encoding through this pointer; only the tests that write bytes
    // back look at it.
    VCardReader::Encoding encoding;
    const QByteArray document = VCardReader::fromFileBytes(fileBytes, &encoding);
    QList<AbstractContact::Ptr> result;
    for (const VCardCard &card : VCardReader::parse(document, name)) {
        // The null argument stands for the source: these records have none to tell about a decoded
        // picture.
        auto *contact = new VCardContact(nullptr, name);
        // The card holds offsets into the document it was parsed from, so update() needs that same
        // document and not fileBytes, whose offsets differ for a UTF-16 file or one with a
        // byte-order mark.
        contact->update(card, document);
        result.append(AbstractContact::Ptr(contact));
    }
    return result;
}

// The record's picture once the worker has decoded it (the first request only starts that).
QVariant pictureOf(const AbstractContact::Ptr &contact)
{
    contact->customProperty(AbstractContact::PictureProperty);
    // Waits up to 30 seconds for the worker. On a timeout the helper only warns and returns what
    // the record has by then, so the caller's comparison is what fails.
    if (!VCardContact::waitForPictures(30000)) {
        qWarning("the pictures were not decoded in time");
    }
    // The second request gets the result: an image, a URL for a picture on the web, or an invalid
    // variant when the picture was refused.
    return contact->customProperty(AbstractContact::PictureProperty);
}

// What a card's entries answer, to compare a record's card with the reader's.
QStringList answers(const VCardCard &card)
{
    // The first string holds the card's own positions and completeness, and one string per entry
    // follows, so a failed comparison names the entry that differs.
    QStringList result{QStringLiteral("%1-%2 %3 line %4 %5").arg(card.begin).arg(card.endLineBegin).arg(card.end).arg(card.line).arg(card.complete)};
    for (const VCardEntry &entry : card.entries) {
        // Parameters keep their order and their repetitions, so a record that reorders or merges
        // them does not compare equal.
        QStringList params;
        for (const auto &param : entry.params()) {
            params.append(QString::fromLatin1(param.first + '=' + param.second));
        }
        // The raw value goes in as hex, so that bytes in different charsets are compared exactly,
        // next to the decoded text. The last field checks that is() still recognises the name.
        result.append(QStringLiteral("%1-%2 line %3 %4.%5 [%6] %7 / %8 pref %9 %10")
                          .arg(entry.begin())
                          .arg(entry.end())
                          .arg(entry.line())
                          .arg(QString::fromLatin1(entry.group()), QString::fromLatin1(entry.name()), params.join(QLatin1Char(';')),
                              QString::fromLatin1(entry.value().toHex()), entry.text())
                          .arg(entry.isPreferred())
                          .arg(entry.is("FN")));
    }
    return result;
}

QByteArray pngBytes(int width, int height)
{
    // A single colour compresses very well, so even 5000 x 5000 pixels make a small PNG.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}
}

// Each slot whose name ends in _data fills the table for the slot of the same name, which then
// runs once per row.
class TestVCardReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sampleFiles_data();
    void sampleFiles();
    void chosenCards_data();
    void chosenCards();
    void syntax_data();
    void syntax();
    void cardBoundaries();
    void entryLines_data();
    void entryLines();
    void urisOfUids_data();
    void urisOfUids();
    void brokenLinesAreSkippedWithWarnings();
    void photoLimits();
    void picturesAreDecodedAside();
    void writtenLinesReadBack_data();
    void writtenLinesReadBack();
    void editsKeepOtherBytes();
    void fileBytesRoundTrip_data();
    void fileBytesRoundTrip();
    void fuzzCorpus();
};

void TestVCardReader::initTestCase()
{
    ZelvoTest::sendOtherThreadsMessagesToStandardError();
    // SOURCES.md stands for the whole sample folder. Its absence only warns, so the tests with
    // inputs of their own still run.
    if (!QFile::exists(samplesDir() + QLatin1String("SOURCES.md"))) {
        qWarning() << "No vCard samples in" << samplesDir() << "; the sample tests are skipped";
    }
}

void TestVCardReader::sampleFiles_data()
{
    // Each row's tag is also the path of the file below samplesDir(), which sampleFiles() opens;
    // renaming a tag changes the file that is read. The column holds the number of cards expected
    // in it.
    QTest::addColumn<int>("cards");
    QTest::newRow("evolution-data-server/data-photo-1.vcf") << 1;
    QTest::newRow("evolution-data-server/evcard-1.vcf") << 1;
    QTest::newRow("evolution-data-server/evcard-10.vcf") << 1;
    QTest::newRow("evolution-data-server/evcard-11.vcf") << 1;
    QTest::newRow("evolution-data-server/evcard-12.vcf") << 1;
    QTest::newRow("evolution-data-server/evcard-13.vcf") << 1;
    QTest::newRow("evolution-data-server/evcard-3.vcf") << 1;
    QTest::newRow("evolution-data-server/evcard-4.vcf") << 1;
    QTest::newRow("evolution-data-server/evcard-5.vcf") << 1;
    QTest::newRow("evolution-data-server/evcard-6.vcf") << 1;
    // This file yields no card, so the test checks only that none is made up.
    QTest::newRow("evolution-data-server/evcard-7.vcf") << 0;
    QTest::newRow("evolution-data-server/evcard-8.vcf") << 1;
    // A file may hold several cards, each of which becomes a record of its own.
    QTest::newRow("ez-vcard/John_Doe_ANDROID.vcf") << 6;
    QTest::newRow("ez-vcard/John_Doe_BLACK_BERRY.vcf") << 1;
    QTest::newRow("ez-vcard/John_Doe_EVOLUTION.vcf") << 1;
    QTest::newRow("ez-vcard/John_Doe_GMAIL.vcf") << 1;
    QTest::newRow("ez-vcard/John_Doe_IPHONE.vcf") << 1;
    QTest::newRow("ez-vcard/John_Doe_LOTUS_NOTES.vcf") << 1;
    QTest::newRow("ez-vcard/John_Doe_MAC_ADDRESS_BOOK.vcf") << 1;
    QTest::newRow("ez-vcard/John_Doe_MS_OUTLOOK.vcf") << 1;
    QTest::newRow("ez-vcard/fullcontact.vcf") << 1;
    QTest::newRow("ez-vcard/gmail-list.vcf") << 3;
    QTest::newRow("ez-vcard/gmail-single.vcf") << 1;
    QTest::newRow("ez-vcard/gmail-single2.vcf") << 1;
    QTest::newRow("ez-vcard/issue114.vcf") << 1;
    QTest::newRow("ez-vcard/outlook-2003.vcf") << 1;
    QTest::newRow("ez-vcard/outlook-2007.vcf") << 1;
    QTest::newRow("ez-vcard/rfc2426-example.vcf") << 2;
    QTest::newRow("ez-vcard/rfc6350-example.vcf") << 1;
    QTest::newRow("ez-vcard/thunderbird-MoreFunctionsForAddressBook-extension.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/AnsiIssue.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/Cropped_2_1.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/LabelIssue.vcf") << 1;
    // The largest count in the table; chosenCards_data() also looks at the last card of this file.
    QTest::newRow("folkerkinzel-vcards/LargeFile.vcf") << 1000;
    QTest::newRow("folkerkinzel-vcards/Library_v2.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/MultiAnsi-German.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/MultiAnsi-Greek.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/MultiAnsi-v3Ansi.vcf") << 2;
    QTest::newRow("folkerkinzel-vcards/MultiAnsi-v3Utf16Bom.vcf") << 2;
    QTest::newRow("folkerkinzel-vcards/Outlook_v2.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/Photo_Outlook_v2.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/Photo_v3.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/Utf8-Greek.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/WhatsAppIssue.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/v2_1.vcf") << 1;
    QTest::newRow("folkerkinzel-vcards/v3.vcf") << 2;
    QTest::newRow("folkerkinzel-vcards/v4.vcf") << 2;
    QTest::newRow("khard/altid.vcf") << 1;
    QTest::newRow("khard/category.vcf") << 1;
    QTest::newRow("khard/korean-c.vcf") << 1;
    QTest::newRow("khard/labels.vcf") << 1;
    QTest::newRow("khard/nickname.vcf") << 1;
    QTest::newRow("khard/photov3.vcf") << 1;
    QTest::newRow("khard/photov4.vcf") << 1;
    QTest::newRow("khard/tel-value-uri.vcf") << 1;
    QTest::newRow("khard/unparsable.vcf") << 1;
    QTest::newRow("syncevolution/Google-CardDAV.vcf") << 1;
    QTest::newRow("syncevolution/Google-Gmail.vcf") << 1;
    QTest::newRow("syncevolution/carddav.vcf") << 17;
    QTest::newRow("syncevolution/qt_contact.vcf") << 21;
    QTest::newRow("syncevolution/vcard21.vcf") << 16;
    QTest::newRow("syncevolution/yahoo_contact.vcf") << 8;
    QTest::newRow("vcard4android/allfields-vcard3.vcf") << 1;
    QTest::newRow("vcard4android/strange-rev.vcf") << 1;
    QTest::newRow("vcard4android/vcard4.vcf") << 1;
    QTest::newRow("virginity/apple.vcf") << 1;
    QTest::newRow("virginity/cecilia.vcf") << 1;
    QTest::newRow("virginity/fake21.vcf") << 1;
    QTest::newRow("virginity/johnsmith21.vcf") << 1;
    QTest::newRow("virginity/list.vcf") << 8;
    QTest::newRow("virginity/support.vcf") << 1;
    QTest::newRow("virginity/support21.vcf") << 1;
    QTest::newRow("virginity/zeus21.vcf") << 1;
    QTest::newRow("vobject/radicale-1587.vcf") << 1;
    QTest::newRow("vobject/vcard40_full.vcf") << 1;
    QTest::newRow("vobject/vcard40_group.vcf") << 1;
    QTest::newRow("vobject/vcard40_location.vcf") << 1;
    QTest::newRow("vobject/vcard40_multilang.vcf") << 1;
    QTest::newRow("vobject/vcard40_org.vcf") << 1;
    QTest::newRow("vobject/vcard40_simple.vcf") << 1;
}

// Every card of every sample loads, and asking it for everything neither crashes nor hangs.
void TestVCardReader::sampleFiles()
{
    QFETCH(int, cards);
    // currentDataTag() is the row's relative path, as given in sampleFiles_data().
    QFile file(samplesDir() + QLatin1String(QTest::currentDataTag()));
    if (!file.open(QIODevice::ReadOnly)) {
        // Skips this row only; the other rows try their own files.
        QSKIP("the vCard samples are not there");
    }
    const QByteArray bytes = file.readAll();
    const QList<AbstractContact::Ptr> contacts = readCards(bytes, file.fileName());
    QCOMPARE(contacts.size(), cards);
    static const QStringList keys = {AbstractContact::NameProperty, AbstractContact::EmailProperty, AbstractContact::AllEmailsProperty,
        AbstractContact::PhoneNumberProperty, AbstractContact::AllPhoneNumbersProperty, AbstractContact::GroupsProperty, AbstractContact::PictureProperty,
        QStringLiteral("all-adr"), QStringLiteral("org"), QStringLiteral("note")};
    for (const AbstractContact::Ptr &contact : contacts) {
        // The answers are not compared, only asked for. Asking for the picture starts its
        // decoding, which this test does not wait for.
        for (const QString &key : keys) {
            contact->customProperty(key);
        }
        // The text has to start at the card's own BEGIN, without a byte-order mark or junk before
        // it. Files may write the word in lower case.
        QVERIFY(contact->customProperty(AbstractContact::VCardProperty).toString().startsWith(QLatin1String("BEGIN:"), Qt::CaseInsensitive));
    }
}

void TestVCardReader::chosenCards_data()
{
    QTest::addColumn<QString>("file");
    // Counts the file's cards from 0, in file order.
    QTest::addColumn<int>("index");
    // A null name asks only that the record has some name, as in the row for the last of 1000
    // cards. Elsewhere the name must match exactly.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QStringList>("phones");
    QTest::addColumn<QString>("address"); // the first ADR
    // False also covers photos that are there but cannot be decoded.
    QTest::addColumn<bool>("photo"); // an embedded photo that decodes

    // Index 2 is the third of this file's six cards. A null e-mail here means that the card
    // answers an empty one.
    QTest::newRow("2.1 Android, quoted-printable UTF-8 name") << "ez-vcard/John_Doe_ANDROID.vcf" << 2 << QString::fromUtf8("Ñ Ñ Ñ Ñ Ñ") << QString()
                                                              << QStringList{QStringLiteral("123456789")} << QString() << false;
    // The sample's JPEG itself is damaged (its base64 has 1169 characters).
    QTest::newRow("2.1 Android, broken photo in folded base64 and a blank line")
        << "ez-vcard/John_Doe_ANDROID.vcf" << 4 << QString::fromUtf8("Ñ Ñ Ñ Ñ") << QStringLiteral("bob@company.com")
        << QStringList{QStringLiteral("123456"), QStringLiteral("123456"), QStringLiteral("123456")} << QString() << false;
    QTest::newRow("2.1 Android, last card") << "ez-vcard/John_Doe_ANDROID.vcf" << 5 << QString::fromUtf8("ÑÑÑÑ") << QStringLiteral("henry@company.com")
                                            << QStringList{QStringLiteral("55556666")} << QString() << false;
    QTest::newRow("iPhone, CR CR LF line ends") << "ez-vcard/John_Doe_IPHONE.vcf" << 0 << QStringLiteral("Mr. John Richter James Doe Sr.")
                                                << QStringLiteral("john.doe@ibm.com")
                                                << QStringList{QStringLiteral("905-555-1234"), QStringLiteral("905-666-1234"), QStringLiteral("905-777-1234"),
                                                       QStringLiteral("905-888-1234"), QStringLiteral("905-999-1234"), QStringLiteral("905-111-1234"),
                                                       QStringLiteral("905-222-1234")}
                                                << QStringLiteral("Silicon Alley 5,, New York, New York, 12345, United States of America") << true;
    QTest::newRow("Mac address book, mixed line ends")
        << "ez-vcard/John_Doe_MAC_ADDRESS_BOOK.vcf" << 0 << QStringLiteral("Mr. John Richter,James Doe Sr.") << QStringLiteral("john.doe@ibm.com")
        << QStringList{QStringLiteral("905-777-1234"), QStringLiteral("905-666-1234"), QStringLiteral("905-555-1234"), QStringLiteral("905-888-1234"),
               QStringLiteral("905-999-1234"), QStringLiteral("905-111-1234"), QStringLiteral("905-222-1234")}
        << QStringLiteral("Silicon Alley 5,, New York, New York, 12345, United States of America") << true;
    // The line breaks inside the address belong to its text and have to survive the unfolding.
    QTest::newRow("Gmail, grouped properties, folded multi-line address")
        << "ez-vcard/John_Doe_GMAIL.vcf" << 0 << QStringLiteral("Mr. John Richter, James Doe Sr.") << QStringLiteral("john.doe@ibm.com")
        << QStringList{QStringLiteral("905-555-1234"), QStringLiteral("905-666-1234")}
        << QStringLiteral("Crescent moon drive\n555-asd\nNice Area, Albaney, New York 12345\nUnited States of America") << false;
    QTest::newRow("4.0 tel: URIs") << "ez-vcard/rfc6350-example.vcf" << 0 << QStringLiteral("Simon Perreault") << QStringLiteral("simon.perreault@viagenie.ca")
                                   << QStringList{QStringLiteral("+1-418-656-9254 ext. 102"), QStringLiteral("+1-418-262-6501")}
                                   << QStringLiteral("Suite D2-630, 2875 Laurier, Quebec, QC, G1V 2M2, Canada") << false;
    // The preferred e-mail address is expected although another one comes first in the file.
    QTest::newRow("4.0 PREF=1 on the second address") << "vobject/vcard40_full.vcf" << 0 << QStringLiteral("Dr. John Q. Public, III")
                                                      << QStringLiteral("johnny@personal.example.org")
                                                      << QStringList{QStringLiteral("+1-555-555-5555"), QStringLiteral("+1-555-123-4567")}
                                                      << QStringLiteral("123 Main Street, Any Town, CA, 91921-1234, U.S.A.") << false;
    // The escaped semicolons stay inside their parts of the address. Only unescaped ones separate
    // parts, which are then joined with a comma and a blank.
    QTest::newRow("3.0 escapes") << "evolution-data-server/evcard-13.vcf" << 0 << QStringLiteral("Ralf Engels") << QStringLiteral("Frank_Dawson@Lotus.com")
                                 << QStringList{QStringLiteral("+1-919-676-9515"), QStringLiteral("+1-919-676-9564")}
                                 << QStringLiteral("Evil semicolon city;, Semicolon;way, NC, 27613-3502, U.S.A.") << false;
    QTest::newRow("2.1 quoted-printable soft breaks before a blank line")
        << "evolution-data-server/evcard-12.vcf" << 0 << QString::fromUtf8("Michael Brüning") << QStringLiteral("ext-Michael.Bruning@nokia.com")
        << QStringList{QStringLiteral("+491622433834"), QStringLiteral("017623384942"), QStringLiteral("+4973117546691")}
        << QString::fromUtf8("Münsterplatz 21, Ulm, Baden-Württemberg, 89073") << false;
    // The card is closed by the end of the file and still gives all its properties.
    QTest::newRow("card without END") << "evolution-data-server/evcard-8.vcf" << 0 << QStringLiteral("Frank Dawson") << QStringLiteral("Frank_Dawson@Lotus.com")
                                      << QStringList{QStringLiteral("+1-919-676-9515"), QStringLiteral("+1-919-676-9564")}
                                      << QStringLiteral("6544 Battleford Drive, Raleigh, NC, 27613-3502, U.S.A.") << false;
    // No CHARSET parameter says how to read the bytes, so the umlaut in the address shows whether
    // the fallback works.
    QTest::newRow("Windows-1252 that declares nothing") << "folkerkinzel-vcards/AnsiIssue.vcf" << 0 << QStringLiteral("Ralf Rastral") << QString()
                                                        << QStringList() << QString::fromUtf8("Lämmerweg 12, Kleindorf, 98765, Deutschland") << false;
    // The name or address here depends on a charset that a different property of the card
    // declares.
    QTest::newRow("Windows-1253 declared on another line")
        << "folkerkinzel-vcards/MultiAnsi-Greek.vcf" << 0 << QString::fromUtf8("Βαγγέλης") << QString() << QStringList() << QString::fromUtf8("Αθήνα") << false;
    QTest::newRow("UTF-8 byte-order mark") << "folkerkinzel-vcards/Utf8-Greek.vcf" << 0 << QString::fromUtf8("Βαγγέλης") << QString() << QStringList()
                                           << QString::fromUtf8("Αθήνα") << false;
    // The second card is chosen, so that positions past the first one are used in the converted
    // document as well.
    QTest::newRow("UTF-16 byte-order mark") << "folkerkinzel-vcards/MultiAnsi-v3Utf16Bom.vcf" << 1 << QString::fromUtf8("KMS Außenstelle")
                                            << QString::fromUtf8("blablö@blub.com")
                                            << QStringList{QStringLiteral("03443-303776"), QStringLiteral("03443-333440")} << QString() << false;
    QTest::newRow("2.1 unindented base64 photo") << "folkerkinzel-vcards/Library_v2.vcf" << 0 << QStringLiteral("Herr Max Anderer Mustermann sen.")
                                                 << QStringLiteral("max.mustermann@musterfirma.de")
                                                 << QStringList{QStringLiteral("+49 (0611) 123456 - 11"), QStringLiteral("+49 (0611) 123456 - 12"),
                                                        QStringLiteral("+49 (0611) 123456 - 14"), QStringLiteral("+49 (0611) 123456 - 13")}
                                                 << QStringLiteral("Musterstrasse 12, Wiesbaden, Hessen, 65201, Deutschland") << true;
    QTest::newRow("4.0 data: URI photo") << "khard/photov4.vcf" << 0 << QStringLiteral("with photo v4") << QString() << QStringList() << QString() << true;
    QTest::newRow("3.0 base64 photo") << "khard/photov3.vcf" << 0 << QStringLiteral("with photo v3") << QString() << QStringList() << QString() << true;
    // The record has to build its name from the parts of N when FN is missing.
    QTest::newRow("no FN: the name comes from N") << "khard/nickname.vcf" << 0 << QStringLiteral("Michael Smith") << QStringLiteral("ms@example.org")
                                                  << QStringList() << QString() << false;
    // The null name accepts any text that is not empty; the point is that the card at the far end
    // of a long file is reached.
    QTest::newRow("last of 1000 cards") << "folkerkinzel-vcards/LargeFile.vcf" << 999 << QString() << QString() << QStringList() << QString() << false;
    QTest::newRow("2.1 multi-card") << "syncevolution/vcard21.vcf" << 2 << QStringLiteral("John Doe") << QStringLiteral("john.doe@work.com")
                                    << QStringList{QStringLiteral("business 1"), QStringLiteral("home 2"), QStringLiteral("mobile 3"),
                                           QStringLiteral("pager 6")}
                                    << QStringLiteral("Test Box #2, Test Drive 2, Test Town, Upper Test County, 12346, Old Testovia") << false;
}

void TestVCardReader::chosenCards()
{
    QFETCH(QString, file);
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QStringList, phones);
    QFETCH(QString, address);
    QFETCH(bool, photo);

    QFile input(samplesDir() + file);
    if (!input.open(QIODevice::ReadOnly)) {
        QSKIP("the vCard samples are not there");
    }
    const QList<AbstractContact::Ptr> contacts = readCards(input.readAll(), input.fileName());
    // Guards the at() below, which must not be given an index past the end.
    QVERIFY(index < contacts.size());
    const AbstractContact::Ptr contact = contacts.at(index);
    // isNull() tells a name left open from an expected empty one, which isEmpty() could not do.
    if (!name.isNull()) {
        QCOMPARE(contact->customProperty(AbstractContact::NameProperty).toString(), name);
    } else {
        QVERIFY(!contact->customProperty(AbstractContact::NameProperty).toString().isEmpty());
    }
    QCOMPARE(contact->customProperty(AbstractContact::EmailProperty).toString(), email);
    QCOMPARE(contact->customProperty(AbstractContact::AllPhoneNumbersProperty).toStringList(), phones);
    // value(0) gives an empty string for a list without numbers, so a card without a phone must
    // answer an empty one. In these samples the single number is also the first in the list.
    QCOMPARE(contact->customProperty(AbstractContact::PhoneNumberProperty).toString(), phones.value(0));
    QCOMPARE(contact->customProperty(QStringLiteral("all-adr")).toStringList().value(0), address);
    const QVariant picture = pictureOf(contact);
    // A photo counts only when it is an image with pixels; an invalid variant or a URL compares as
    // false.
    QCOMPARE(picture.userType() == QMetaType::QImage && !picture.value<QImage>().isNull(), photo);
}

void TestVCardReader::syntax_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("key");
    // Held as a variant, since some keys answer a text, others a list, a URL or nothing.
    QTest::addColumn<QVariant>("expected");

    // The bars stand for line ends, which the loop below replaces with each kind in turn.
    const QByteArray folded = "BEGIN:VCARD|VERSION:3.0|FN:Anna Maria| Schmidt|NOTE:one|\ttwo|END:VCARD|";
    // CR LF, LF alone, CR alone, and CR CR LF, which has to count as one line end and not as an
    // empty line in between.
    for (const auto &eol : {QByteArray("\r\n"), QByteArray("\n"), QByteArray("\r"), QByteArray("\r\r\n")}) {
        QByteArray input = folded;
        input.replace('|', eol);
        // Unfolding drops the line end and the one blank after it, so "Anna Maria" and "Schmidt"
        // join without a space. The tag shows the line end in hex, such as 0d0a, because the bytes
        // themselves would break up the test log.
        QTest::addRow("folded, line ends %s", eol.toHex().constData()) << input << QStringLiteral("name") << QVariant(QStringLiteral("Anna MariaSchmidt"));
        QTest::addRow("folded with a tab, line ends %s", eol.toHex().constData()) << input << QStringLiteral("note") << QVariant(QStringLiteral("onetwo"));
    }
    // The break falls between C3 and BC, the two UTF-8 bytes of one letter, so the lines have to
    // be joined before the charset is decoded.
    QTest::newRow("quoted-printable soft break across a blank line")
        << QByteArray("BEGIN:VCARD\nVERSION:2.1\nNOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:M=C3=\n\n=BCller\nEND:VCARD\n") << QStringLiteral("note")
        << QVariant(QString::fromUtf8("Müller"));
    // After the blank line comes a property of its own, so FN must not be taken for the rest of
    // the note.
    QTest::newRow("a soft break does not swallow the next property after a blank line")
        << QByteArray("BEGIN:VCARD\nVERSION:2.1\nNOTE;QUOTED-PRINTABLE:abc=\n\nFN:Bob\nEND:VCARD\n") << QStringLiteral("name")
        << QVariant(QStringLiteral("Bob"));
    // The bytes 4A DC 00 00 are U+DC4A in little-endian UTF-32, half of a surrogate pair with no
    // partner. It has to be replaced, while the A after it is kept.
    QTest::newRow("a stray surrogate from a charset decoder becomes U+FFFD")
        << QByteArray("BEGIN:VCARD\nVERSION:2.1\nNOTE;CHARSET=UTF-32LE;ENCODING=QUOTED-PRINTABLE:=4A=DC=00=00A=00=00=00\nEND:VCARD\n") << QStringLiteral("note")
        << QVariant(QString(QChar::ReplacementCharacter) + QLatin1Char('A'));
    // EF BB BF is the UTF-8 form of U+FEFF. At the start of a value it is text, where a decoder
    // might swallow it as a byte-order mark.
    QTest::newRow("a value that begins with U+FEFF keeps it")
        << QByteArray("BEGIN:VCARD\nVERSION:2.1\nNOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=EF=BB=BFx=C3=A9\nEND:VCARD\n") << QStringLiteral("note")
        << QVariant(QString(QChar(0xFEFF)) + QString::fromUtf8("xé"));
    // Both \n and \N mean a line break, and a doubled backslash gives one backslash. In the
    // literal each backslash is doubled once more.
    QTest::newRow("escapes") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nNOTE:a\\,b\\;c\\nd\\\\e\\Nf\nEND:VCARD\n") << QStringLiteral("note")
                             << QVariant(QStringLiteral("a,b;c\nd\\e\nf"));
    // The escaped comma does not split "Work, old", blanks around an item are trimmed, the empty
    // item is dropped, and the second CATEGORIES line adds to the same list.
    QTest::newRow("escaped separators in a list")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nCATEGORIES:Friends, Work\\, old ,,Sport\nCATEGORIES:Chess\nEND:VCARD\n") << AbstractContact::GroupsProperty
        << QVariant(QStringList{QStringLiteral("Friends"), QStringLiteral("Work, old"), QStringLiteral("Sport"), QStringLiteral("Chess")});
    // The group before the dot is not part of the property's name, so item1.EMAIL is found as
    // EMAIL.
    QTest::newRow("grouped property") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nitem1.EMAIL;type=INTERNET:a@example.org\nEND:VCARD\n")
                                      << AbstractContact::EmailProperty << QVariant(QStringLiteral("a@example.org"));
    // In version 2.1 a parameter may stand without a name, so PREF alone marks the second number
    // as preferred.
    QTest::newRow("2.1 bare PREF wins") << QByteArray("BEGIN:VCARD\nVERSION:2.1\nTEL;HOME:111\nTEL;CELL;PREF:222\nEND:VCARD\n")
                                        << AbstractContact::PhoneNumberProperty << QVariant(QStringLiteral("222"));
    // The quotes enclose a list, which has to be split before pref is recognised in it.
    QTest::newRow("3.0 TYPE=pref in a list wins") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nEMAIL:a@x.org\nEMAIL;TYPE=\"internet,pref\":b@x.org\nEND:VCARD\n")
                                                  << AbstractContact::EmailProperty << QVariant(QStringLiteral("b@x.org"));
    // The address with 1 wins over the one with 2 that stands before it, and over the one without
    // a PREF.
    QTest::newRow("4.0 the lowest PREF wins") << QByteArray("BEGIN:VCARD\nVERSION:4.0\nEMAIL;PREF=2:b@x.org\nEMAIL;PREF=1:a@x.org\nEMAIL:c@x.org\nEND:VCARD\n")
                                              << AbstractContact::EmailProperty << QVariant(QStringLiteral("a@x.org"));
    // The preference decides only the single address; the list keeps the order of the file.
    QTest::newRow("all e-mails in file order") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nEMAIL:a@x.org\nEMAIL;TYPE=pref:b@x.org\nEND:VCARD\n")
                                               << AbstractContact::AllEmailsProperty
                                               << QVariant(QStringList{QStringLiteral("a@x.org"), QStringLiteral("b@x.org")});
    // The scheme is taken off, so that a number given as a URI reads like a plain one.
    QTest::newRow("tel: URI") << QByteArray("BEGIN:VCARD\nVERSION:4.0\nTEL;VALUE=uri:tel:+49-30-1234567\nEND:VCARD\n") << AbstractContact::PhoneNumberProperty
                              << QVariant(QStringLiteral("+49-30-1234567"));
    // A lone FC byte is not valid UTF-8, so the reader has to fall back; in Windows-1252 it is the
    // letter ü.
    QTest::newRow("undeclared Windows-1252") << QByteArray("BEGIN:VCARD\nVERSION:2.1\nFN:M\xfcller\nEND:VCARD\n") << QStringLiteral("name")
                                             << QVariant(QString::fromUtf8("Müller"));
    QTest::newRow("declared ISO-8859-7") << QByteArray("BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=ISO-8859-7:\xc1\xe8\xde\xed\xe1\nEND:VCARD\n")
                                         << QStringLiteral("name") << QVariant(QString::fromUtf8("Αθήνα"));
    // The literal is split after \xbf because B and E are hex digits too, and the escape would
    // otherwise run on into BEGIN.
    QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xef\xbb\xbf"
                                                         "BEGIN:VCARD\nVERSION:4.0\nFN:Ζεύς\nEND:VCARD\n")
                                           << QStringLiteral("name") << QVariant(QString::fromUtf8("Ζεύς"));
    const QString utf16Card = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + QString::fromUtf8("Ζεύς") + QStringLiteral("\r\nEND:VCARD\r\n");
    QByteArray utf16le("\xff\xfe", 2);
    // size() counts 16-bit units, so there are twice as many bytes.
    utf16le.append(reinterpret_cast<const char *>(utf16Card.utf16()), utf16Card.size() * 2);
    QTest::newRow("UTF-16 little-endian with a mark") << utf16le << QStringLiteral("name") << QVariant(QString::fromUtf8("Ζεύς"));
    // N holds family name, given name, additional names, prefix and suffix in that order. The name
    // shown puts the prefix first and the family name before the suffix.
    QTest::newRow("name from N") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nN:Doe;John;Q.;Dr.;Jr.\nEND:VCARD\n") << QStringLiteral("name")
                                 << QVariant(QStringLiteral("Dr. John Q. Doe Jr."));
    // Only the first FN counts. As it is blank, N gives the name, and the later FN is not used
    // instead.
    QTest::newRow("blank FN: the name from N") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nFN:  \nN:Doe;Jane;;;\nFN:Later\nEND:VCARD\n") << QStringLiteral("name")
                                              << QVariant(QStringLiteral("Jane Doe"));
    QTest::newRow("the first of two FN") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nFN:First\nFN:Second\nEND:VCARD\n") << QStringLiteral("name")
                                         << QVariant(QStringLiteral("First"));
    // Group, lower case and folding together: the line end and one blank go, so "Jo" and "hn
    // Smith" join to "John Smith".
    QTest::newRow("folded, grouped, lower-case FN") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nitem2.fn:Jo\n hn Smith\nEND:VCARD\n") << QStringLiteral("name")
                                                    << QVariant(QStringLiteral("John Smith"));
    // Each quoted-printable value with a soft break is a copy of its own: the name is the second.
    QTest::newRow("quoted-printable FN after another copied line")
        << QByteArray("BEGIN:VCARD\nVERSION:2.1\nNOTE;ENCODING=QUOTED-PRINTABLE:a=\nb\nFN;CHARSET=UTF-8;QUOTED-PRINTABLE:J=C3=BCrgen =\nM=C3=BCller\nEND:VCARD\n")
        << QStringLiteral("name") << QVariant(QString::fromUtf8("Jürgen Müller"));
    // The encoding is hidden in a TYPE list and in mixed case. If it were missed, the soft break
    // would stay in the value and the B would be lost.
    QTest::newRow("quoted-printable as a TYPE") << QByteArray("BEGIN:VCARD\nVERSION:2.1\nFN;TYPE=x,Quoted-Printable:A=\nB\nEND:VCARD\n")
                                                << QStringLiteral("name") << QVariant(QStringLiteral("AB"));
    // An N of nothing but separators counts as empty, and only the first part of ORG is used.
    QTest::newRow("name from ORG") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nORG:Acme;Sales\nEND:VCARD\n") << QStringLiteral("name")
                                   << QVariant(QStringLiteral("Acme"));
    // Properties without a key constant of their own are asked for by their vCard name in lower
    // case.
    QTest::newRow("other properties by lower-case name") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nNICKNAME:Jo\nBDAY:1990-01-02\nEND:VCARD\n")
                                                         << QStringLiteral("bday") << QVariant(QStringLiteral("1990-01-02"));
    // An invalid variant and not an empty string, so that a missing property can be told from an
    // empty one.
    QTest::newRow("unknown key") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nFN:x\nEND:VCARD\n") << QStringLiteral("nosuchthing") << QVariant();
    // A picture on the web is answered as its URL, not as an image.
    QTest::newRow("photo URL") << QByteArray("BEGIN:VCARD\nVERSION:4.0\nPHOTO:http://example.org/me.jpg\nEND:VCARD\n") << AbstractContact::PictureProperty
                               << QVariant(QUrl(QStringLiteral("http://example.org/me.jpg")));
    // Local pictures are offered only once they are known to be readable images (tst_vcardsource).
    QTest::newRow("photo file that is not there") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nPHOTO;VALUE=uri:file:///tmp/no-such-me.png\nEND:VCARD\n")
                                                  << AbstractContact::PictureProperty << QVariant();
    QTest::newRow("photo path beside the card, not there")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nPHOTO:photos/me.png\nEND:VCARD\n") << AbstractContact::PictureProperty << QVariant();
}

void TestVCardReader::syntax()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    // An absolute name gives the PHOTO rows with a relative path a folder to stand beside.
    const QList<AbstractContact::Ptr> contacts = readCards(input, QStringLiteral("/books/test.vcf"));
    QCOMPARE(contacts.size(), 1);
    // The picture comes from the worker and has to be waited for; other keys are answered at once.
    QCOMPARE(key == AbstractContact::PictureProperty ? pictureOf(contacts.first()) : contacts.first()->customProperty(key), expected);
}

void TestVCardReader::cardBoundaries()
{
    // A card that never ends is closed by the next BEGIN and by the end of the file.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("line 1 has no END")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("line 4 has no END")));
    const QByteArray input = "BEGIN:VCARD\nVERSION:3.0\nFN:One\nBEGIN:vcard\nVERSION:3.0\nFN:Two\n";
    VCardReader::Encoding encoding;
    const QList<VCardCard> cards = VCardReader::parse(VCardReader::fromFileBytes(input, &encoding), QStringLiteral("two.vcf"));
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards.at(0).find("FN")->text(), QStringLiteral("One"));
    QCOMPARE(cards.at(1).find("FN")->text(), QStringLiteral("Two"));
    // The input is plain ASCII without a byte-order mark, so positions in the document are also
    // positions in the input.
    QCOMPARE(input.mid(cards.at(1).begin), QByteArray("BEGIN:vcard\nVERSION:3.0\nFN:Two\n"));
    QVERIFY(!cards.at(1).complete);
    // A card without an END line has this position at the end of the document, where such a line
    // could be added.
    QCOMPARE(cards.at(1).endLineBegin, input.size());

    // Each record of the file answers its own card's text.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("line 1 has no END")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("line 4 has no END")));
    const QList<AbstractContact::Ptr> contacts = readCards(input, QStringLiteral("two.vcf"));
    QCOMPARE(contacts.size(), 2);
    // The first card's text stops right before the next BEGIN.
    QCOMPARE(contacts.at(0)->customProperty(AbstractContact::VCardProperty).toString(), QStringLiteral("BEGIN:VCARD\nVERSION:3.0\nFN:One\n"));
    QCOMPARE(contacts.at(1)->customProperty(AbstractContact::VCardProperty).toString(), QStringLiteral("BEGIN:vcard\nVERSION:3.0\nFN:Two\n"));
}

void TestVCardReader::entryLines_data()
{
    // Each entry as "bytes it spans @ its line number = its value", '|' standing for the line end.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("expected");
    // Lets the literals below use a bar for a line feed, so that each table row stays readable.
    auto lines = [](const char *text) { return QByteArray(text).replace('|', '\n'); };

    for (const auto &eol : {QByteArray("\r\n"), QByteArray("\n"), QByteArray("\r"), QByteArray("\r\r\n")}) {
        QTest::addRow("folded, line ends %s", eol.toHex().constData())
            << QByteArray("BEGIN:VCARD|VERSION:3.0|FN:Anna Maria| Schmidt|NOTE:one|\ttwo| three|END:VCARD|").replace('|', eol)
            << QStringList{QStringLiteral("VERSION:3.0| @ 2 = 3.0"), QStringLiteral("FN:Anna Maria| Schmidt| @ 3 = Anna MariaSchmidt"),
                   QStringLiteral("NOTE:one|\ttwo| three| @ 5 = onetwothree")};
    }
    QTest::newRow("quoted-printable soft breaks, across a blank line")
        << lines("BEGIN:VCARD|VERSION:2.1|NOTE;ENCODING=QUOTED-PRINTABLE:a=|b=||c|FN:x|END:VCARD|")
        << QStringList{QStringLiteral("VERSION:2.1| @ 2 = 2.1"), QStringLiteral("NOTE;ENCODING=QUOTED-PRINTABLE:a=|b=||c| @ 3 = abc"),
               QStringLiteral("FN:x| @ 7 = x")};
    // The line of two blanks holds nothing to join, so it stays outside the span and the = stays
    // in the value.
    QTest::newRow("a soft break that finds nothing to join keeps its blank-led line out")
        << lines("BEGIN:VCARD|VERSION:2.1|NOTE;QUOTED-PRINTABLE:abc=|  |END:VCARD|")
        << QStringList{QStringLiteral("VERSION:2.1| @ 2 = 2.1"), QStringLiteral("NOTE;QUOTED-PRINTABLE:abc=| @ 3 = abc=")};
    QTest::newRow("2.1 base64, folded, with the blank line that ends it")
        << lines("BEGIN:VCARD|VERSION:2.1|PHOTO;ENCODING=BASE64:QUJD| REVG||FN:x|END:VCARD|")
        << QStringList{QStringLiteral("VERSION:2.1| @ 2 = 2.1"), QStringLiteral("PHOTO;ENCODING=BASE64:QUJD| REVG|| @ 3 = QUJDREVG"),
               QStringLiteral("FN:x| @ 6 = x")};
    QTest::newRow("2.1 base64 on lines of their own")
        << lines("BEGIN:VCARD|VERSION:2.1|PHOTO;BASE64:|QUJD|REVG||FN:x|END:VCARD|")
        << QStringList{QStringLiteral("VERSION:2.1| @ 2 = 2.1"), QStringLiteral("PHOTO;BASE64:|QUJD|REVG|| @ 3 = QUJDREVG"), QStringLiteral("FN:x| @ 7 = x")};
    QTest::newRow("lines skipped before an entry are counted")
        << lines("junk|BEGIN:VCARD||VERSION:3.0|| stray|no colon|FN:x|END:VCARD|")
        << QStringList{QStringLiteral("VERSION:3.0| @ 4 = 3.0"), QStringLiteral("FN:x| @ 8 = x")};
    // The span of FN ends with the input, without a line end, so no bar follows the y.
    QTest::newRow("the last line without a line end")
        << lines("BEGIN:VCARD|VERSION:3.0|FN:x| y") << QStringList{QStringLiteral("VERSION:3.0| @ 2 = 3.0"), QStringLiteral("FN:x| y @ 3 = xy")};
    // value() gives the bytes as they stand in the file; the declared charset must not change
    // them. fromLatin1() maps each byte to one character, so the comparison is exact.
    QTest::newRow("a charset that another line declares")
        << lines("BEGIN:VCARD|VERSION:2.1|N;CHARSET=ISO-8859-5:\xbc\xd0\xe0\xd8\xef|FN:\xbc\xd0\xe0\xd8\xef|END:VCARD|")
        << QStringList{QStringLiteral("VERSION:2.1| @ 2 = 2.1"), QString::fromLatin1("N;CHARSET=ISO-8859-5:\xbc\xd0\xe0\xd8\xef| @ 3 = \xbc\xd0\xe0\xd8\xef"),
               QString::fromLatin1("FN:\xbc\xd0\xe0\xd8\xef| @ 4 = \xbc\xd0\xe0\xd8\xef")};
}

void TestVCardReader::entryLines()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);
    // Several rows hold broken lines on purpose. The warnings are off only around parse() and on
    // again before the first comparison, which may leave the function.
    QLoggingCategory::setFilterRules(QStringLiteral("org.vantle.zelvo.vcard.warning=false"));
    // The input goes to parse() directly, so the entries' positions can be used on it below.
    const QList<VCardCard> cards = VCardReader::parse(input, QStringLiteral("lines.vcf"));
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(cards.size(), 1);
    QStringList actual;
    for (const VCardEntry &entry : cards.first().entries) {
        QByteArray bytes = input.mid(entry.begin(), entry.end() - entry.begin());
        // The longest line end is replaced first. If CR LF went first, CR CR LF would leave a CR
        // behind and end up as two bars.
        bytes.replace("\r\r\n", "|").replace("\r\n", "|").replace('\r', '|').replace('\n', '|');
        actual.append(QString::fromLatin1(bytes) + QStringLiteral(" @ ") + QString::number(entry.line()) + QStringLiteral(" = ")
            + QString::fromLatin1(entry.value()));
    }
    QCOMPARE(actual, expected);
    // A record keeps its card in a smaller form, and gives back the same card.
    const VCardContact::Ptr record(new VCardContact(nullptr, QStringLiteral("lines.vcf")));
    // The record has to take its card and the document together, as the card's entries are
    // positions in it.
    record->update(cards.first(), input);
    QCOMPARE(answers(record->card()), answers(cards.first()));
    // text() is exactly the bytes from the card's begin to its end, so junk before the card is
    // left out.
    QCOMPARE(record->text(), input.mid(cards.first().begin, cards.first().end - cards.first().begin));
}

void TestVCardReader::urisOfUids_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("uri");
    QTest::newRow("UUID") << QStringLiteral("0000c9c8-0b2e-4cc4-a821-c16a3bf22491") << QStringLiteral("vcard:0000c9c8-0b2e-4cc4-a821-c16a3bf22491");
    // A UID that is a URI already gets the prefix all the same, and its upper case is kept.
    QTest::newRow("URN") << QStringLiteral("urn:uuid:0B2E-4CC4") << QStringLiteral("vcard:urn:uuid:0B2E-4CC4");
    QTest::newRow("kept as they are") << QStringLiteral("a:@!$&'()*+=-._~Z9") << QStringLiteral("vcard:a:@!$&'()*+=-._~Z9");
    // The percent sign itself is encoded as %25, so that a UID containing something like %20
    // cannot give the same URI as one with a blank.
    QTest::newRow("encoded") << QStringLiteral("a b/c?d#e%f[1],{2};\"\\") << QStringLiteral("vcard:a%20b%2Fc%3Fd%23e%25f%5B1%5D%2C%7B2%7D%3B%22%5C");
    // Each UTF-8 byte is encoded on its own: ü becomes %C3%BC.
    QTest::newRow("not ASCII") << QString::fromUtf8("Müller-Ζ") << QStringLiteral("vcard:M%C3%BCller-%CE%96");
    // The NUL is appended as a QChar, and has to come out as %00 without cutting off the c after
    // it.
    QTest::newRow("control characters") << QStringLiteral("a\tb") + QChar(0) + QStringLiteral("c") << QStringLiteral("vcard:a%09b%00c");
}

void TestVCardReader::urisOfUids()
{
    QFETCH(QString, uid);
    QFETCH(QString, uri);
    QCOMPARE(VCardIdentity::uri(uid), uri);
}

void TestVCardReader::brokenLinesAreSkippedWithWarnings()
{
    const QByteArray input = "junk before\n"
                             "BEGIN:VCARD\n"
                             "VERSION:3.0\n"
                             "this line has no colon\n"
                             ";PARAM=x:no name\n"
                             "FN:Still Here\n"
                             "EMAIL;TYPE=\"unbalanced:still@example.org\n"
                             "END:VCARD\n";
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("outside any card in \"broken.vcf\" line 1$")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a property in \"broken.vcf\" line 4$")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a property in \"broken.vcf\" line 5$")));
    const QList<AbstractContact::Ptr> contacts = readCards(input, QStringLiteral("broken.vcf"));
    QCOMPARE(contacts.size(), 1);
    // The good properties around the skipped lines still have to be there.
    QCOMPARE(contacts.first()->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("Still Here"));
    QCOMPARE(contacts.first()->customProperty(AbstractContact::EmailProperty).toString(), QStringLiteral("still@example.org"));
}

void TestVCardReader::photoLimits()
{
    // With QT_USE_STRINGBUILDER the + operator gives an expression that refers to its parts. The
    // stated return type makes it a QByteArray while the temporaries still live.
    auto cardWithPhoto = [](const QByteArray &data) -> QByteArray {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:P\r\nPHOTO;ENCODING=b;TYPE=PNG:" + data.toBase64() + "\r\nEND:VCARD\r\n";
    };
    // A small picture built the same way does decode, so the refusals below are due to the limits
    // and not to the card.
    const QVariant small = pictureOf(readCards(cardWithPhoto(pngBytes(40, 30))).first());
    QCOMPARE(small.value<QImage>().size(), QSize(40, 30));

    // Cheap to store, 100 MB once decoded: refused on its header alone.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("5000 x 5000 pixels")));
    // 5000 x 5000 pixels of 4 bytes each are 100,000,000 bytes, while the PNG of a single colour
    // stays small.
    const AbstractContact::Ptr huge = readCards(cardWithPhoto(pngBytes(5000, 5000))).first();
    QVERIFY(!pictureOf(huge).isValid());
    // Decoded once: asking again neither warns nor decodes again.
    QVERIFY(!pictureOf(huge).isValid());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("more than 16 MiB")));
    // The x bytes are no image either, but the warning announced is the one about size: the limit
    // has to be checked before the data is read as a picture.
    QVERIFY(!pictureOf(readCards(cardWithPhoto(QByteArray(17 * 1024 * 1024, 'x'))).first()).isValid());
    // A data: URI without base64 holds about as many bytes as it has characters.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("more than 16 MiB")));
    // Without ;base64 the data stands in the URI as it is, so the size has to be judged without
    // the base64 ratio of four characters to three bytes.
    const QByteArray plainData = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:P\r\nPHOTO:data:image/png," + QByteArray(17 * 1024 * 1024, 'x') + "\r\nEND:VCARD\r\n";
    QVERIFY(!pictureOf(readCards(plainData).first()).isValid());

    // Small enough for the size limit, so this input gets as far as the image reader and fails
    // there.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a readable image")));
    QVERIFY(!pictureOf(readCards(cardWithPhoto("not an image at all")).first()).isValid());
}

// The picture is decoded on a worker: the request answers at once, and what the worker finds
// belongs to the record as it was asked, never to one that is gone or has new text since.
void TestVCardReader::picturesAreDecodedAside()
{
    // The width tells the pictures apart: each answer below shows which card text it was decoded
    // from.
    auto cardWithPhoto = [](int width) -> QByteArray {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:P\r\nPHOTO;ENCODING=b;TYPE=PNG:" + pngBytes(width, 10).toBase64() + "\r\nEND:VCARD\r\n";
    };
    const AbstractContact::Ptr contact = readCards(cardWithPhoto(30)).first();
    // The first request only starts the worker, so the answer is invalid even for a small picture.
    QVERIFY(!contact->customProperty(AbstractContact::PictureProperty).isValid());
    QCOMPARE(pictureOf(contact).value<QImage>().width(), 30);

    // New text while the old picture is being decoded: only the new one is answered.
    const AbstractContact::Ptr changing = readCards(cardWithPhoto(1500)).first();
    QVERIFY(!changing->customProperty(AbstractContact::PictureProperty).isValid());
    const QByteArray newText = cardWithPhoto(20);
    const QList<VCardCard> cards = VCardReader::parse(newText, QStringLiteral("test.vcf"));
    // update() belongs to VCardContact and not to the base class. The cast holds because
    // readCards() makes nothing else.
    static_cast<VCardContact *>(changing.data())->update(cards.first(), newText);
    // 20 is the new picture; 1500 would mean that the worker's result for the old text was kept.
    QCOMPARE(pictureOf(changing).value<QImage>().width(), 20);

    // Records that go while their pictures are decoded, with no source to tell.
    for (int i = 0; i < 8; ++i) {
        // The list is a temporary, so the record is released at the end of this statement, when
        // its picture may still be in work.
        readCards(cardWithPhoto(1000 + i)).first()->customProperty(AbstractContact::PictureProperty);
    }
    // Lets the worker finish the orphaned pictures here, so that a crash shows in this test and
    // not in a later one.
    QVERIFY(VCardContact::waitForPictures(30000));
}

void TestVCardReader::writtenLinesReadBack_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("text");
    // 176 characters, several of two bytes in UTF-8, so the value needs more than one line and a
    // wrap may fall next to or inside such a letter.
    const QString longUtf8 = QString::fromUtf8("Ζεύς Carreño Quiñones ").repeated(8);
    for (const QByteArray &version : {QByteArray("2.1"), QByteArray("3.0"), QByteArray("4.0")}) {
        QTest::addRow("%s ASCII", version.constData()) << version << QStringLiteral("Plain Name");
        QTest::addRow("%s long ASCII", version.constData()) << version << QStringLiteral("abcdefghij").repeated(20);
        QTest::addRow("%s long UTF-8", version.constData()) << version << longUtf8;
        // Separators and the backslash need escapes, while = and : have a meaning in
        // quoted-printable text and in the line itself.
        QTest::addRow("%s separators", version.constData()) << version << QStringLiteral("a,b;c\\d: e=f");
        QTest::addRow("%s line break", version.constData()) << version << QStringLiteral("first\nsecond");
        // The reader drops the blank that begins a folded line, so a blank of the text at that
        // place must not get lost with it.
        QTest::addRow("%s blanks where lines wrap", version.constData()) << version << QString::fromUtf8("ä ").repeated(40);
        // A wrapped line must not begin with END:VCARD, or the reader would close the card there.
        // The repeats move the words to different places in the line.
        QTest::addRow("%s END:VCARD inside", version.constData()) << version << QString::fromUtf8("äää END:VCARD ").repeated(6);
        // The length is given because the NUL would otherwise end the text: a, NUL, b, a blank and
        // the two bytes of ä make 6.
        QTest::addRow("%s NUL", version.constData()) << version << QString::fromUtf8("a\0b ä", 6);
    }
}

// A line we write, folded or quoted-printable, reads back as the same text and no line is too long.
void TestVCardReader::writtenLinesReadBack()
{
    QFETCH(QByteArray, version);
    QFETCH(QString, text);
    // The text is escaped for the same version that the line is written for, and the group and
    // parameter are checked again after reading.
    const QByteArray line = VCardWriter::contentLine("item1", "NOTE", {{"TYPE", "work"}}, VCardWriter::escapeText(text, version), version, "\r\n");
    // Splitting at the line feed leaves the CR on each piece, so 76 allows 75 bytes of content.
    for (const QByteArray &physical : line.split('\n')) {
        QVERIFY2(physical.size() <= 76, physical.constData());
    }
    // The card declares the version that the line was written in, so that the reader undoes the
    // matching escapes.
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + line + "END:VCARD\r\n";
    VCardReader::Encoding encoding;
    const QList<VCardCard> cards = VCardReader::parse(VCardReader::fromFileBytes(card, &encoding), QStringLiteral("written.vcf"));
    QCOMPARE(cards.size(), 1);
    // Points into cards and is null when there is no NOTE, so it is checked before use.
    const VCardEntry *entry = cards.first().find("NOTE");
    QVERIFY(entry);
    QCOMPARE(entry->group(), QByteArray("item1"));
    QVERIFY(entry->hasType("work"));
    QCOMPARE(entry->text(), text);
}

void TestVCardReader::editsKeepOtherBytes()
{
    const QByteArray document = "0123456789";
    // Each edit is a begin, an end and the new bytes, counted in the original document and given
    // here out of order. "23" becomes "ab", "XY" goes in before the 8 without removing anything,
    // and the "0" is deleted.
    QCOMPARE(VCardWriter::applyEdits(document, {{2, 4, "ab"}, {8, 8, "XY"}, {0, 1, QByteArray()}}), QByteArray("1ab4567XY89"));
    VCardReader::Encoding encoding;
    const QByteArray utf16 = VCardReader::toFileBytes("BEGIN:VCARD\r\n", VCardReader::Encoding::Utf16BigEndian);
    QCOMPARE(VCardReader::fromFileBytes(utf16, &encoding), QByteArray("BEGIN:VCARD\r\n"));
    // The encoding found has to be the one written, as it decides how the file is saved again.
    QCOMPARE(encoding, VCardReader::Encoding::Utf16BigEndian);
}

void TestVCardReader::fileBytesRoundTrip_data()
{
    QTest::addColumn<QByteArray>("fileBytes");
    // Kept as int, so that the enum needs no meta-type declaration for the table.
    QTest::addColumn<int>("encoding");

    const QString text = QStringLiteral("BEGIN:VCARD\r\nFN:") + QString::fromUtf8("Ζεύς") + QStringLiteral("\r\nEND:VCARD\r\n");
    QByteArray little;
    QByteArray big;
    // The bytes are put together by hand, low byte first or high byte first, so they do not depend
    // on the machine's byte order.
    for (const QChar c : text) {
        little += char(c.unicode() & 0xff);
        little += char(c.unicode() >> 8);
        big += char(c.unicode() >> 8);
        big += char(c.unicode() & 0xff);
    }
    QTest::newRow("UTF-8") << text.toUtf8() << int(VCardReader::Encoding::Utf8);
    QTest::newRow("UTF-8 with a mark") << "\xEF\xBB\xBF" + text.toUtf8() << int(VCardReader::Encoding::Utf8WithBom);
    QTest::newRow("UTF-16LE with a mark") << "\xFF\xFE" + little << int(VCardReader::Encoding::Utf16LittleEndian);
    QTest::newRow("UTF-16BE with a mark") << "\xFE\xFF" + big << int(VCardReader::Encoding::Utf16BigEndian);
    // With no mark, the order has to be found from the bytes themselves: the B of BEGIN is 42 00
    // here and 00 42 in the next row.
    QTest::newRow("UTF-16LE without a mark") << little << int(VCardReader::Encoding::Utf16LittleEndianWithoutBom);
    QTest::newRow("UTF-16BE without a mark") << big << int(VCardReader::Encoding::Utf16BigEndianWithoutBom);
}

// A file written back unchanged is the file that was read, byte-order mark or none.
void TestVCardReader::fileBytesRoundTrip()
{
    QFETCH(QByteArray, fileBytes);
    QFETCH(int, encoding);
    VCardReader::Encoding found;
    const QByteArray document = VCardReader::fromFileBytes(fileBytes, &found);
    QCOMPARE(int(found), encoding);
    // The six rows give the same UTF-8 document, without a byte-order mark; only the reported
    // encoding differs.
    QCOMPARE(document, QString::fromUtf8("BEGIN:VCARD\r\nFN:Ζεύς\r\nEND:VCARD\r\n").toUtf8());
    // The mark has to come back exactly where there was one, so the two forms of each encoding
    // must not be confused.
    QCOMPARE(VCardReader::toFileBytes(document, found), fileBytes);
}

// The fuzzer's seeds and the inputs it once broke, in the ordinary build too.
void TestVCardReader::fuzzCorpus()
{
    QDir corpus(qEnvironmentVariable("ZELVO_TEST_SOURCE_DIR") + QLatin1String("/plugins/vcard/fuzz/corpus"));
    const QStringList files = corpus.entryList(QDir::Files);
    // An empty or missing folder would let the loop pass without testing anything.
    QVERIFY(files.size() >= 8);
    // The inputs are broken on purpose and would fill the log with warnings.
    QLoggingCategory::setFilterRules(QStringLiteral("org.vantle.zelvo.vcard.warning=false"));
    for (const QString &name : files) {
        QFile file(corpus.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Nothing is compared: the test passes when reading and asking neither crash nor hang. The
        // picture is only requested, not waited for.
        for (const AbstractContact::Ptr &contact : readCards(file.readAll(), name)) {
            contact->customProperty(AbstractContact::NameProperty);
            contact->customProperty(AbstractContact::PictureProperty);
            contact->customProperty(AbstractContact::GroupsProperty);
        }
    }
    // An empty set of rules lifts the filter again for whatever runs afterwards.
    QLoggingCategory::setFilterRules(QString());
}

// Runs with a QCoreApplication and so needs no display; QImage works without a GUI application.
QTEST_GUILESS_MAIN(TestVCardReader)

#include "tst_vcardreader.moc"
