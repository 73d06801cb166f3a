/*
 * Writes three contacts to a JSON file, names that file in an environment variable and checks the
 * model built on the plug-in's data: row order, default photo, initialisation and merging. The
 * file, the variable and the person store all have to be in place before the model is created,
 * because its rows are read right after construction. The store returned by instance() then merges
 * two contacts, and the model follows.
 */
#include <QAbstractItemModelTester>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "backends/abstractcontact.h"
#include "personmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

// The model over a data source that the registry loads as a plug-in from the build tree,
// nothing set by hand: the way an application uses it. A console application, so pictures
// come as images (pixmaps need a GUI application).
class PersonsModelPluginTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsThePluginsContacts();
};

void PersonsModelPluginTest::showsThePluginsContacts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile contacts(dir.filePath(QStringLiteral("contacts.json")));
    QVERIFY(contacts.open(QIODevice::WriteOnly));
    contacts.write(R"({"fake://b": {"name": "Bea"}, "fake://a": {"name": "Ann"}, "fake://c": {"name": "Cy"}})");
    contacts.close();
    qputenv("ZELVO_FAKE_CONTACTS", contacts.fileName().toLocal8Bit());
    PersonManager *store = PersonManager::instance(dir.filePath(QStringLiteral("persondb")));

    PersonsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy initialized(&model, &PersonsModel::modelInitialized);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("Ann"));
    QCOMPARE(model.index(2, 0).data(PersonsModel::PersonUriRole).toString(), QStringLiteral("fake://c"));
    const QVariant avatar = model.index(0, 0).data(PersonsModel::PhotoRole);
    QCOMPARE(avatar.userType(), int(QMetaType::QImage));
    QVERIFY(!avatar.value<QImage>().isNull());
    QCOMPARE(avatar.value<QImage>(), QImage(QStringLiteral(":/org.vantle.zelvo/pixmaps/dummy_avatar.png")));
    // The three rows can be read before the model counts as initialised; modelInitialized(true)
    // comes later, from the event loop, and exactly once.
    QVERIFY(!model.isInitialized());
    QTRY_COMPARE(initialized.count(), 1);
    QCOMPARE(initialized.at(0).at(0).toBool(), true);

    // Three contacts with two of them merged leave two top-level rows, Bea and the new person with
    // two contact rows. The person shows Cy, the name behind the first URI of the list, although
    // Ann's row came first.
    QCOMPARE(store->mergeContacts({QStringLiteral("fake://c"), QStringLiteral("fake://a")}), QStringLiteral("zelvo://1"));
    QTRY_COMPARE(model.rowCount(model.indexForPersonUri(QStringLiteral("zelvo://1"))), 2);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.indexForPersonUri(QStringLiteral("zelvo://1")).data().toString(), QStringLiteral("Cy"));
}

QTEST_GUILESS_MAIN(PersonsModelPluginTest)
#include "tst_personsmodelplugin.moc"
