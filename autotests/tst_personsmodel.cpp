/*
 * Drives PersonsModel with a scripted FakeDataSource on one side and the PersonManager store on
 * the other, and checks both what the rows show and the order in which the row signals come. The
 * fixture gives each test four contacts and a store without merges. Tests then change the source
 * or the store and compare the model's rows, or the text entries of a ChangeLog, with what they
 * expect. Source notices reach the model within the call, while many merge notices come back later
 * through the event loop, so merges are followed by a wait for a known number of signals. Models,
 * testers and proxies live until cleanup(), which has to delete them before it dissolves the
 * merges.
 */
#include <QAbstractItemModelTester>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "backends/abstractcontact.h"
#include "fakedatasource.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

namespace
{
QString uri(int n)
{
    return QStringLiteral("fake://") + QString::number(n);
}

// The smallest property set a contact needs here: with just a name, any other property read from
// it comes back unset.
QVariantMap named(const QString &name)
{
    return {{AbstractContact::NameProperty, name}};
}

// A source that cannot watch its contacts at all and says so with a null monitor.
class UnwatchableSource : public FakeDataSource
{
public:
    UnwatchableSource()
        : FakeDataSource(nullptr, {QStringLiteral("broken")})
    {
    }

protected:
    // The null result is what sourceWithoutMonitor is about: the model must warn, go on with the
    // other sources and count this one as failed.
    AllContactsMonitor *createAllContactsMonitor() override
    {
        return nullptr;
    }
};

// Writes every row change as text: "+person <uri>", "-person <uri>", "+contact <person> <row>",
// "-contact <person> <row>", "changed <person> [<row>]".
class ChangeLog : public QObject
{
public:
    // The log keeps a plain pointer to the model, so the model has to outlive it. Tests keep the
    // log on the stack and the model until cleanup(), and the connections end with the log because
    // it is their context object.
    explicit ChangeLog(PersonsModel *model)
        : m_model(model)
    {
        // Runs after the insertion, so the new rows can already be asked for their URI. A run of
        // several rows becomes one entry per row, which hides how the rows were grouped;
        // batchInsertsNewPersonsInRuns records the ranges separately for that reason.
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent, int first, int last) {
            for (int row = first; row <= last; ++row) {
                m_entries << (parent.isValid() ? QString(QStringLiteral("+contact ") + uriOf(parent) + QLatin1Char(' ') + QString::number(row))
                                               : QString(QStringLiteral("+person ") + uriOf(m_model->index(row, 0))));
            }
        });
        // Listens before the removal, not after it: the URI is read from the row itself, and once
        // the rows are gone there would be nothing left to ask.
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &parent, int first, int last) {
            for (int row = first; row <= last; ++row) {
                m_entries << (parent.isValid() ? QString(QStringLiteral("-contact ") + uriOf(parent) + QLatin1Char(' ') + QString::number(row))
                                               : QString(QStringLiteral("-person ") + uriOf(m_model->index(row, 0))));
            }
        });
        // Expects a change to name exactly one row. The comparison sits in a lambda, so a failure
        // marks the test as failed but leaves just the lambda, without adding an entry.
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
            QCOMPARE(from, to);
            QString entry = QStringLiteral("changed ") + uriOf(from);
            if (from.parent().isValid()) {
                entry += QLatin1Char(' ') + QString::number(from.row());
            }
            m_entries << entry;
        });
    }

    // Empties the log as it reads it, so each comparison covers just the changes since the
    // previous call.
    QStringList take()
    {
        const QStringList entries = m_entries;
        m_entries.clear();
        return entries;
    }

private:
    // Works for both levels, as a contact row gives the URI of the person it sits under.
    QString uriOf(const QModelIndex &index) const
    {
        return index.data(PersonsModel::PersonUriRole).toString();
    }

    PersonsModel *m_model;
    QStringList m_entries;
};
}

// Qt Test runs init() and cleanup() around each test and around each row of a data-driven one, so
// no test may count on what another left behind. The order of the slots here is the order in which
// they run.
class PersonsModelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void buildsFromSourceAndStore();
    void changeInPlace();
    void personNameFollowsItsContacts();
    void mergeAndUnmergeSequence();
    void mergingTwoPersonsMovesContacts();
    void lastContactLeaves();
    void duplicateAddition();
    void batchInsertsNewPersonsInRuns();
    void noticesForContactsNotShown();
    void modelInitialized_data();
    void modelInitialized();
    void withoutSourcesNeverInitialized();
    void sourceWithoutMonitor_data();
    void sourceWithoutMonitor();
    void rolesOnContactRows();
    void picture_data();
    void picture();
    void pictureFileIsDecodedOncePerVersion();
    void oversizedPictureIsNotDecoded();
    void indexesFollowManyRemovals();
    void anotherProcessMerges();
    void followsLikeAFreshModel();
    void rowValuesForScripts();
    void mergeAndUnmergeByIndexes();

private:
    // Returns a model that stays owned by m_owned; callers must not delete it.
    PersonsModel *newModel();
    /** Every person the model shows, with its contacts sorted. */
    static QMap<QString, QStringList> shownPersons(PersonsModel *model);
    // Lists the contact URIs in row order. The person must have a row: with an unknown URI the
    // index is invalid, and an invalid parent means the top level, so the loop would walk the
    // persons instead.
    QStringList contactsOf(PersonsModel *model, const QString &personUri) const;
    /** Merges through the store and waits until every bus notice of it has come back. */
    QString mergeAndWait(const QStringList &ids, int notices);
    void unmergeAndWait(const QString &personUri, int notices);

    // Holds the person database and the picture files, and goes away with the test object.
    QTemporaryDir m_dir;
    // The source the current test scripts. It is set to null wherever the plugin list is emptied,
    // so code that runs in both situations has to check it first.
    FakeDataSource *m_source = nullptr;
    // Objects to delete in cleanup(), front to back. A tester is a child of its model and must
    // stand before it; otherwise the model would delete the tester and the list would delete it a
    // second time.
    QList<QObject *> m_owned;
};

void PersonsModelTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Makes QStandardPaths answer with test locations, so that nothing looked up through it
    // touches the user's own data.
    QStandardPaths::setTestModeEnabled(true);
    // Names the database file before any test calls instance() without a path.
    // anotherProcessMerges passes the same file to its helper process, so the two names must stay
    // equal.
    PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
}

void PersonsModelTest::init()
{
    // Contacts 1 to 4 are in the source before any model exists, so a model made by newModel()
    // starts with them and logs no insertions for them.
    m_source = new FakeDataSource;
    for (int n = 1; n <= 4; ++n) {
        m_source->addFakeContact(uri(n), named(QStringLiteral("Contact ") + QString::number(n)));
    }
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});
}

