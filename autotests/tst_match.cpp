/*
 * Tests how two contact records are compared by name, e-mail address and phone number. Most cases
 * are table rows with two property maps and the reasons that Match::matchAt() should give for
 * them. The phone tests go further: they run a long list of written numbers through MatchKeys in
 * six regions and require that its quick way, which leaves many numbers unparsed, agrees with the
 * parsing library. National numbers depend on the system locale, so some tests skip themselves
 * when the locale has a country and others when it has none.
 */
#include <QLocale>
#include <QTest>

#include "fakedatasource.h"
#include "match.h"
#include "matchkeys_p.h"

using namespace Zelvo;

using Reasons = QList<Match::MatchReason>;

namespace
{
// Wraps a property map in a contact record that needs no data source.
AbstractContact::Ptr record(const QVariantMap &properties)
{
    return AbstractContact::Ptr(new FakeReadOnlyContact(properties));
}

QVariantMap named(const QString &name)
{
    return {{AbstractContact::NameProperty, name}};
}

// Every way of writing a number the address books hold, and the odd ones the library treats
// specially (contexts, other plus signs and digits, extensions, too long).
QStringList numberTexts()
{
    // The order of the texts has no meaning, but their number counts:
    // phonesMatchAsTheLibrarySays() compares each text with every other one in six regions. With n
    // texts in the list, one more adds 2n + 1 comparisons per region, and six rows to the key
    // test.
    return QStringList{QStringLiteral("+44 20 7946 0958"), QStringLiteral("+442079460958"), QStringLiteral("+44 (0)20 7946 0958"),
        QStringLiteral("(+44) 20 7946 0958"), QStringLiteral("++44 20 7946 0958"), QStringLiteral("\uFF0B44 20 7946 0958"),
        QStringLiteral("0044 20 79460958"), QStringLiteral("00 49 69 5753264"), QStringLiteral("007 383 6375924"), QStringLiteral("011 44 20 7946 0958"),
        QStringLiteral("020 7946 0958"), QStringLiteral("(020) 7946-0958"), QStringLiteral("0160/72128091"), QStringLiteral("0160.364.2933"),
        QStringLiteral("031-689-50-09"), QStringLiteral("91/8056585"), QStringLiteral("(0221) 338-4953"), QStringLiteral("1-800-FLOWERS"),
        QStringLiteral("020 7946 0958 ext. 12"), QStringLiteral("020 7946 0958 x12"), QStringLiteral("020 7946 0958;ext=12"),
        QStringLiteral("Tel: 020 7946 0958"), QStringLiteral("tel:+44-20-7946-0958"), QStringLiteral("tel:020-7946-0958;phone-context=+44"),
        QStringLiteral("020-7946-0958;PHONE-CONTEXT=+44"), QStringLiteral("020 7946 0958 / x 123"), QStringLiteral("٠٢٠ ٧٩٤٦ ٠٩٥٨"),
        QStringLiteral("+٤٤ ٢٠ ٧٩٤٦ ٠٩٥٨"), QStringLiteral("０２０ ７９４６ ０９５８"), QStringLiteral("é 020 7946 0958"), QStringLiteral("1234567890 1234567890"),
        QStringLiteral("911"), QStringLiteral("12"), QStringLiteral("1-2"), QStringLiteral("*21#"), QStringLiteral("+"), QStringLiteral("n/a"), QString(),
        QString(300, QLatin1Char('1')), QStringLiteral("0") + QString(260, QLatin1Char(' ')) + QStringLiteral("20 7946 0958"),
        QStringLiteral("+49 (0)711 4179933"), QStringLiteral("+34-61-324-81-52"), QStringLiteral("+86 (0)150 22895406"), QStringLiteral("+1 (555) 0102"),
        QStringLiteral("+44/20/7946/0958"), QStringLiteral("+44 20 7946 0958 )"), QStringLiteral("+44 20 7946 0958-"), QStringLiteral("+ 44 20 7946 0958"),
        QStringLiteral("+44 20 7946 0958 #"), QStringLiteral("+44 20 7946 0958 x"), QStringLiteral("+44 20 7946 0958 x12"),
        QStringLiteral("+44 20 7946 0958 ext. 12"), QStringLiteral("+44 20 7946 0958;ext=12"), QStringLiteral("+44 20 7946 0958 / x 12"),
        QStringLiteral("+44 20 7946 0958,,12"), QStringLiteral("+1 800 FLOWERS"), QStringLiteral("+39 06 698 80000"), QStringLiteral("+54 9 11 2345-6789"),
        QStringLiteral("+54 011 15 2345-6789"), QStringLiteral("+800 1234 5678"), QStringLiteral("+12"), QStringLiteral("+1 2"), QStringLiteral("+1"),
        QStringLiteral("+()"), QStringLiteral("+") + QString(240, QLatin1Char(' ')) + QStringLiteral("44 20 7946 0958"),
        QStringLiteral("+44") + QString(300, QLatin1Char('0')),
        // National prefixes written after the calling code, which the library takes off
        // (Germany, Britain, Russia, the United States, Mexico, Brazil, Colombia, China), and
        // Argentina's mobile numbers, which it rewrites; each next to the form without.
        QStringLiteral("+49 030 1234567"), QStringLiteral("+49 (0)30 1234567"), QStringLiteral("+49 30 1234567"), QStringLiteral("+4930 1234567"),
        QStringLiteral("+49 0 30 1234567"), QStringLiteral("+44 020 7946 0958"), QStringLiteral("+44 (0) 20 7946 0958"), QStringLiteral("+7 8 495 123-45-67"),
        QStringLiteral("+7 495 123-45-67"), QStringLiteral("+1 1 212 555 0100"), QStringLiteral("+1 212 555 0100"), QStringLiteral("+1 555 0100"),
        QStringLiteral("+1 264 555 0100"), QStringLiteral("+1 1 555 0100"), QStringLiteral("+52 1 55 1234 5678"), QStringLiteral("+52 55 1234 5678"),
        QStringLiteral("+52 044 55 1234 5678"), QStringLiteral("+55 0 21 2345 6789"), QStringLiteral("+55 021 2345 6789"), QStringLiteral("+55 21 2345 6789"),
        QStringLiteral("+55 90 21 98765 4321"), QStringLiteral("+55 0 21 98765 4321"), QStringLiteral("+55 21 98765 4321"),
        QStringLiteral("+55 90 12 21 98765 4321"), QStringLiteral("+57 03 601 234 5678"), QStringLiteral("+57 601 234 5678"),
        QStringLiteral("+86 0 10 1234 5678"), QStringLiteral("+86 10 1234 5678"), QStringLiteral("+86 12593 10 1234 5678"),
        QStringLiteral("+54 11 15 2345-6789"), QStringLiteral("+54 11 2345-6789"), QStringLiteral("+54 911 2345-6789"), QStringLiteral("+54 0 11 2345-6789"),
        QStringLiteral("+54 0351 15 234-5678"), QStringLiteral("+54 9 351 234-5678"), QStringLiteral("+39 6 698 80000"),
        QStringLiteral("+0 20 7946 0958"), QStringLiteral("+00 44 20 7946 0958"), QStringLiteral("+999 123 4567"), QStringLiteral("+44 0"),
        QStringLiteral("+44 00"), QStringLiteral("+49 000 1234567"), QStringLiteral("+1 0 212 555 0100"), QStringLiteral("+12 125 550 100"),
        QStringLiteral("+1 2125550100 1234567"), QStringLiteral("+999 1234567"), QStringLiteral("0999 1234567"),
        QStringLiteral("+49 999 1234567"), QStringLiteral("+011 44 20 7946 0958"), QStringLiteral("+01 212 555 0100")};
}
}

