#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "corefieldsplugin_p.h"
#include "emaildetailswidget_p.h"
#include "fakedatasource.h"
#include "persondata.h"
#include "personmanager.h"
#include "personpluginmanager.h"

using namespace Zelvo;

// The two factories built into the widgets library, asked directly.
class FieldWidgetFactoriesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The path is passed before any PersonData is built, so the persons are looked up in a
        // store inside the temporary directory.
        PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
        m_source = new FakeDataSource;
        m_source->addFakeContact(QStringLiteral("fake://1"),
            {{AbstractContact::NameProperty, QStringLiteral("Ida")},
             {AbstractContact::EmailProperty, QStringLiteral("ida@example.org")},
             {AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("b@example.org"), QStringLiteral("a@example.org"), QStringLiteral("c@example.org")}},
             {QStringLiteral("nickname"), QString()},
             {QStringLiteral("age"), 42}});
        // This contact has a name but no address, which gives emailFields() a person for whom the
        // factory must return null.
        m_source->addFakeContact(QStringLiteral("fake://2"), {{AbstractContact::NameProperty, QStringLiteral("No Mail")}});
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});
    }

    void coreFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text"); // null: no widget
        QTest::newRow("name") << QStringLiteral("name") << QStringLiteral("Ida");
        // The source holds the age as an int; the label must show it converted to text.
        QTest::newRow("number as text") << QStringLiteral("age") << QStringLiteral("42");
        // E-mail addresses are the e-mail factory's business, whatever the person holds.
        QTest::newRow("email") << QStringLiteral("email") << QString();
        QTest::newRow("missing key") << QStringLiteral("birthday") << QString();
        QTest::newRow("empty value") << QStringLiteral("nickname") << QString();
        QTest::newRow("list of several values") << QStringLiteral("all-email") << QString();
    }
    void coreFields()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        const CoreFieldsPlugin factory(field);
        QCOMPARE(factory.label(), field);
        QCOMPARE(factory.sortWeight(), 1);
        QVERIFY(!factory.parent());

        const PersonData person(QStringLiteral("fake://1"));
        QWidget parent;
        QWidget *widget = factory.createDetailsWidget(person, &parent);
        // Null marks "no widget" here, and QString() is null while a literal is not, so the rows
        // ending in QString() leave through this branch.
        if (text.isNull()) {
            QVERIFY(!widget);
            return;
        }
        auto *label = qobject_cast<QLabel *>(widget);
        QVERIFY(label);
        QCOMPARE(label->parentWidget(), &parent);
        QCOMPARE(label->text(), text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void emailFields()
    {
        const EmailFieldsPlugin factory;
        QCOMPARE(factory.label(), QStringLiteral("E-mail"));
        QCOMPARE(factory.sortWeight(), 50);

        const PersonData person(QStringLiteral("fake://1"));
        QWidget parent;
        QWidget *container = factory.createDetailsWidget(person, &parent);
        QVERIFY(container);
        QCOMPARE(container->parentWidget(), &parent);
        auto *layout = qobject_cast<QVBoxLayout *>(container->layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QStringList shown;
        // Walks the layout in display order. An item that is not a label gives a null cast and
        // fails the check.
        for (int i = 0; i < layout->count(); ++i) {
            auto *label = qobject_cast<QLabel *>(layout->itemAt(i)->widget());
            QVERIFY(label);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            shown.append(label->text());
        }
        // Compares the order too, as neither list is sorted first. The count of 3 on the next line
        // rules out two lists that agree because both are empty.
        QCOMPARE(shown, person.allEmails());
        QCOMPARE(shown.size(), 3);

        const PersonData without(QStringLiteral("fake://2"));
        QVERIFY(!factory.createDetailsWidget(without, &parent));
    }

private:
    QTemporaryDir m_dir;
    FakeDataSource *m_source = nullptr;
};

// The tests create QWidgets, which need a QApplication, so the GUI-less main would not do.
QTEST_MAIN(FieldWidgetFactoriesTest)
#include "tst_fieldwidgetfactories.moc"