void PersonsModelTest::cleanup()
{
    // The models must go before the merges are dissolved below. Some tests connected lambdas that
    // refer to their own local variables, and those are gone by now; a notice reaching a living
    // model would run such a lambda.
    qDeleteAll(m_owned);
    m_owned.clear();
    // Dissolve every merge and let its notices pass, so that the next test starts afresh.
    PersonManager *store = PersonManager::instance();
    // Maps a person to its contacts with one entry per contact. For a single person of three
    // contacts, size() is 3 while uniqueKeys() has one element: one call to unmergeContact, three
    // notices to wait for.
    const QMultiHash<QString, QString> persons = store->allPersons();
    // Has to exist before the first unmerge, since a notice may be emitted within the call itself.
    QSignalSpy removed(store, &PersonManager::contactRemovedFromPerson);
    const QStringList personUris = persons.uniqueKeys();
    for (const QString &personUri : personUris) {
        store->unmergeContact(personUri);
    }
    QTRY_COMPARE(removed.count(), persons.size());
    PersonPluginManager::setDataSourcePlugins({});
    m_source = nullptr;
}

PersonsModel *PersonsModelTest::newModel()
{
    auto *model = new PersonsModel;
    // Prepending keeps the newest objects in front: the tester added next lands before its model,
    // and a second model of the same test before the first one.
    m_owned.prepend(model);
    // Checks the model's consistency after each signal and reports a violation as a failure of the
    // running test, so even tests that look at few rows cover the rules for item models.
    m_owned.prepend(new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model));
    // A sorting proxy keeps mappings of both levels; it must stay consistent through every change.
    auto *proxy = new QSortFilterProxyModel(model);
    // The proxy is a child of the model and its tester a child of the proxy, so neither needs an
    // entry in m_owned.
    proxy->setSourceModel(model);
    // Sorting makes the proxy's row order differ from the source's, so a wrong index or a missing
    // signal in the model is more likely to show.
    proxy->sort(0);
    new QAbstractItemModelTester(proxy, QAbstractItemModelTester::FailureReportingMode::QtTest, proxy);
    return model;
}

QStringList PersonsModelTest::contactsOf(PersonsModel *model, const QString &personUri) const
{
    const QModelIndex person = model->indexForPersonUri(personUri);
    QStringList contacts;
    for (int row = 0; row < model->rowCount(person); ++row) {
        // On a contact row this role gives the contact's own record. The cast is unchecked, so the
        // records read here must be FakeContact objects; changeInPlace, which sends in a
        // FakeReadOnlyContact, does not use this helper.
        const auto record = model->index(row, 0, person).data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
        contacts << static_cast<FakeContact *>(record.data())->m_uri;
    }
    return contacts;
}

QString PersonsModelTest::mergeAndWait(const QStringList &ids, int notices)
{
    PersonManager *store = PersonManager::instance();
    // The spy is set up before the merge so that it also counts a notice emitted while
    // mergeContacts is still running.
    QSignalSpy added(store, &PersonManager::contactAddedToPerson);
    const QString personUri = store->mergeContacts(ids);
    // On failure QTRY_COMPARE executes a plain return, which does not compile in a function that
    // returns a QString. The lambda gives it a void function to leave; after a timeout the test is
    // marked as failed and the URI is still returned.
    [&] { QTRY_COMPARE(added.count(), notices); }();
    return personUri;
}

void PersonsModelTest::unmergeAndWait(const QString &personUri, int notices)
{
    PersonManager *store = PersonManager::instance();
    QSignalSpy removed(store, &PersonManager::contactRemovedFromPerson);
    // Takes a person URI here, which dissolves the whole person. The same call with a contact URI,
    // used elsewhere, takes out that one contact.
    store->unmergeContact(personUri);
    QTRY_COMPARE(removed.count(), notices);
}

void PersonsModelTest::buildsFromSourceAndStore()
{
    // Added last but sorted first, so the row order checked below cannot come from the order of
    // insertion.
    m_source->addFakeContact(QStringLiteral("fake://0"), named(QStringLiteral("Zero")));
    // The merge is made before the model exists, so the model has to read it from the store. The
    // URI no source holds counts as well, hence three notices.
    const QString person = mergeAndWait({uri(2), uri(3), QStringLiteral("fake://gone")}, 3);
    QCOMPARE(person, QStringLiteral("zelvo://1"));

    PersonsModel *model = newModel();
    // The merged person first, then the unmerged contacts by URI; a merged contact that no
    // source holds has no row.
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->index(0, 0).data(PersonsModel::PersonUriRole).toString(), person);
    QCOMPARE(contactsOf(model, person), (QStringList{uri(2), uri(3)}));
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Contact 2"));
    const QStringList expected{QStringLiteral("fake://0"), uri(1), uri(4)};
    // Five contacts are held, two of them merged, which leaves three lone ones in rows 1 to 3;
    // expected.at(row - 1) skips the merged person in row 0.
    for (int row = 1; row < 4; ++row) {
        const QModelIndex index = model->index(row, 0);
        QCOMPARE(index.data(PersonsModel::PersonUriRole).toString(), expected.at(row - 1));
        // A contact that is not merged is still a person row with one contact row below it, and
        // its person URI is the contact's own URI.
        QCOMPARE(model->rowCount(index), 1);
        QCOMPARE(model->indexForPersonUri(expected.at(row - 1)), index);
    }
    QCOMPARE(model->index(1, 0).data(PersonsModel::FormattedNameRole).toString(), QStringLiteral("Zero"));

    // The missing contact arrives later and joins its person.
    ChangeLog log(model);
    m_source->addFakeContact(QStringLiteral("fake://gone"), named(QStringLiteral("Back")));
    // The person already shows contacts in rows 0 and 1, so the late one lands in row 2. The
    // person row changes too, because what it answers is put together from its contacts.
    QCOMPARE(log.take(), (QStringList{QStringLiteral("+contact zelvo://1 2"), QStringLiteral("changed zelvo://1")}));
}

void PersonsModelTest::changeInPlace()
{
    PersonsModel *model = newModel();
    ChangeLog log(model);
    // Changes the record the source already handed out; the model has to notice through the
    // monitor and keep its rows as they are.
    QVERIFY(m_source->changeFakeContact(uri(3), AbstractContact::NameProperty, QStringLiteral("Renamed")));
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->indexForPersonUri(uri(3)).data().toString(), QStringLiteral("Renamed"));
    // The contact row is reported before the person row above it.
    QCOMPARE(log.take(), (QStringList{QStringLiteral("changed fake://3 0"), QStringLiteral("changed fake://3")}));

    // A source may also report a fresh record for a known contact.
    Q_EMIT m_source->liveMonitor()->contactChanged(uri(2), AbstractContact::Ptr(new FakeReadOnlyContact(named(QStringLiteral("Fresh")))));
    // The source's own record still says "Contact 2", so "Fresh" can only come from the record
    // carried by the signal. Both levels must have taken the new record over.
    QCOMPARE(model->indexForPersonUri(uri(2)).data().toString(), QStringLiteral("Fresh"));
    QCOMPARE(model->index(0, 0, model->indexForPersonUri(uri(2))).data().toString(), QStringLiteral("Fresh"));
}

