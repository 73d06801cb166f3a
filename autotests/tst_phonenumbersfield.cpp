/*
 * Finds the phone numbers plug-in by its metadata, makes its factory once, and compares the widget
 * that the factory builds with the lines expected for each table row. A row's properties travel
 * through the shared fake data source into a PersonData, and from there into the label.
 * initTestCase has to succeed first, since it sets both the source and the factory that the other
 * cases use.
 */
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "abstractfieldwidgetfactory.h"
#include "fakedatasource.h"
#include "persondata.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "vpluginfactory.h"
#include "vpluginmetadata.h"

using namespace Zelvo;

// The phone numbers plug-in as the details view finds it: from the build tree's
// lib/plugins/zelvo/widgets. Runs with LC_ALL=de_DE.UTF-8, so national numbers are German.
class PhoneNumbersFieldTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The store gets a database path inside the temporary directory before a PersonData is
        // made.
        PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
        m_source = new FakeDataSource;
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});

        // The filter compares identifiers, so the size check below fails both when the plug-in is
        // missing and when it is found twice.
        const QVector<VPluginMetaData> plugins = VPluginMetaData::findPlugins(
            QStringLiteral("zelvo/widgets"), [](const VPluginMetaData &data) { return data.pluginId() == QLatin1String("phonenumbers"); });
        QCOMPARE(plugins.size(), 1);
        QVERIFY(plugins.first().fileName().startsWith(qEnvironmentVariable("ZELVO_BUILD_DIR")));
        QCOMPARE(plugins.first().name(), QStringLiteral("Phone numbers"));
        auto result = VPluginFactory::instantiatePlugin<AbstractFieldWidgetFactory>(plugins.first());
        QVERIFY2(result, qPrintable(result.errorText));
        // The scoped pointer takes ownership, so the factory lives until the test object goes.
        m_factory.reset(result.plugin);
    }

    void label()
    {
        QCOMPARE(m_factory->label(), QStringLiteral("Phone"));
    }

    void numbers_data()
    {
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<QStringList>("lines");

        const auto all = [](const QStringList &numbers) { return QVariantMap{{AbstractContact::AllPhoneNumbersProperty, numbers}}; };
        QTest::newRow("national and international") << all({QStringLiteral("030 1234567"), QStringLiteral("+1 650-253-0000")})
                                                    << QStringList{QStringLiteral("+49 30 1234567"), QStringLiteral("+1 650-253-0000")};
        // Both spellings come out as +49 171 5550101, the "(0)" being dropped, so one line is
        // left.
        QTest::newRow("one number written twice") << all({QStringLiteral("0171 5550101"), QStringLiteral("+49 (0)171 555-0101")})
                                                  << QStringList{QStringLiteral("+49 171 5550101")};
        QTest::newRow("text that is no number stays") << all({QStringLiteral("ask at the desk"), QStringLiteral("0176-222-3334")})
                                                      << QStringList{QStringLiteral("ask at the desk"), QStringLiteral("+49 176 2223334")};
        QTest::newRow("blank entries dropped") << all({QStringLiteral("  "), QStringLiteral("089 2010535")}) << QStringList{QStringLiteral("+49 89 2010535")};
        // Uses the single-number property instead of the list, which the helper above cannot
        // express.
        QTest::newRow("single number only") << QVariantMap{{AbstractContact::PhoneNumberProperty, QStringLiteral("030 7654321")}}
                                            << QStringList{QStringLiteral("+49 30 7654321")};
        QTest::newRow("none") << QVariantMap{{AbstractContact::NameProperty, QStringLiteral("No phone")}} << QStringList();
        QTest::newRow("empty list") << all({}) << QStringList();
    }
    void numbers()
    {
        QFETCH(QVariantMap, properties);
        QFETCH(QStringList, lines);
        // The rows share one URI, so the contact has to carry this row's properties before
        // PersonData is built.
        m_source->addFakeContact(QStringLiteral("fake://phones"), properties);
        const PersonData person(QStringLiteral("fake://phones"));

        QWidget parent;
        QWidget *widget = m_factory->createDetailsWidget(person, &parent);
        // Without numbers the factory must return null, not an empty label; the checks after this
        // need a real label.
        if (lines.isEmpty()) {
            QVERIFY(!widget);
            return;
        }
        auto *label = qobject_cast<QLabel *>(widget);
        QVERIFY(label);
        QCOMPARE(label->parentWidget(), &parent);
        QCOMPARE(label->text().split(QLatin1Char('\n')), lines);
        // A QLabel left at its default would guess the format and could render contact text as
        // markup.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

private:
    QTemporaryDir m_dir;
    FakeDataSource *m_source = nullptr;
    QScopedPointer<AbstractFieldWidgetFactory> m_factory;
};

QTEST_MAIN(PhoneNumbersFieldTest)
#include "tst_phonenumbersfield.moc"