// Runs with a British locale (see the test's environment), so national numbers are read as British.
class MatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row holds two records and the full list of reasons, in order. An empty list means that
    // the records must not match.
    void matchAt_data()
    {
        QTest::addColumn<QVariantMap>("a");
        QTest::addColumn<QVariantMap>("b");
        QTest::addColumn<Reasons>("expected");

        const QString name = AbstractContact::NameProperty;
        const QString email = AbstractContact::EmailProperty;
        const QString allEmail = AbstractContact::AllEmailsProperty;
        const QString phone = AbstractContact::PhoneNumberProperty;
        const QString allPhone = AbstractContact::AllPhoneNumbersProperty;

        // Names
        QTest::newRow("accents and case") << named(QStringLiteral("José Müller")) << named(QStringLiteral("jose muller")) << Reasons{Match::NameMatch};
        // The words are compared as a set order, not as written, so "Müller, José" and "José
        // Müller" are equal. The comma and the double blank drop out.
        QTest::newRow("word order and punctuation") << named(QStringLiteral("Müller, José")) << named(QStringLiteral("José  Müller"))
                                                    << Reasons{Match::NameMatch};
        // Full-width letters and the "fi" ligature have to compare equal to their plain forms, on
        // top of the usual handling of accents and case.
        QTest::newRow("compatibility forms") << named(QStringLiteral("ＪＯＳÉ ﬁsh")) << named(QStringLiteral("jose fish")) << Reasons{Match::NameMatch};
        // These characters take two QChars each, so code that works on single QChars would split
        // or drop them. The words are also in a different order in the second name.
        QTest::newRow("outside the basic plane") << named(QStringLiteral("𝐀nna 𠀀")) << named(QStringLiteral("𠀀 anna")) << Reasons{Match::NameMatch};
        // If digits were dropped like punctuation, both names would shrink to "room" and match.
        QTest::newRow("digits are kept") << named(QStringLiteral("Room 101")) << named(QStringLiteral("room 102")) << Reasons{};
        // Lower-casing would leave the sharp s as it is; it takes case folding to turn it into
        // "ss".
        QTest::newRow("sharp s") << named(QStringLiteral("Strauß")) << named(QStringLiteral("STRAUSS")) << Reasons{Match::NameMatch};
        // The iota subscript is a combining mark, gone before folding could make it a letter.
        QTest::newRow("iota subscript") << named(QStringLiteral("Ἡρῴδης")) << named(QStringLiteral("Ηρωδης")) << Reasons{Match::NameMatch};
        // One name is the beginning of the other, which is not enough: whole words have to agree.
        QTest::newRow("different names") << named(QStringLiteral("Jose")) << named(QStringLiteral("Josef")) << Reasons{};
        // Two empty names are equal as strings but say nothing about the person, so they must not
        // count as a match. The next row asks the same of names that become empty once their
        // punctuation is gone.
        QTest::newRow("empty names") << named(QString()) << named(QString()) << Reasons{};
        QTest::newRow("only punctuation") << named(QStringLiteral(" ,.- ")) << named(QStringLiteral("--")) << Reasons{};

        // E-mail addresses
        QTest::newRow("mailto, case, blanks") << QVariantMap{{email, QStringLiteral(" MailTo:Ann@Example.ORG ")}}
                                              << QVariantMap{{email, QStringLiteral("ann@example.org")}} << Reasons{Match::EmailMatch};
        // One common address is enough. The lists come as a QStringList on one side and a
        // QVariantList on the other, and both types must be read.
        QTest::newRow("one of a list") << QVariantMap{{allEmail, QStringList{QStringLiteral("a@x.org"), QStringLiteral("ann@y.org")}}}
                                       << QVariantMap{{allEmail, QVariantList{QStringLiteral("b@z.org"), QStringLiteral("ANN@y.org")}}}
                                       << Reasons{Match::EmailMatch};
        // An empty list counts as no list, so the second record falls back to its single address.
        QTest::newRow("single address when there is no list")
            << QVariantMap{{allEmail, QStringList{QStringLiteral("ann@y.org")}}} << QVariantMap{{email, QStringLiteral("ann@y.org")}, {allEmail, QStringList()}}
            << Reasons{Match::EmailMatch};
        QTest::newRow("the list wins over the single address")
            << QVariantMap{{allEmail, QStringList{QStringLiteral("a@x.org")}}, {email, QStringLiteral("ann@y.org")}}
            << QVariantMap{{email, QStringLiteral("ann@y.org")}} << Reasons{};
        // Without the blanks and the "mailto:" nothing is left on either side, and two missing
        // addresses are not a match.
        QTest::newRow("empty addresses") << QVariantMap{{email, QStringLiteral(" ")}} << QVariantMap{{email, QStringLiteral("mailto:")}} << Reasons{};

        // Phone numbers
        QTest::newRow("international and national") << QVariantMap{{phone, QStringLiteral("+44 20 7946 0958")}}
                                                    << QVariantMap{{phone, QStringLiteral("020 7946 0958")}} << Reasons{Match::PhoneMatch};
        // Both numbers end in the same ten digits, 2079460958, but the calling codes 44 and 1
        // differ. Comparing number endings would wrongly join them.
        QTest::newRow("other country, same digit suffix")
            << QVariantMap{{phone, QStringLiteral("+44 20 7946 0958")}} << QVariantMap{{phone, QStringLiteral("+1 207 946 0958")}} << Reasons{};
        // Read as British, the leading 0 of the first number and the 0044 of the second both lead
        // to the same international number.
        QTest::newRow("punctuation and trunk prefix") << QVariantMap{{phone, QStringLiteral("(020) 7946-0958")}}
                                                      << QVariantMap{{phone, QStringLiteral("0044 20 79460958")}} << Reasons{Match::PhoneMatch};
        // Both end in 9460958, while the area codes 20 and 161 keep them apart.
        QTest::newRow("same last seven digits") << QVariantMap{{phone, QStringLiteral("020 7946 0958")}}
                                                << QVariantMap{{phone, QStringLiteral("0161 946 0958")}} << Reasons{};
        // The second number of the list is the national form of +447700900123; the first one has
        // no counterpart.
        QTest::newRow("one of a list") << QVariantMap{{allPhone, QStringList{QStringLiteral("0161 496 0000"), QStringLiteral("07700 900123")}}}
                                       << QVariantMap{{phone, QStringLiteral("+447700900123")}} << Reasons{Match::PhoneMatch};
        // Too long for any numbering plan, so compared by digits.
        QTest::newRow("unparsable, same digits") << QVariantMap{{phone, QStringLiteral("1234567890 1234567890")}}
                                                 << QVariantMap{{phone, QStringLiteral("12345-67890-12345-67890")}} << Reasons{Match::PhoneMatch};
        // Differs from the row above in the last digit, so the comparison by digits must not cut
        // long numbers short.
        QTest::newRow("unparsable, other digits") << QVariantMap{{phone, QStringLiteral("1234567890 1234567890")}}
                                                  << QVariantMap{{phone, QStringLiteral("1234567890 1234567891")}} << Reasons{};
        // The texts are identical, but without a digit there is nothing to compare, so equal text
        // alone is not a match.
        QTest::newRow("no digits at all") << QVariantMap{{phone, QStringLiteral("n/a")}} << QVariantMap{{phone, QStringLiteral("n/a")}} << Reasons{};
        // The main number is the same, and the extension still counts as part of it.
        QTest::newRow("different extensions") << QVariantMap{{phone, QStringLiteral("020 7946 0958 ext. 12")}}
                                              << QVariantMap{{phone, QStringLiteral("020 7946 0958 ext. 13")}} << Reasons{};

        // Several reasons come in a fixed order, whatever the properties' order.
        QTest::newRow("all three") << QVariantMap{{phone, QStringLiteral("020 7946 0958")}, {email, QStringLiteral("ann@y.org")},
            {name, QStringLiteral("Ann Lee")}}
                                   << QVariantMap{{name, QStringLiteral("lee ann")}, {allEmail, QStringList{QStringLiteral("Ann@y.org")}},
                                          {allPhone, QStringList{QStringLiteral("+44 20 7946 0958")}}}
                                   << Reasons{Match::NameMatch, Match::EmailMatch, Match::PhoneMatch};
        // The e-mail addresses differ and drop out of the list, while the remaining reasons keep
        // their order, name before phone.
        QTest::newRow("name and phone") << QVariantMap{{name, QStringLiteral("Ann")}, {phone, QStringLiteral("020 7946 0958")},
            {email, QStringLiteral("a@x.org")}}
                                        << QVariantMap{{name, QStringLiteral("ann")}, {phone, QStringLiteral("02079460958")},
                                               {email, QStringLiteral("b@x.org")}}
                                        << Reasons{Match::NameMatch, Match::PhoneMatch};
        QTest::newRow("no properties") << QVariantMap() << QVariantMap() << Reasons{};
    }

    void matchAt()
    {
        // A locale name with a country looks like "en_GB", one without looks like "C". Lacking the
        // country, the national numbers in these rows could not be read as British.
        if (!QLocale::system().name().contains(QLatin1Char('_'))) {
            QSKIP("these cases are written for a British locale");
        }
        QFETCH(QVariantMap, a);
        QFETCH(QVariantMap, b);
        QFETCH(Reasons, expected);
        const AbstractContact::Ptr ra = record(a);
        const AbstractContact::Ptr rb = record(b);
        QCOMPARE(Match::matchAt(ra, rb), expected);
        // Swapping the records must change neither the reasons nor their order.
        QCOMPARE(Match::matchAt(rb, ra), expected);
        // Asking again must not depend on what was remembered the first time.
        QCOMPARE(Match::matchAt(ra, rb), expected);
    }

    void withoutRegion_data()
    {
        // Run by the test "tst_match_noregion", in a locale without a country.
        if (QLocale::system().name().contains(QLatin1Char('_'))) {
            // Skipping in the data function skips the whole test, so withoutRegion() does not run
            // in a locale with a country.
            QSKIP("the locale has a country");
        }
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");

        // National numbers cannot be parsed without a region, so their digits are compared.
        QTest::newRow("national, other punctuation") << QStringLiteral("020 7946 0958") << QStringLiteral("(020) 7946-0958") << true;
        // Compared by digits these are 02079460958 and 442079460958. Without a region nothing says
        // that the leading 0 stands for 44, so they stay different.
        QTest::newRow("national and international") << QStringLiteral("020 7946 0958") << QStringLiteral("+44 20 7946 0958") << false;
        // The plus sign and calling code are enough to parse a number without a region, so the
        // "(0)" is recognised and taken off.
        QTest::newRow("international forms") << QStringLiteral("+44 (0)20 7946 0958") << QStringLiteral("+442079460958") << true;
        // Having no region must not weaken the comparison to the last digits, which are equal
        // here.
        QTest::newRow("other countries") << QStringLiteral("+44 20 7946 0958") << QStringLiteral("+1 207 946 0958") << false;
    }

    void withoutRegion()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        const Reasons expected = same ? Reasons{Match::PhoneMatch} : Reasons{};
        QCOMPARE(Match::matchAt(record({{AbstractContact::PhoneNumberProperty, a}}), record({{AbstractContact::PhoneNumberProperty, b}})), expected);
    }

    void nullRecordsNeverMatch()
    {
        const AbstractContact::Ptr ann = record(named(QStringLiteral("Ann")));
        // The null record is tried on either side, because each argument is read separately. The
        // text for a null record is simply empty.
        QVERIFY(Match::matchAt(ann, AbstractContact::Ptr()).isEmpty());
        QVERIFY(Match::matchAt(AbstractContact::Ptr(), ann).isEmpty());
        QVERIFY(Match::matchValue(Match::NameMatch, AbstractContact::Ptr()).isEmpty());
    }

    void recordChangedInPlace()
    {
        // Sources may change a record in place; the comparison must see the new value.
        QScopedPointer<FakeDataSource> source(new FakeDataSource);
        const AbstractContact::Ptr a = source->addFakeContact(QStringLiteral("fake://a"), named(QStringLiteral("Ann")));
        const AbstractContact::Ptr b = source->addFakeContact(QStringLiteral("fake://b"), named(QStringLiteral("ann")));
        // This first comparison matters: it gives the code the chance to remember something about
        // both records, which the change below makes out of date.
        QCOMPARE(Match::matchAt(a, b), Reasons{Match::NameMatch});
        source->changeFakeContact(QStringLiteral("fake://b"), AbstractContact::NameProperty, QStringLiteral("Bob"));
        // Uses the same two pointers as before, so a result remembered per record would still say
        // that the names match.
        QCOMPARE(Match::matchAt(a, b), Reasons{});
    }

    // The values are for display: the text stays as the contact has it, without the folding used
    // for comparing. Just the blanks around each entry go, and several entries are joined with a
    // comma.
    void matchValue_data()
    {
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<Match::MatchReason>("reason");
        QTest::addColumn<QString>("expected");

        QTest::newRow("name as written") << named(QStringLiteral("Müller, José")) << Match::NameMatch << QStringLiteral("Müller, José");
        QTest::newRow("all addresses") << QVariantMap{{AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("a@x.org"), QStringLiteral(" b@y.org ")}}}
                                       << Match::EmailMatch << QStringLiteral("a@x.org, b@y.org");
        QTest::newRow("single address") << QVariantMap{{AbstractContact::EmailProperty, QStringLiteral("a@x.org")}} << Match::EmailMatch
                                        << QStringLiteral("a@x.org");
        // The numbers keep the form in which they were written and are not rewritten as
        // international ones.
        QTest::newRow("all numbers") << QVariantMap{{AbstractContact::AllPhoneNumbersProperty,
            QStringList{QStringLiteral("020 7946 0958"), QStringLiteral("+1 555 0100")}}}
                                     << Match::PhoneMatch << QStringLiteral("020 7946 0958, +1 555 0100");
        QTest::newRow("single number") << QVariantMap{{AbstractContact::PhoneNumberProperty, QStringLiteral("020 7946 0958")}} << Match::PhoneMatch
                                       << QStringLiteral("020 7946 0958");
        // A record without the property gives an empty text.
        QTest::newRow("nothing") << QVariantMap() << Match::PhoneMatch << QString();
    }

    void matchValue()
    {
        QFETCH(QVariantMap, properties);
        QFETCH(Match::MatchReason, reason);
        QFETCH(QString, expected);
        QCOMPARE(Match::matchValue(reason, record(properties)), expected);
    }

    void phoneKeysAsTheLibraryMakesThem_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("region");

        const QStringList numbers = numberTexts();
        // "ZZ" is the usual code for an unknown region. In that region a national number has no
        // country to belong to, while the others read the same text by their own rules.
        for (const char *region : {"ZZ", "GB", "DE", "US", "AR", "JP"}) {
            for (const QString &number : numbers) {
                // Some texts are hundreds of characters long, so the row's name shows the first
                // 40. The row itself gets the whole text.
                QTest::addRow("%s in %s", qPrintable(number.left(40)), region) << number << QString::fromLatin1(region);
            }
        }
    }

    void phoneKeysAsTheLibraryMakesThem()
    {
        QFETCH(QString, number);
        QFETCH(QString, region);
        // The last argument chooses between the quick way (true) and the library (false). Both
        // have to give the same key for every text, including those that are no phone number.
        QCOMPARE(MatchKeys::phoneKey(number, region, true), MatchKeys::phoneKey(number, region, false));
    }

    // The search leaves most numbers written with a plus sign unparsed, and finds candidates
    // among them by their digits; whichever two numbers the library takes for one, the search
    // must too, and put them together in its index.
    void phonesMatchAsTheLibrarySays_data()
    {
        QTest::addColumn<QString>("region");
        for (const char *region : {"ZZ", "GB", "DE", "US", "AR", "JP"}) {
            QTest::newRow(region) << QString::fromLatin1(region);
        }
    }

    void phonesMatchAsTheLibrarySays()
    {
        QFETCH(QString, region);
        const QStringList numbers = numberTexts();
        // The results are tables flattened into one vector: for n numbers, the answer for number i
        // and number j is at i * n + j. With n = 100, the pair 2 and 3 is at 203.
        const QVector<bool> library = MatchKeys::phoneMatches(numbers, region, false);
        const QVector<bool> search = MatchKeys::phoneMatches(numbers, region, true);
        // Tells which pairs the search index would bring together as candidates, before they are
        // compared properly.
        const QVector<bool> together = MatchKeys::phoneIndexPairs(numbers, region);
        QStringList wrong;
        for (int i = 0; i < numbers.size(); ++i) {
            for (int j = 0; j < numbers.size(); ++j) {
                const int at = i * numbers.size() + j;
                // The search must agree with the library in both directions, neither missing a
                // match nor inventing one. The index is held to less: it may bring together
                // numbers that turn out to be different, but a pair the library matches must be
                // among its candidates, or the search would not get to compare it.
                if (search.at(at) != library.at(at) || (library.at(at) && !together.at(at))) {
                    // Collects the wrong pairs instead of stopping at the first, so that a failure
                    // lists them all.
                    wrong.append(numbers.at(i).left(40) + QLatin1String(" / ") + numbers.at(j).left(40));
                }
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1String("; "))));
    }

    // The table above holds numbers that the library takes for one although their digits differ.
    void rewrittenNumbersAreTheSame_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // The digits are 490301234567 and 49301234567. The 0 after the calling code is a national
        // prefix that the library takes off.
        QTest::newRow("Germany") << QStringLiteral("+49 030 1234567") << QStringLiteral("+49 30 1234567");
        QTest::newRow("Britain") << QStringLiteral("+44 (0)20 7946 0958") << QStringLiteral("+44 20 7946 0958");
        // The 15 after the area code and the 9 before it both mark a mobile number, so removing a
        // prefix is not enough to make these equal.
        QTest::newRow("Argentina") << QStringLiteral("+54 11 15 2345-6789") << QStringLiteral("+54 9 11 2345-6789");
    }

    void rewrittenNumbersAreTheSame()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        const QVector<bool> library = MatchKeys::phoneMatches({a, b}, QStringLiteral("ZZ"), false);
        // Two numbers give four answers: 0 and 3 compare each number with itself, 1 and 2 compare
        // a with b and b with a. This makes sure that the library really joins the pair; otherwise
        // the next line could pass with both ways saying no.
        QVERIFY(library.at(1) && library.at(2));
        QCOMPARE(MatchKeys::phoneMatches({a, b}, QStringLiteral("ZZ"), true), library);
    }

    void reasonTextsAndVariant()
    {
        const Match match({Match::PhoneMatch, Match::NameMatch}, QPersistentModelIndex(), QPersistentModelIndex());
        // The texts follow the order in which the reasons were given, here phone before name. It
        // is matchAt() that puts them in a fixed order, not Match itself.
        QCOMPARE(match.matchReasons(), (QStringList{QStringLiteral("Phone number"), QStringLiteral("Name")}));
        QCOMPARE(Match(Reasons{Match::EmailMatch}, {}, {}).matchReasons(), QStringList{QStringLiteral("E-mail")});
        QVERIFY(Match().reasons.isEmpty());
        // Pins the number behind the enum value, so reordering the enum is noticed.
        QCOMPARE(int(Match::PhoneMatch), 2);

        // The record travels in a QVariant under its registered name.
        QCOMPARE(QMetaType::type("Zelvo::Match"), qMetaTypeId<Match>());
        const QVariant variant = QVariant::fromValue(match);
        // Equality has to survive the trip through the variant, and the check after it makes sure
        // that the operator can also say no.
        QCOMPARE(variant.value<Match>(), match);
        QVERIFY(!(match == Match()));
    }
};

// The system locale is read when the tests run, so the environment has to be set before the
// program starts. No window is opened, so a core application will do.
QTEST_GUILESS_MAIN(MatchTest)

#include "tst_match.moc"