void PersonsModelTest::personNameFollowsItsContacts()
{
    // Person rows keep their name between changes; whoever reacts to a change must already
    // read the new one.
    PersonsModel *model = newModel();
    QStringList seen;
    // Reads the name inside the signal, not afterwards: if the model refreshed its kept name after
    // emitting, the old name would be recorded here. Contact rows are left out.
    connect(model, &QAbstractItemModel::dataChanged, model, [&](const QModelIndex &index) {
        if (!index.parent().isValid()) {
            seen << index.data().toString();
        }
    });
    // Contact 1 comes first in the merge and so names the person, both now and after it is renamed
    // below.
    const QString person = mergeAndWait({uri(1), uri(2)}, 2);
    QCOMPARE(model->indexForPersonUri(person).data().toString(), QStringLiteral("Contact 1"));
    QCOMPARE(seen.takeLast(), QStringLiteral("Contact 1"));

    QVERIFY(m_source->changeFakeContact(uri(1), AbstractContact::NameProperty, QStringLiteral("First")));
    QCOMPARE(seen.takeLast(), QStringLiteral("First"));
    QCOMPARE(model->indexForPersonUri(person).data(PersonsModel::NameRole).toString(), QStringLiteral("First"));

    // The first contact goes: the second one names the person.
    m_source->removeFakeContact(uri(1));
    // The notice for the removal must already carry the name of the contact that moved up to the
    // first place.
    QCOMPARE(seen.takeLast(), QStringLiteral("Contact 2"));
    QCOMPARE(model->indexForPersonUri(person).data().toString(), QStringLiteral("Contact 2"));

    // Rows after removals and after new rows still answer with their own names.
    for (int n = 5; n < 300; ++n) {
        m_source->addFakeContact(uri(n), named(QStringLiteral("Contact ") + QString::number(n)));
    }
    // Removes the 148 odd numbers out of the 295 contacts added, so gaps appear all over the rows.
    // Left are 147 of them, contacts 3 and 4 and the merged person: 150 rows.
    for (int n = 5; n < 300; n += 2) {
        m_source->removeFakeContact(uri(n));
    }
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // The person name can be compared with the first contact's name because the first contact
        // names the person; the merged one has just contact 2 left.
        QCOMPARE(index.data().toString(), model->index(0, 0, index).data().toString());
    }
}

void PersonsModelTest::mergeAndUnmergeSequence()
{
    PersonsModel *model = newModel();
    ChangeLog log(model);

    // Each notice moves one contact. The first takes contact 1 out of its own row and creates the
    // person, the second does the same with contact 2 and adds it, so four rows become three.
    const QString person = mergeAndWait({uri(1), uri(2)}, 2);
    QCOMPARE(person, QStringLiteral("zelvo://1"));
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(contactsOf(model, person), (QStringList{uri(1), uri(2)}));
    // The new person appears with its first contact already inside, so there is a "+person" entry
    // but no "+contact" for contact 1. Contact 2 joins an existing row and therefore gives
    // "+contact" and "changed".
    QCOMPARE(log.take(),
        (QStringList{QStringLiteral("-contact fake://1 0"), QStringLiteral("-person fake://1"), QStringLiteral("+person zelvo://1"),
            QStringLiteral("-contact fake://2 0"), QStringLiteral("-person fake://2"), QStringLiteral("+contact zelvo://1 1"),
            QStringLiteral("changed zelvo://1")}));

    // The person named first is the target and keeps its URI. Its two contacts stay where they
    // are, so just contact 3 causes a notice.
    QCOMPARE(mergeAndWait({person, uri(3)}, 1), person);
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(contactsOf(model, person), (QStringList{uri(1), uri(2), uri(3)}));
    QCOMPARE(log.take(),
        (QStringList{QStringLiteral("-contact fake://3 0"), QStringLiteral("-person fake://3"), QStringLiteral("+contact zelvo://1 2"),
            QStringLiteral("changed zelvo://1")}));

    // Unmerging one contact is signalled at once, within the call.
    PersonManager::instance()->unmergeContact(uri(3));
    // No wait before this check on purpose: the model must have followed by the time
    // unmergeContact returns.
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(contactsOf(model, person), (QStringList{uri(1), uri(2)}));
    QCOMPARE(log.take(), (QStringList{QStringLiteral("-contact zelvo://1 2"), QStringLiteral("changed zelvo://1"), QStringLiteral("+person fake://3")}));

    // Dissolving the whole person needs the wait, unlike the single contact above.
    unmergeAndWait(person, 2);
    QCOMPARE(model->rowCount(), 4);
    QVERIFY(!model->indexForPersonUri(person).isValid());
    // After contact 1 leaves, contact 2 moves up to row 0, so both removals name row 0. The first
    // leaves a person that changed; the second leaves it empty, so the row goes instead of being
    // reported as changed.
    QCOMPARE(log.take(),
        (QStringList{QStringLiteral("-contact zelvo://1 0"), QStringLiteral("changed zelvo://1"), QStringLiteral("+person fake://1"),
            QStringLiteral("-contact zelvo://1 0"), QStringLiteral("-person zelvo://1"), QStringLiteral("+person fake://2")}));

    // Every row is found again by its URI, and the lookup agrees with a search of the rows.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // Asks for all hits (-1), so a second row with the same URI would make the result longer
        // and fail the comparison.
        const QModelIndexList found
            = model->match(model->index(0, 0), PersonsModel::PersonUriRole, index.data(PersonsModel::PersonUriRole), -1, Qt::MatchExactly);
        QCOMPARE(found, QModelIndexList{index});
        QCOMPARE(model->indexForPersonUri(index.data(PersonsModel::PersonUriRole).toString()), index);
    }
}

void PersonsModelTest::mergingTwoPersonsMovesContacts()
{
    PersonsModel *model = newModel();
    const QString first = mergeAndWait({uri(1), uri(2)}, 2);
    const QString second = mergeAndWait({uri(3), uri(4)}, 2);
    QCOMPARE(model->rowCount(), 2);

    // Both persons hold two contacts, but the first is the target and its contacts do not move,
    // hence two notices and not four.
    QCOMPARE(mergeAndWait({first, second}, 2), first);
    QCOMPARE(model->rowCount(), 1);
    QVERIFY(!model->indexForPersonUri(second).isValid());
    // The contacts of the dissolved person are appended after those of the target, in their old
    // order.
    QCOMPARE(contactsOf(model, first), (QStringList{uri(1), uri(2), uri(3), uri(4)}));
    QCOMPARE(model->index(0, 0).data(PersonsModel::ContactsVCardRole).value<AbstractContact::List>().size(), 4);
}

void PersonsModelTest::lastContactLeaves()
{
    PersonsModel *model = newModel();
    const QString person = mergeAndWait({uri(1), uri(2)}, 2);
    // Created after the merge, so its entries are not part of the log.
    ChangeLog log(model);
    m_source->removeFakeContact(uri(1));
    m_source->removeFakeContact(uri(2));
    // Same pattern as unmerging, but without new person rows: the contacts leave the source, not
    // the person, so there is nowhere else to show them.
    QCOMPARE(log.take(),
        (QStringList{QStringLiteral("-contact zelvo://1 0"), QStringLiteral("changed zelvo://1"), QStringLiteral("-contact zelvo://1 0"),
            QStringLiteral("-person zelvo://1")}));
    QCOMPARE(model->rowCount(), 2);

    // The merge still holds when a contact comes back.
    m_source->addFakeContact(uri(2), named(QStringLiteral("Again")));
    QCOMPARE(log.take(), QStringList{QStringLiteral("+person zelvo://1")});
    // The new person row goes to the end, after contacts 3 and 4 in rows 0 and 1.
    QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("Again"));
}

