/*
 * Checks how a text is looked up in a gettext-style catalogue and how subs() then fills its
 * numbered placeholders. The zelvotest domain supplies German entries, while a domain without a
 * catalogue hands back the source text, which lets the substitution rules be tried on free input.
 * Each subs() call returns a string with one more value, and the nth value belongs to %n wherever
 * the text puts it. toString() yields the final text.
 */
#include <QTest>

#include "vlocalizedstring.h"

// Runs with LANGUAGE=de, a UTF-8 LC_ALL and ZELVO_LOCALE_DIR naming the test catalogues.
class VLocalizedStringTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Comes first because the expected German texts depend on this directory; when
        // initTestCase() fails, QTest runs none of the test functions.
        QCOMPARE(VLocalizedString::localeDirectory(), qEnvironmentVariable("ZELVO_LOCALE_DIR"));
    }

    void translates_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no context") << QString() << QStringLiteral("Offen");
        QTest::newRow("verb") << QStringLiteral("Verb: open a file") << QStringLiteral("Öffnen");
        QTest::newRow("adjective") << QStringLiteral("Adjective: a shop that is open") << QStringLiteral("Geöffnet");
        // An unknown context falls back to the source text "Open", not to the entry without
        // context, which would give "Offen".
        QTest::newRow("unknown context") << QStringLiteral("Noun") << QStringLiteral("Open");
    }
    void translates()
    {
        QFETCH(QString, context);
        QFETCH(QString, expected);
        // Kept in a named variable so that the bytes behind constData() live until toString() has
        // run.
        const QByteArray ctx = context.toUtf8();
        // A null context selects the call without context, which is why the first row passes
        // QString().
        const VLocalizedString text = context.isNull() ? vi18nd("zelvotest", "Open") : vi18ndc("zelvotest", ctx.constData(), "Open");
        QCOMPARE(text.toString(), expected);
    }

    void missingCatalogueGivesSource()
    {
        QCOMPARE(vi18nd("zelvo-no-such-domain", "Open").toString(), QStringLiteral("Open"));
        QCOMPARE(vi18ndc("zelvo-no-such-domain", "Verb: open a file", "Open").toString(), QStringLiteral("Open"));
        QCOMPARE(vi18nd("zelvotest", "Not in the catalogue").toString(), QStringLiteral("Not in the catalogue"));
        // Values are filled in even when there is nothing to translate.
        QCOMPARE(vi18nd("zelvo-no-such-domain", "%1 of %2").subs(1).subs(2).toString(), QStringLiteral("1 of 2"));
    }

    void substitutes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");
        // Untranslated texts (a domain without catalogue) show the substitution itself.
        QTest::newRow("in order") << QStringLiteral("%1 and %2") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QStringLiteral("a and b");
        // An inserted value is not scanned again. Chained QString::arg() calls would replace the
        // %2 inside it and give "50boff and b".
        QTest::newRow("value holding a placeholder") << QStringLiteral("%1 and %2") << QStringList{QStringLiteral("50%2off"), QStringLiteral("b")}
                                                     << QStringLiteral("50%2off and b");
        QTest::newRow("value holding its own placeholder") << QStringLiteral("%1!") << QStringList{QStringLiteral("%1")} << QStringLiteral("%1!");
        QTest::newRow("missing value stays") << QStringLiteral("%1 and %2") << QStringList{QStringLiteral("a")} << QStringLiteral("a and %2");
        QTest::newRow("repeated") << QStringLiteral("%1, %1") << QStringList{QStringLiteral("a")} << QStringLiteral("a, a");
        QTest::newRow("lone percent") << QStringLiteral("100% %1") << QStringList{QStringLiteral("a")} << QStringLiteral("100% a");
        QTest::newRow("trailing percent") << QStringLiteral("%1%") << QStringList{QStringLiteral("a")} << QStringLiteral("a%");
        QTest::newRow("zero is no placeholder") << QStringLiteral("%0 %01 %1") << QStringList{QStringLiteral("a")} << QStringLiteral("%0 %01 a");
        // With a single value, %12 is read as %1 followed by the digit 2. The row with twelve
        // values reads the same characters as placeholder twelve.
        QTest::newRow("digits after a placeholder") << QStringLiteral("%12") << QStringList{QStringLiteral("a")} << QStringLiteral("a2");
        QStringList twelve;
        for (int i = 1; i <= 12; ++i) {
            // The values are 100, 200 and so on up to 1200, so a %12 misread as %1 plus "2" would
            // show as "1002" instead of "1200".
            twelve.append(QString::number(i * 100));
        }
        QTest::newRow("two-digit placeholder") << QStringLiteral("%12 %1") << twelve << QStringLiteral("1200 100");
        QTest::newRow("non-Latin text") << QStringLiteral("Grüße an %1") << QStringList{QStringLiteral("Zoë ☺")} << QStringLiteral("Grüße an Zoë ☺");
    }
    void substitutes()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        const QByteArray source = text.toUtf8();
        VLocalizedString string = vi18nd("zelvo-no-such-domain", source.constData());
        for (const QString &value : qAsConst(values)) {
            // The returned string has to be assigned back, or the value would be lost.
            string = string.subs(value);
        }
        QCOMPARE(string.toString(), expected);
    }

    void substitutesIntoTranslation()
    {
        // The translation reorders the placeholders; values still follow their numbers.
        QCOMPARE(vi18nd("zelvotest", "%1 of %2").subs(3).subs(QStringLiteral("%1")).toString(), QStringLiteral("%1: 3"));
        QCOMPARE(vi18nd("zelvotest", "Merge %1 contacts").subs(4).toString(), QStringLiteral("4 Kontakte zusammenführen"));
        // The number keeps its decimal point although the surrounding text is German.
        QCOMPARE(vi18nd("zelvotest", "%1 of %2").subs(1.5).subs(QChar(0x263A)).toString(), QStringLiteral("☺: 1.5"));
        // Every integer type a caller may hold picks an overload without a cast.
        const std::size_t size = 7;
        const long difference = -2;
        QCOMPARE(vi18nd("zelvotest", "%1 of %2").subs(difference).subs(size).toString(), QStringLiteral("7: -2"));
        // 1 shifted by 40 is 1099511627776, too big for 32 bits, so a narrowing overload would
        // show.
        QCOMPARE(vi18nd("zelvotest", "%1 of %2").subs(qint64(1) << 40).subs(quint64(3)).toString(), QStringLiteral("3: 1099511627776"));
    }

    void emptyText()
    {
        // A default-constructed string counts as empty and converts to a null or empty QString
        // without any lookup data.
        QVERIFY(VLocalizedString().isEmpty());
        QCOMPARE(VLocalizedString().toString(), QString());
        QVERIFY(!vi18nd("zelvotest", "Open").isEmpty());
        // The empty msgid is the catalogue header; it must not come back as the text.
        QCOMPARE(vi18nd("zelvotest", "").toString(), QString());
    }
};

QTEST_GUILESS_MAIN(VLocalizedStringTest)
#include "tst_vlocalizedstring.moc"