void PersonsModelTest::duplicateAddition()
{
    PersonsModel *model = newModel();
    ChangeLog log(model);
    // Must be set before the signal is emitted, and the text has to match to the letter, including
    // the double space. If the warning does not come, the test fails.
    QTest::ignoreMessage(QtWarningMsg, "Source emitted contactAdded for a contact we already know about  \"fake://2\"");
    Q_EMIT m_source->liveMonitor()->contactAdded(uri(2), m_source->fakeContacts().value(uri(2)));
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->rowCount(model->indexForPersonUri(uri(2))), 1);
    // A second addition is handled as a change of the known contact: no new row, and the same two
    // entries as in changeInPlace.
    QCOMPARE(log.take(), (QStringList{QStringLiteral("changed fake://2 0"), QStringLiteral("changed fake://2")}));
}

// Between a source's contactsBatchStarted and contactsBatchFinished, new persons are gathered
// and inserted as one run of rows; any other notice inserts what was gathered first, so every
// row change comes in the order of the notices.
void PersonsModelTest::batchInsertsNewPersonsInRuns()
{
    // zelvo://1 holds contact 1 and two contacts that no source holds yet.
    const QString merged = mergeAndWait({uri(1), QStringLiteral("fake://m2"), QStringLiteral("fake://m3")}, 3);
    // Starts with four rows: the merged person, which shows only contact 1 so far, and contacts 2,
    // 3 and 4. New persons therefore begin at row 4.
    PersonsModel *model = newModel();
    ChangeLog log(model);
    // Records the range of each insertion of persons, since the log splits a run into single rows.
    QList<QPair<int, int>> runs;
    connect(model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &parent, int first, int last) {
        if (!parent.isValid()) {
            runs.append({first, last});
        }
    });
    FakeAllContactsMonitor *monitor = m_source->liveMonitor();
    auto add = [&](const QString &id) { m_source->addFakeContact(QStringLiteral("fake://") + id, named(id)); };

    Q_EMIT monitor->contactsBatchStarted();
    add(QStringLiteral("a"));
    add(QStringLiteral("b"));
    // The two contacts are gathered but not yet inserted, so neither the row count nor the log may
    // show them.
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(log.take(), QStringList());
    // A contact of a person that has a row: the gathered rows come first.
    add(QStringLiteral("m2"));
    // m2 belongs to the merged person and cannot wait in the batch; a and b are inserted first as
    // rows 4 and 5, then m2 joins in row 1 of its person.
    QCOMPARE(log.take(),
        (QStringList{QStringLiteral("+person fake://a"), QStringLiteral("+person fake://b"), QStringLiteral("+contact ") + merged + QStringLiteral(" 1"),
            QStringLiteral("changed ") + merged}));
    add(QStringLiteral("c"));
    // A change, too.
    QVERIFY(m_source->changeFakeContact(QStringLiteral("fake://c"), AbstractContact::NameProperty, QStringLiteral("C2")));
    // c has to get its row before the change can be reported on it, so it forms a run of its own,
    // row 6.
    QCOMPARE(log.take(), (QStringList{QStringLiteral("+person fake://c"), QStringLiteral("changed fake://c 0"), QStringLiteral("changed fake://c")}));
    add(QStringLiteral("d"));
    add(QStringLiteral("e"));
    // The same contact twice in one batch is still a duplicate notice.
    add(QStringLiteral("f"));
    QTest::ignoreMessage(QtWarningMsg, "Source emitted contactAdded for a contact we already know about  \"fake://f\"");
    // f is gathered but has no row yet. The model must still recognise it as known, insert d, e
    // and f and then report a change.
    Q_EMIT monitor->contactAdded(QStringLiteral("fake://f"), m_source->fakeContacts().value(QStringLiteral("fake://f")));
    QCOMPARE(log.take(),
        (QStringList{QStringLiteral("+person fake://d"), QStringLiteral("+person fake://e"), QStringLiteral("+person fake://f"),
            QStringLiteral("changed fake://f 0"), QStringLiteral("changed fake://f")}));
    add(QStringLiteral("g"));
    Q_EMIT monitor->contactsBatchFinished();
    // The end of the batch inserts the rest, here just g.
    QCOMPARE(log.take(), QStringList{QStringLiteral("+person fake://g")});
    // One range per interruption: a and b before m2, c before its change, d to f before the
    // duplicate, g at the end of the batch. Inserting row by row would give seven ranges.
    QCOMPARE(runs, (QList<QPair<int, int>>{{4, 5}, {6, 6}, {7, 9}, {10, 10}}));
    // The names are read as the contacts come; each row shows its own, and the one that
    // changed in the batch shows the change.
    QStringList names;
    for (int row = 4; row <= 10; ++row) {
        names.append(model->index(row, 0).data(Qt::DisplayRole).toString());
    }
    // c shows "C2" although it was renamed while its row was still pending.
    QCOMPARE(names, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("C2"), QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g")}));

    // Outside a batch, one row each, at once.
    add(QStringLiteral("h"));
    QCOMPARE(log.take(), QStringList{QStringLiteral("+person fake://h")});
    // Four rows at the start and eight new persons, a to h; m2 went into the merged person and
    // adds no row at this level.
    QCOMPARE(model->rowCount(), 12);
    // m3 is part of the merge in the store but no source delivered it, so it stays out.
    QCOMPARE(contactsOf(model, merged), (QStringList{uri(1), QStringLiteral("fake://m2")}));

    // The end of the first load inserts what a batch left gathered, before modelInitialized.
    m_source = new FakeDataSource;
    // In this mode the first load ends when the test calls finishInitialFetch, so a batch can be
    // left open across that point.
    m_source->m_fetchMode = FakeDataSource::FetchMode::Manual;
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});
    PersonsModel *loading = newModel();
    // The value -1 tells a signal that never came from one that came with no rows.
    int rowsWhenInitialized = -1;
    connect(loading, &PersonsModel::modelInitialized, this, [&] { rowsWhenInitialized = loading->rowCount(); });
    Q_EMIT m_source->liveMonitor()->contactsBatchStarted();
    m_source->addFakeContact(QStringLiteral("fake://late"), named(QStringLiteral("Late")));
    QCOMPARE(loading->rowCount(), 0);
    m_source->finishInitialFetch();
    // Read inside the signal, so it proves that the gathered row was there before modelInitialized
    // was emitted.
    QCOMPARE(rowsWhenInitialized, 1);
    Q_EMIT m_source->liveMonitor()->contactsBatchFinished();
    // The batch ends after its contact was already inserted; that must not insert it a second
    // time.
    QCOMPARE(loading->rowCount(), 1);
}

void PersonsModelTest::noticesForContactsNotShown()
{
    PersonsModel *model = newModel();
    ChangeLog log(model);
    FakeAllContactsMonitor *monitor = m_source->liveMonitor();
    // A change, a removal and an unmerge for a contact without a row must pass without a trace, as
    // must the unmerge of a lone contact after them.
    Q_EMIT monitor->contactChanged(QStringLiteral("fake://none"), AbstractContact::Ptr(new FakeReadOnlyContact({})));
    Q_EMIT monitor->contactRemoved(QStringLiteral("fake://none"));
    PersonManager::instance()->unmergeContact(QStringLiteral("fake://none"));
    // A contact that is a person of its own already stays where it is.
    PersonManager::instance()->unmergeContact(uri(4));
    QCOMPARE(log.take(), QStringList());
    QCOMPARE(model->rowCount(), 4);

    // Another process merged a contact this process has not seen yet: it shows up in its
    // person once the source delivers it.
    PersonManager *store = PersonManager::instance();
    // The store's signals are emitted by hand, with no merge made through mergeContacts, so the
    // model has nothing but the notices to go by.
    Q_EMIT store->contactAddedToPerson(QStringLiteral("fake://late"), QStringLiteral("zelvo://9"));
    Q_EMIT store->contactAddedToPerson(uri(4), QStringLiteral("zelvo://9"));
    // The notice for the unknown contact creates no empty person. The row appears when contact 4,
    // which is shown, is assigned to it.
    QCOMPARE(log.take(), (QStringList{QStringLiteral("-contact fake://4 0"), QStringLiteral("-person fake://4"), QStringLiteral("+person zelvo://9")}));
    m_source->addFakeContact(QStringLiteral("fake://late"), named(QStringLiteral("Late")));
    // The late contact takes row 1 behind contact 4, although its merge notice came first: its
    // place is decided when the source delivers it.
    QCOMPARE(log.take(), (QStringList{QStringLiteral("+contact zelvo://9 1"), QStringLiteral("changed zelvo://9")}));
    // A repeated notice changes nothing.
    Q_EMIT store->contactAddedToPerson(uri(4), QStringLiteral("zelvo://9"));
    QCOMPARE(log.take(), QStringList());
    QCOMPARE(model->rowCount(), 4);
}

void PersonsModelTest::modelInitialized_data()
{
    // The mode is passed as an int, which QTest::addColumn accepts without a metatype declaration
    // for the enum; the test casts it back.
    QTest::addColumn<int>("fetchMode");
    QTest::addColumn<bool>("success");
    QTest::newRow("finished before the model") << int(FakeDataSource::FetchMode::InConstructor) << true;
    QTest::newRow("finished before the model, failed") << int(FakeDataSource::FetchMode::InConstructor) << false;
    QTest::newRow("finishes later") << int(FakeDataSource::FetchMode::Queued) << true;
    QTest::newRow("finishes later, failed") << int(FakeDataSource::FetchMode::Manual) << false;
}

void PersonsModelTest::modelInitialized()
{
    QFETCH(int, fetchMode);
    QFETCH(bool, success);
    // Works beside the source from init(), so the outcome depends on two sources, of which this
    // one is varied.
    auto *second = new FakeDataSource(nullptr, {QStringLiteral("other")});
    second->m_fetchMode = FakeDataSource::FetchMode(fetchMode);
    second->m_fetchSuccess = success;
    second->addFakeContact(QStringLiteral("other://1"), named(QStringLiteral("Other")));
    PersonPluginManager::addDataSource(QStringLiteral("other"), second);

    PersonsModel *model = newModel();
    QSignalSpy initialized(model, &PersonsModel::modelInitialized);
    // The contacts are shown at once, whether or not the first load has finished.
    QCOMPARE(model->rowCount(), 5);
    // Must hold even if both sources finished before the model was made: the signal is sent later,
    // so that a caller can still connect after constructing the model.
    QVERIFY(!model->isInitialized());
    QVERIFY(!model->property("isInitialized").toBool());
    if (FakeDataSource::FetchMode(fetchMode) == FakeDataSource::FetchMode::Manual) {
        // Lets the event loop run for a while to show that the signal does wait for the second
        // source.
        QTest::qWait(20);
        QCOMPARE(initialized.count(), 0);
        second->finishInitialFetch(success);
    }
    QTRY_COMPARE(initialized.count(), 1);
    // One failed source makes the overall result false.
    QCOMPARE(initialized.at(0).at(0).toBool(), success);
    QVERIFY(model->isInitialized());
    QTest::qWait(20);
    // The extra wait above catches a signal sent twice, for instance once per source.
    QCOMPARE(initialized.count(), 1);
}

void PersonsModelTest::withoutSourcesNeverInitialized()
{
    // With no sources there is no first load that could finish, so the model stays empty and
    // uninitialised. The wait gives a wrongly queued signal time to arrive.
    PersonPluginManager::setDataSourcePlugins({});
    m_source = nullptr;
    PersonsModel *model = newModel();
    QSignalSpy initialized(model, &PersonsModel::modelInitialized);
    QTest::qWait(50);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(initialized.count(), 0);
    QVERIFY(!model->isInitialized());
}

void PersonsModelTest::sourceWithoutMonitor_data()
{
    QTest::addColumn<bool>("alone");
    QTest::addColumn<int>("rows");
    QTest::newRow("alone") << true << 0;
    QTest::newRow("beside a working source") << false << 4;
}

void PersonsModelTest::sourceWithoutMonitor()
{
    QFETCH(bool, alone);
    QFETCH(int, rows);
    if (alone) {
        // Drops the source from init(), so that the one without a monitor is the only one left.
        PersonPluginManager::setDataSourcePlugins({});
        m_source = nullptr;
    }
    PersonPluginManager::addDataSource(QStringLiteral("broken"), new UnwatchableSource);

    // The warning is expected while newModel() builds the model, so it has to be announced before
    // that.
    QTest::ignoreMessage(QtWarningMsg, "The data source \"broken\" gave no contact monitor");
    PersonsModel *model = newModel();
    QSignalSpy initialized(model, &PersonsModel::modelInitialized);
    QCOMPARE(model->rowCount(), rows);
    // It counts as a source whose first load failed.
    QVERIFY(!model->isInitialized());
    // The failure is reported later through the event loop, as for other sources, so the caller
    // has time to connect.
    QTRY_COMPARE(initialized.count(), 1);
    QCOMPARE(initialized.at(0).at(0).toBool(), false);
    QVERIFY(model->isInitialized());
    // With a working source beside the broken one, changes must still be followed: a fifth contact
    // makes five rows out of four. When the broken source is alone, m_source is null.
    if (m_source) {
        m_source->addFakeContact(uri(5), named(QStringLiteral("Contact 5")));
        QCOMPARE(model->rowCount(), rows + 1);
    }
}

void PersonsModelTest::rolesOnContactRows()
{
    m_source->addFakeContact(uri(5),
        {{AbstractContact::NameProperty, QStringLiteral("Eve")}, {AbstractContact::PhoneNumberProperty, QStringLiteral("+44 20 7946 0000")},
            {QStringLiteral("all-groups"), QStringList{QStringLiteral("Friends")}}});
    PersonsModel *model = newModel();
    // Contact 5 is named first and therefore becomes row 0 and gives the person its name.
    const QString person = mergeAndWait({uri(5), uri(1)}, 2);
    const QModelIndex personIndex = model->indexForPersonUri(person);
    // Contacts join in the order of the merge notices.
    const QModelIndex contact = model->index(0, 0, personIndex);
    QCOMPARE(contact.data().toString(), QStringLiteral("Eve"));
    QCOMPARE(contact.data(PersonsModel::PersonUriRole).toString(), person);
    QCOMPARE(contact.data(PersonsModel::PhoneNumberRole).toString(), QStringLiteral("+44 20 7946 0000"));
    QCOMPARE(contact.data(PersonsModel::GroupsRole).toStringList(), QStringList{QStringLiteral("Friends")});
    // The list of records belongs to person rows; a contact row answers with an empty list, not
    // with itself.
    QVERIFY(contact.data(PersonsModel::ContactsVCardRole).value<AbstractContact::List>().isEmpty());
    // The contact row hands out the very record the source holds, not a merged or copied one.
    QCOMPARE(contact.data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>(), m_source->fakeContacts().value(uri(5)));
    QVERIFY(!contact.data(Qt::ToolTipRole).isValid());
    QVERIFY(!contact.data(PersonsModel::UserRole).isValid());

    // The person row answers with the merged record.
    QCOMPARE(personIndex.data().toString(), QStringLiteral("Eve"));
    QCOMPARE(personIndex.data(PersonsModel::ContactsVCardRole).value<AbstractContact::List>().size(), 2);
    // The person's groups come as a QVariantList, while the contact row above gives a QStringList.
    QCOMPARE(personIndex.data(PersonsModel::GroupsRole).toList(), QVariantList{QStringLiteral("Friends")});
    QCOMPARE(model->contactCustomProperty(personIndex, AbstractContact::PhoneNumberProperty).toString(), QStringLiteral("+44 20 7946 0000"));
    // The second contact has no phone number of its own, and the answer must not fall back to the
    // one its person has.
    QVERIFY(!model->contactCustomProperty(model->index(1, 0, personIndex), AbstractContact::PhoneNumberProperty).isValid());
    QCOMPARE(model->get(personIndex.row(), PersonsModel::PersonUriRole).toString(), person);
    // rowCount() is one past the last row, so this checks that an index out of range gives an
    // invalid value.
    QVERIFY(!model->get(model->rowCount(), PersonsModel::PersonUriRole).isValid());

    const QString source = contact.data(PersonsModel::PhotoImageProviderUri).toString();
    QVERIFY(source.startsWith(QLatin1String("image://zelvo-avatar/")));
    const QString encoded = source.mid(21).section(QLatin1Char('#'), 0, 0);
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(encoded.toLatin1())), person);
    // Reading the role twice gives two different strings, so callers must not compare or store it
    // as if it were stable.
    QVERIFY(source != contact.data(PersonsModel::PhotoImageProviderUri).toString());

    const QHash<int, QByteArray> names = model->roleNames();
    // FormattedNameRole is reached under Qt's usual name "display". GroupsRole, checked last, has
    // no name and can be read only by its number.
    QCOMPARE(names.value(PersonsModel::FormattedNameRole), QByteArray("display"));
    QCOMPARE(names.value(PersonsModel::PersonUriRole), QByteArray("personUri"));
    QCOMPARE(names.value(PersonsModel::PhotoImageProviderUri), QByteArray("photoImageProviderUri"));
    QVERIFY(!names.contains(PersonsModel::GroupsRole));
}

void PersonsModelTest::picture_data()
{
    QTest::addColumn<QVariant>("picture");
    QTest::addColumn<QSize>("expectedSize"); // invalid: the default avatar

    // Width and height differ, so swapped sides would be noticed. Qt Test calls this function
    // before init(), so it may use m_dir but not m_source.
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString file = m_dir.filePath(QStringLiteral("picture.png"));
    QVERIFY(image.save(file));

    QTest::newRow("none") << QVariant() << QSize();
    QTest::newRow("image") << QVariant(image) << QSize(7, 5);
    // The variant itself is valid here and only the image inside is null, so checking the variant
    // alone would not lead to the default avatar.
    QTest::newRow("null image") << QVariant(QImage()) << QSize();
    QTest::newRow("pixmap") << QVariant(QPixmap::fromImage(image)) << QSize(7, 5);
    QTest::newRow("local file") << QVariant(QUrl::fromLocalFile(file)) << QSize(7, 5);
    QTest::newRow("missing local file") << QVariant(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing.png")))) << QSize();
    // The URL is local and exists, but it is a directory.
    QTest::newRow("not a picture") << QVariant(QUrl::fromLocalFile(m_dir.path())) << QSize();
    // A picture that is not a local file is answered with the default avatar.
    QTest::newRow("remote") << QVariant(QUrl(QStringLiteral("https://example.invalid/a.png"))) << QSize();
}

void PersonsModelTest::picture()
{
    QFETCH(QVariant, picture);
    QFETCH(QSize, expectedSize);
    m_source->addFakeContact(uri(9), {{AbstractContact::PictureProperty, picture}});
    PersonsModel *model = newModel();
    const QVariant decoration = model->indexForPersonUri(uri(9)).data(PersonsModel::PhotoRole);
    // Even without a usable picture the role must give something to paint.
    QVERIFY(decoration.isValid());
    if (expectedSize.isValid()) {
        // The role may hold a pixmap or an image, depending on the kind of picture; both are
        // brought to QImage for the checks.
        const QImage shown = decoration.type() == QVariant::Pixmap ? decoration.value<QPixmap>().toImage() : decoration.value<QImage>();
        QCOMPARE(shown.size(), expectedSize);
        QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::red));
    } else {
        const QPixmap fallback(QStringLiteral(":/org.vantle.zelvo/pixmaps/dummy_avatar.png"));
        // Without this check a missing resource would go unnoticed: two null images compare as
        // equal.
        QVERIFY(!fallback.isNull());
        QCOMPARE(decoration.value<QPixmap>().toImage(), fallback.toImage());
    }
}

void PersonsModelTest::pictureFileIsDecodedOncePerVersion()
{
    const QString file = m_dir.filePath(QStringLiteral("changing.png"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QVERIFY(image.save(file));
    m_source->addFakeContact(uri(9), {{AbstractContact::PictureProperty, QUrl::fromLocalFile(file)}});
    PersonsModel *model = newModel();
    const QModelIndex index = model->indexForPersonUri(uri(9));
    // The cache key names the pixel data a pixmap shares. Equal keys for two reads mean the second
    // got the same pixmap and the file was not decoded again.
    const qint64 first = index.data(PersonsModel::PhotoRole).value<QPixmap>().cacheKey();
    QCOMPARE(index.data(PersonsModel::PhotoRole).value<QPixmap>().cacheKey(), first);

    QImage bigger(9, 9, QImage::Format_RGB32);
    bigger.fill(Qt::green);
    QVERIFY(bigger.save(file));
    QFile touched(file);
    QVERIFY(touched.open(QIODevice::ReadWrite));
    // Moves the file time a minute ahead, because two saves in quick succession can carry the same
    // time on a file system with coarse time stamps.
    QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    // No change was reported by the source; asking for the role is enough to get the new version
    // of the file.
    QCOMPARE(index.data(PersonsModel::PhotoRole).value<QPixmap>().size(), QSize(9, 9));
}

void PersonsModelTest::oversizedPictureIsNotDecoded()
{
    // A message handler is a plain function pointer, so its lambda cannot capture anything and
    // needs a static list to write to.
    static QStringList warnings;
    warnings.clear();
    const QString file = m_dir.filePath(QStringLiteral("wide.png"));
    // A single line of one-bit pixels: oversized by its width while the file stays tiny.
    QImage wide(5000, 1, QImage::Format_Mono);
    wide.fill(0);
    QVERIFY(wide.save(file));
    m_source->addFakeContact(uri(9), {{AbstractContact::PictureProperty, QUrl::fromLocalFile(file)}});
    PersonsModel *model = newModel();
    const QModelIndex index = model->indexForPersonUri(uri(9));
    // Installed just around the two reads, so warnings from setting up the model do not count.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtWarningMsg) {
            warnings << message;
        }
    });
    const QPixmap shown = index.data(PersonsModel::PhotoRole).value<QPixmap>();
    index.data(PersonsModel::PhotoRole); // views ask on every paint; one warning is enough
    // Put back before the comparisons, as a failing one leaves the function at once and would
    // otherwise keep the handler installed for later tests.
    qInstallMessageHandler(previous);
    QCOMPARE(shown.toImage(), QPixmap(QStringLiteral(":/org.vantle.zelvo/pixmaps/dummy_avatar.png")).toImage());
    QCOMPARE(warnings.size(), 1);
    // The warning must name the file, so that a user can find the picture in question.
    QVERIFY2(warnings.first().contains(file), qPrintable(warnings.first()));
}

void PersonsModelTest::indexesFollowManyRemovals()
{
    // Enough removals to make the model reorganise its slots, with a persistent index on a
    // contact row of a person below all of them.
    QMap<QString, QVariantMap> many;
    // 200 contacts, 1000 to 1199, named by their bare number, added to the source without notices
    // before the model is built.
    for (int n = 1000; n < 1200; ++n) {
        many.insert(uri(n), named(QString::number(n)));
    }
    m_source->addFakeContactsSilently(many);
    PersonsModel *model = newModel();
    // Neither contact is held by the source yet, so the merge gives no row. The person appears
    // when they are added, below the 204 rows already there.
    const QString person = mergeAndWait({QStringLiteral("fake://~a"), QStringLiteral("fake://~b")}, 2);
    m_source->addFakeContact(QStringLiteral("fake://~a"), named(QStringLiteral("Tilde A")));
    m_source->addFakeContact(QStringLiteral("fake://~b"), named(QStringLiteral("Tilde B")));
    // The persistent index has to be kept up to date by the model through the removals that
    // follow, although it points below a person and not at the top level.
    const QPersistentModelIndex contact = model->index(1, 0, model->indexForPersonUri(person));
    QCOMPARE(contact.data().toString(), QStringLiteral("Tilde B"));

    // The fixed seed makes the removals scattered but the same in each run.
    QRandomGenerator random(42);
    QStringList uris = many.keys();
    while (uris.size() > 20) {
        m_source->removeFakeContact(uris.takeAt(random.bounded(uris.size())));
    }
    // The four contacts from init(), the 20 that were left and the merged person make 25 rows.
    QCOMPARE(model->rowCount(), 4 + 20 + 1);
    QVERIFY(contact.isValid());
    QCOMPARE(contact.data().toString(), QStringLiteral("Tilde B"));
    QCOMPARE(contact.parent(), model->indexForPersonUri(person));
    for (const QString &left : qAsConst(uris)) {
        QCOMPARE(model->indexForPersonUri(left).data().toString(), left.mid(7));
    }
    m_source->removeFakeContact(QStringLiteral("fake://~a"));
    // The first contact left, so the index has moved from row 1 to row 0 and still means the same
    // contact.
    QCOMPARE(contact.row(), 0);
    QCOMPARE(contact.data().toString(), QStringLiteral("Tilde B"));
}

void PersonsModelTest::anotherProcessMerges()
{
    PersonsModel *model = newModel();
    // The helper is looked up beside the test executable, so both have to be built into the same
    // directory.
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/zelvo_mergehelper");
    QVERIFY(QFile::exists(helper));
    // The same file as in initTestCase(); with another one the two processes would not share any
    // merges.
    const QString database = m_dir.filePath(QStringLiteral("persondb"));
    const auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(helper, QStringList{database} + arguments);
        // Blocks for up to ten seconds without running this process's event loop, so the notices
        // are handled in the QTRY_ checks that follow. A failing check leaves just the lambda, and
        // the test goes on with its next line.
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    };

    run({QStringLiteral("merge"), uri(3), uri(1)});
    QTRY_COMPARE(model->rowCount(), 3);
    QTRY_COMPARE(contactsOf(model, QStringLiteral("zelvo://1")), (QStringList{uri(3), uri(1)}));
    // The store in this process must know the merge too, not just the model.
    QCOMPARE(PersonManager::instance()->contactsForPersonUri(QStringLiteral("zelvo://1")).size(), 2);

    run({QStringLiteral("merge"), QStringLiteral("zelvo://1"), uri(4)});
    QTRY_COMPARE(contactsOf(model, QStringLiteral("zelvo://1")), (QStringList{uri(3), uri(1), uri(4)}));
    // Contact 2 was not merged and stands beside the person.
    QCOMPARE(model->rowCount(), 2);

    run({QStringLiteral("unmerge"), QStringLiteral("zelvo://1")});
    QTRY_COMPARE(model->rowCount(), 4);
    QVERIFY(!model->indexForPersonUri(QStringLiteral("zelvo://1")).isValid());
    for (int n = 1; n <= 4; ++n) {
        QCOMPARE(model->rowCount(model->indexForPersonUri(uri(n))), 1);
    }
}

QMap<QString, QStringList> PersonsModelTest::shownPersons(PersonsModel *model)
{
    QMap<QString, QStringList> persons;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex person = model->index(row, 0);
        QStringList contacts;
        for (int child = 0; child < model->rowCount(person); ++child) {
            const auto record = model->index(child, 0, person).data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
            contacts << static_cast<FakeContact *>(record.data())->m_uri;
        }
        // Row order depends on the history of changes, so a model that followed them and a fresh
        // one may differ in it. Sorting the contacts and keying by person leaves only who belongs
        // to whom.
        contacts.sort();
        persons.insert(person.data(PersonsModel::PersonUriRole).toString(), contacts);
    }
    return persons;
}

void PersonsModelTest::followsLikeAFreshModel()
{
    // Random changes from the source and the store; afterwards the model must show what a
    // model built from scratch shows.
    PersonsModel *model = newModel();
    PersonManager *store = PersonManager::instance();
    // ZELVO_TEST_SEED replays another sequence.
    QRandomGenerator random(qEnvironmentVariableIsSet("ZELVO_TEST_SEED") ? qEnvironmentVariableIntValue("ZELVO_TEST_SEED") : 2024);
    // Needs at least one row. That holds throughout: removals are skipped below three rows, and
    // merging needs two different persons, so at least one stays.
    const auto randomPerson = [&] { return model->index(random.bounded(model->rowCount()), 0).data(PersonsModel::PersonUriRole).toString(); };
    const auto notices = [&](const QStringList &ids) {
        int count = 0;
        for (const QString &id : ids) {
            if (!id.startsWith(QLatin1String("zelvo://"))) {
                ++count;
            } else if (id != ids.first()) {
                // Counted in the store, not in the model, because a merged contact that was
                // removed from the source has no row but still causes a notice.
                count += store->contactsForPersonUri(id).size();
            }
        }
        return count;
    };
    // Contacts 1 to 4 come from init(), so new ones start at 5 and no URI is used twice.
    int next = 5;
    // Counts per kind of change how many were really made; steps that are skipped with continue do
    // not reach the counter.
    QVector<int> done(5);
    for (int step = 0; step < 120; ++step) {
        // The draws 0 and 5 both end up as kind 0, so an addition has two chances in six and each
        // other kind one.
        const int kind = random.bounded(6) % 5; // additions twice as often, so the model keeps growing
        const QString person = randomPerson();
        const QModelIndex personIndex = model->indexForPersonUri(person);
        // Takes the first contact of the drawn person as the one to remove, unmerge or rename.
        const auto record = model->index(0, 0, personIndex).data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
        const QString contact = static_cast<FakeContact *>(record.data())->m_uri;
        switch (kind) {
        case 0:
            m_source->addFakeContact(uri(next), named(QString::number(next)));
            ++next;
            break;
        case 1:
            if (model->rowCount() < 3) {
                continue;
            }
            m_source->removeFakeContact(contact);
            break;
        case 2: {
            QStringList ids{person, randomPerson()};
            if (ids.first() == ids.last()) {
                continue;
            }
            // A person first, so that a merged person is the target.
            std::sort(ids.begin(), ids.end(),
                [](const QString &a, const QString &b) { return a.startsWith(QLatin1String("zelvo://")) > b.startsWith(QLatin1String("zelvo://")); });
            // The expected number is worked out before mergeAndWait starts, while the store still
            // has the old assignment.
            QVERIFY(!mergeAndWait(ids, notices(ids)).isEmpty());
            break;
        }
        case 3:
            if (!person.startsWith(QLatin1String("zelvo://"))) {
                continue;
            }
            if (random.bounded(2)) {
                // Counts the contacts before the call for the same reason; afterwards the person
                // would have none.
                unmergeAndWait(person, store->contactsForPersonUri(person).size());
            } else {
                // Needs no wait, since taking out a single contact is signalled within the call.
                store->unmergeContact(contact);
            }
            break;
        case 4:
            m_source->changeFakeContact(contact, AbstractContact::NameProperty, QStringLiteral("changed"));
            break;
        }
        ++done[kind];
    }
    PersonsModel *fresh = newModel();
    // The fresh model reads source and store as they are now, so a notice the first model missed
    // or misread shows up as a difference.
    QCOMPARE(shownPersons(model), shownPersons(fresh));
    // Guards against a sequence that proves little: a seed under which some kind of change hardly
    // ever happened fails here.
    QVERIFY2(*std::min_element(done.cbegin(), done.cend()) >= 3, "too few changes of some kind for this seed");
}

// The moc include supplies the meta-object for a Q_OBJECT class declared in a .cpp. The tests
// defined below it run as well, because the class declaration already lists them as slots.
QTEST_MAIN(PersonsModelTest)
#include "tst_personsmodel.moc"

void PersonsModelTest::rowValuesForScripts()
{
    PersonsModel *model = newModel();
    // Contact 3 is named first, so row order and number order differ, and an answer sorted by URI
    // would be noticed.
    const QString person = mergeAndWait({uri(3), uri(1)}, 2);
    const QModelIndex personIndex = model->indexForPersonUri(person);
    QCOMPARE(personIndex.data(PersonsModel::NameRole), personIndex.data());
    QCOMPARE(personIndex.data(PersonsModel::UriRole).toString(), person);
    QCOMPARE(personIndex.data(PersonsModel::ContactsCountRole).toInt(), 2);
    // A person row has no contact URI of its own, which lets a script tell the two kinds of rows
    // apart.
    QVERIFY(!personIndex.data(PersonsModel::ContactUriRole).isValid());
    // A contact row names its own contact, which is what taking it out of its person needs.
    for (int row = 0; row < 2; ++row) {
        const QModelIndex contact = model->index(row, 0, personIndex);
        QCOMPARE(contact.data(PersonsModel::ContactUriRole).toString(), contactsOf(model, person).at(row));
        QCOMPARE(contact.data(PersonsModel::UriRole).toString(), person);
        // On a contact row the count is that of its person, so both rows answer 2.
        QCOMPARE(contact.data(PersonsModel::ContactsCountRole).toInt(), 2);
        QCOMPARE(contact.data(PersonsModel::NameRole), contact.data());
    }
    const QModelIndex lone = model->indexForPersonUri(uri(2));
    // A lone contact counts as a person with one contact, and its contact row names the same URI.
    QCOMPARE(lone.data(PersonsModel::ContactsCountRole).toInt(), 1);
    QCOMPARE(model->index(0, 0, lone).data(PersonsModel::ContactUriRole).toString(), uri(2));

    const QHash<int, QByteArray> names = model->roleNames();
    QCOMPARE(names.value(PersonsModel::NameRole), QByteArray("name"));
    QCOMPARE(names.value(PersonsModel::UriRole), QByteArray("uri"));
    QCOMPARE(names.value(PersonsModel::ContactsCountRole), QByteArray("contactsCount"));
    QCOMPARE(names.value(PersonsModel::ContactUriRole), QByteArray("contactUri"));
}

void PersonsModelTest::mergeAndUnmergeByIndexes()
{
    PersonsModel *model = newModel();
    // A URI without a row is left out; a contact URI stands for its person.
    QCOMPARE(model->indexesForUris({uri(4), QStringLiteral("fake://none"), uri(2)}),
        (QModelIndexList{model->indexForPersonUri(uri(4)), model->indexForPersonUri(uri(2))}));

    // One person, even named twice, is no merge.
    const QModelIndexList one = model->indexesForUris({uri(1), uri(1)});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Merging needs two persons")));
    QVERIFY(model->createPersonFromIndexes(one).isEmpty());
    // The refusal must happen before anything is written to the store.
    QVERIFY(PersonManager::instance()->allPersons().isEmpty());

    // Created after the refused merge and before the real one, so it counts just the three notices
    // of the latter.
    QSignalSpy added(PersonManager::instance(), &PersonManager::contactAddedToPerson);
    const QString person = model->createPersonFromIndexes(model->indexesForUris({uri(1), uri(2), uri(3)}));
    QCOMPARE(person, QStringLiteral("zelvo://1"));
    QTRY_COMPARE(added.count(), 3);
    QCOMPARE(PersonManager::instance()->contactsForPersonUri(person).size(), 3);
    QCOMPARE(model->rowCount(), 2);
    // Contact 2 no longer has a person row of its own, so its URI now leads to the person it was
    // merged into.
    QCOMPARE(model->indexesForUris({uri(2)}), QModelIndexList{model->indexForPersonUri(person)});

    // Neither the person's own URI nor a contact of another person takes anything out.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not unmerging")));
    QVERIFY(!model->unmerge(person, person));
    // Each ignoreMessage covers one message, so the second refusal needs its own.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not unmerging")));
    // Contact 4 exists and has a row, but it is not part of this person.
    QVERIFY(!model->unmerge(uri(4), person));
    QCOMPARE(PersonManager::instance()->contactsForPersonUri(person).size(), 3);

    QVERIFY(model->unmerge(uri(2), person));
    // Read straight after the call without waiting; the remaining contacts keep their order in the
    // store and in the model.
    QCOMPARE(PersonManager::instance()->contactsForPersonUri(person), (QStringList{uri(1), uri(3)}));
    QCOMPARE(contactsOf(model, person), (QStringList{uri(1), uri(3)}));
    QVERIFY(model->indexForPersonUri(uri(2)).isValid());
}
