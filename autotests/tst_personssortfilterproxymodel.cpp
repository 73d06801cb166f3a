/*
 * Checks a filtering and sorting proxy over a contact model, mostly by giving a plain
 * QSortFilterProxyModel the same settings and comparing the source row behind each proxy row.
 * init() builds a new source, model, proxy and model tester for every test and table row, while
 * the person store opened in initTestCase() is shared, so a merge has to be undone or allowed for.
 * Changes go into the source and reach the proxy through the model. Background sorts need a
 * running event loop; their tests wait until sortColumn() turns from -1 to 0.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "fakedatasource.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"
#include "personssortfilterproxymodel.h"

using namespace Zelvo;

namespace
{
const QString phone = QStringLiteral("phoneNumber");
const QString presence = QStringLiteral("presence");
const QString nick = QStringLiteral("nick");

// Whether every row says it has children exactly when it has some.
bool childrenAgree(const QAbstractItemModel &model)
{
    // hasChildren() and rowCount() are separate questions to the model and could drift apart, so
    // both are asked for each person. Contact rows are the lowest level and must not claim
    // children. The warning names the row, since the caller's QVERIFY only sees false.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex person = model.index(row, 0);
        if (model.hasChildren(person) != (model.rowCount(person) > 0)) {
            qWarning("row %d: hasChildren() %d, %d rows", row, model.hasChildren(person), model.rowCount(person));
            return false;
        }
        for (int child = 0; child < model.rowCount(person); ++child) {
            if (model.hasChildren(model.index(child, 0, person))) {
                qWarning("a contact row of row %d has children", row);
                return false;
            }
        }
    }
    return true;
}

// The source row of every top-level row, in the proxy's order.
QVector<int> sourceRows(const QSortFilterProxyModel &proxy)
{
    // Source row numbers tell tied names apart, which the names cannot: source rows Bob, Ann, Ann
    // sorted ascending must give 1, 2, 0, and 2, 1, 0 would show a sort that is not stable. Two
    // proxies over one model have the same top-level rows in the same order exactly when these
    // lists are equal.
    QVector<int> rows;
    for (int row = 0; row < proxy.rowCount(); ++row) {
        rows.append(proxy.mapToSource(proxy.index(row, 0)).row());
    }
    return rows;
}

QStringList rowNames(const QAbstractItemModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) {
        names.append(model.index(row, 0).data(Qt::DisplayRole).toString());
    }
    return names;
}
}

class PersonsSortFilterProxyModelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void filters_data();
    void filters();
    void everyCallRefilters();
    void followsSourceChanges();
    void sorts();
    void sortsAsTheBaseClass_data();
    void sortsAsTheBaseClass();
    void sortsManyTiesAsTheBaseClass_data();
    void sortsManyTiesAsTheBaseClass();
    void sortsInBackgroundThroughChanges_data();
    void sortsInBackgroundThroughChanges();
    void sortsInBackgroundOnceLoaded();
    void sortsManyInBackgroundAsTheBaseClass_data();
    void sortsManyInBackgroundAsTheBaseClass();
    void sortsWhileLoading_data();
    void sortsWhileLoading();
    void scriptInterface();
    void otherSourceModel();
    void rowsAsTheBaseClassUnannounced_data();
    void rowsAsTheBaseClassUnannounced();
    void filterPattern_data();
    void filterPattern();

private:
    // Holds the database of the person store, so it has to last as long as the test object and not
    // just one test.
    QTemporaryDir m_dir;
    // Created by init() and handed to the plug-in manager; cleanup() leaves it alone. Some tests
    // put another source in its place, and then only models built afterwards are meant to show
    // that one.
    FakeDataSource *m_source = nullptr;
    PersonsModel *m_model = nullptr;
    PersonsSortFilterProxyModel *m_proxy = nullptr;
    // Checks the proxy's signals and indexes at each change it announces. A test that blocks those
    // signals deletes the tester first and sets this to null.
    QAbstractItemModelTester *m_tester = nullptr;
};

void PersonsSortFilterProxyModelTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The first call fixes the path of the database. Tests later call instance() without a path,
    // so this has to run before any of them and before a model is built.
    PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
}

void PersonsSortFilterProxyModelTest::init()
{
    // A new source for each test and table row keeps renames and removals from leaking into the
    // next one. The contacts go in first, then the source is registered, and only then is the
    // model created, so all four rows are there at once.
    m_source = new FakeDataSource;
    const QString email = AbstractContact::EmailProperty;
    const QString name = AbstractContact::NameProperty;
    // The filter tables rely on who carries what: all four have an e-mail address, Bob and Cid a
    // phone number, Dee alone a presence. The nick is empty for Ann, null for Bob and absent for
    // the other two.
    m_source->addFakeContact(
        QStringLiteral("fake://1"), {{name, QStringLiteral("Ann")}, {email, QStringLiteral("ann@example.org")}, {nick, QLatin1String("")}});
    m_source->addFakeContact(QStringLiteral("fake://2"),
        {{name, QStringLiteral("Bob")}, {email, QStringLiteral("bob@example.org")}, {phone, QStringLiteral("+1 555 0102")}, {nick, QString()}});
    m_source->addFakeContact(
        QStringLiteral("fake://3"), {{name, QStringLiteral("Cid")}, {email, QStringLiteral("cid@example.org")}, {phone, QStringLiteral("+1 555 0103")}});
    m_source->addFakeContact(
        QStringLiteral("fake://4"), {{name, QStringLiteral("Dee")}, {email, QStringLiteral("dee@example.org")}, {presence, QStringLiteral("online")}});
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});

    m_model = new PersonsModel;
    m_proxy = new PersonsSortFilterProxyModel;
    m_proxy->setSourceModel(m_model);
    m_tester = new QAbstractItemModelTester(m_proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(m_model->rowCount(), 4);
}

void PersonsSortFilterProxyModelTest::cleanup()
{
    // Watchers go before what they watch: the tester refers to the proxy, and the proxy to the
    // model. The tester may already be null, which delete accepts.
    delete m_tester;
    delete m_proxy;
    delete m_model;
}

void PersonsSortFilterProxyModelTest::filters_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("shown");

    // Several keys are alternatives: a row needs only one of them, so phone or presence shows Bob,
    // Cid and Dee. With no keys, nothing is asked of a row.
    const QStringList all{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cid"), QStringLiteral("Dee")};
    QTest::newRow("no keys") << QString() << QStringList() << all;
    QTest::newRow("phone") << QString() << QStringList{phone} << QStringList{QStringLiteral("Bob"), QStringLiteral("Cid")};
    QTest::newRow("phone or presence") << QString() << QStringList{phone, presence}
                                       << QStringList{QStringLiteral("Bob"), QStringLiteral("Cid"), QStringLiteral("Dee")};
    QTest::newRow("key nobody has") << QString() << QStringList{QStringLiteral("fax")} << QStringList();
    QTest::newRow("key everybody has") << QString() << QStringList{AbstractContact::EmailProperty} << all;
    QTest::newRow("duplicate key") << QString() << QStringList{phone, phone} << QStringList{QStringLiteral("Bob"), QStringLiteral("Cid")};
    // An empty string is a value; a null string is not.
    QTest::newRow("empty versus null string") << QString() << QStringList{nick} << QStringList{QStringLiteral("Ann")};
    QTest::newRow("pattern alone") << QStringLiteral("^[AD]") << QStringList() << QStringList{QStringLiteral("Ann"), QStringLiteral("Dee")};
    // Pattern and keys must both hold. The pattern leaves Ann and Dee, the keys leave Bob, Cid and
    // Dee, and only Dee is in both.
    QTest::newRow("pattern and keys") << QStringLiteral("^[AD]") << QStringList{phone, presence} << QStringList{QStringLiteral("Dee")};
    // Here each condition alone accepts something, the pattern Bob and the key Dee, but no row
    // meets both.
    QTest::newRow("pattern rejects a carrier") << QStringLiteral("^B") << QStringList{presence} << QStringList();
}

void PersonsSortFilterProxyModelTest::filters()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, shown);

    m_proxy->setFilterRegularExpression(pattern);
    m_proxy->setRequiredProperties(keys);
    // The list comes back just as it was set, with its order and its duplicates, even though a
    // repeated key does not change which rows are shown.
    QCOMPARE(m_proxy->requiredProperties(), keys);
    QCOMPARE(rowNames(*m_proxy), shown);
    QVERIFY(childrenAgree(*m_proxy));

    // Taking the list away again shows whatever the base filter accepts.
    m_proxy->setRequiredProperties({});
    m_proxy->setFilterRegularExpression(QString());
    QCOMPARE(m_proxy->rowCount(), 4);
    QVERIFY(childrenAgree(*m_proxy));
}

void PersonsSortFilterProxyModelTest::everyCallRefilters()
{
    m_proxy->setRequiredProperties({presence});
    QCOMPARE(rowNames(*m_proxy), QStringList{QStringLiteral("Dee")});

    // Changed in place and not reported: only a new filtering run can see it.
    auto *ann = static_cast<FakeContact *>(m_source->fakeContacts().value(QStringLiteral("fake://1")).data());
    // Writing into the contact's own map bypasses changeFakeContact(), so no signal tells the
    // model or the proxy. The count stays at 1 although Ann now has a presence.
    ann->m_properties.insert(presence, QStringLiteral("away"));
    QCOMPARE(m_proxy->rowCount(), 1);

    QSignalSpy layoutSpy(m_proxy, &QAbstractItemModel::layoutChanged);
    // The list equals the one already set, and still it must not be skipped: this call is how a
    // user has the rows filtered again after such a silent change. It announces one layoutChanged,
    // not one per row.
    m_proxy->setRequiredProperties({presence});
    QCOMPARE(rowNames(*m_proxy), (QStringList{QStringLiteral("Ann"), QStringLiteral("Dee")}));
    QCOMPARE(layoutSpy.count(), 1);
}

void PersonsSortFilterProxyModelTest::followsSourceChanges()
{
    m_proxy->setRequiredProperties({phone});
    QCOMPARE(m_proxy->rowCount(), 2);

    // The test never asks for a new filtering run here; the source's signals alone must move rows
    // in and out. Bob and Cid make 2, Ann's new number makes 3, Eve makes 4 while Fay has no
    // number and stays out, and removing Bob leaves 3.
    m_source->changeFakeContact(QStringLiteral("fake://1"), phone, QStringLiteral("+1 555 0101"));
    QCOMPARE(m_proxy->rowCount(), 3);

    m_source->addFakeContact(QStringLiteral("fake://5"), {{AbstractContact::NameProperty, QStringLiteral("Eve")}, {phone, QStringLiteral("+1 555 0105")}});
    m_source->addFakeContact(QStringLiteral("fake://6"), {{AbstractContact::NameProperty, QStringLiteral("Fay")}});
    QCOMPARE(m_proxy->rowCount(), 4);

    m_source->removeFakeContact(QStringLiteral("fake://2"));
    QCOMPARE(rowNames(*m_proxy), (QStringList{QStringLiteral("Ann"), QStringLiteral("Cid"), QStringLiteral("Eve")}));
}

void PersonsSortFilterProxyModelTest::sorts()
{
    // The new contact is appended to the model although its URI sorts before the others, and an
    // unsorted proxy keeps the source order. The names already stand in ascending order, so it is
    // the descending sort below that moves rows.
    m_source->addFakeContact(QStringLiteral("fake://0"), {{AbstractContact::NameProperty, QStringLiteral("Zoe")}});
    QCOMPARE(rowNames(*m_proxy).last(), QStringLiteral("Zoe"));

    m_proxy->sort(0);
    QCOMPARE(m_proxy->sortOrder(), Qt::AscendingOrder);
    QCOMPARE(
        rowNames(*m_proxy), (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cid"), QStringLiteral("Dee"), QStringLiteral("Zoe")}));

    m_proxy->sort(0, Qt::DescendingOrder);
    QCOMPARE(
        rowNames(*m_proxy), (QStringList{QStringLiteral("Zoe"), QStringLiteral("Dee"), QStringLiteral("Cid"), QStringLiteral("Bob"), QStringLiteral("Ann")}));
}

void PersonsSortFilterProxyModelTest::sortsAsTheBaseClass_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<Qt::CaseSensitivity>("caseSensitivity");
    QTest::addColumn<bool>("localeAware");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<bool>("inBackground");

    // Two ways of sorting, two directions and five comparisons make 20 table rows. The background
    // rows must end in the same order as the direct ones, since both are held against the same
    // base class result.
    for (const bool inBackground : {false, true}) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            const char *direction = order == Qt::AscendingOrder ? "ascending" : "descending";
            const char *how = inBackground ? ", in the background" : "";
            QTest::addRow("case-sensitive, %s%s", direction, how) << int(Qt::DisplayRole) << Qt::CaseSensitive << false << order << inBackground;
            QTest::addRow("case-insensitive, %s%s", direction, how) << int(Qt::DisplayRole) << Qt::CaseInsensitive << false << order << inBackground;
            QTest::addRow("locale-aware, %s%s", direction, how) << int(Qt::DisplayRole) << Qt::CaseInsensitive << true << order << inBackground;
            QTest::addRow("name role, %s%s", direction, how) << int(PersonsModel::NameRole) << Qt::CaseInsensitive << false << order << inBackground;
            QTest::addRow("by person URI, %s%s", direction, how) << int(PersonsModel::PersonUriRole) << Qt::CaseSensitive << false << order << inBackground;
        }
    }
}

void PersonsSortFilterProxyModelTest::sortsAsTheBaseClass()
{
    // Names that the collations order differently, equal ones (the sort is stable), a name
    // that is no string and a person without a name, a merged person and its contact rows.
    const QStringList names{QStringLiteral("émile"), QStringLiteral("Emile"), QStringLiteral("zoë"), QStringLiteral("Zoe"), QStringLiteral("ann"),
        QStringLiteral("Ann"), QStringLiteral("Ann"), QStringLiteral("Ärger"), QStringLiteral("Øre"), QStringLiteral("10"), QStringLiteral("9")};
    for (int i = 0; i < names.size(); ++i) {
        m_source->addFakeContact(QStringLiteral("fake://n%1").arg(i), {{AbstractContact::NameProperty, names.at(i)}});
    }
    // The number 42 is stored as an integer, not as text, and the next contact has no name
    // property at all, so the proxy has to order values that are not plain strings just as the
    // base class does.
    m_source->addFakeContact(QStringLiteral("fake://number"), {{AbstractContact::NameProperty, 42}});
    m_source->addFakeContact(QStringLiteral("fake://nameless"), {{AbstractContact::EmailProperty, QStringLiteral("x@example.org")}});
    PersonManager *store = PersonManager::instance();
    if (store->allPersons().isEmpty()) { // the store outlives each row of the table
        // The merge is made once, in the first table row; in later ones the store already knows
        // the person and the three contacts join it as they are added. The spy is set up before
        // the merge, and all three signals are awaited so that the model has settled before rows
        // are counted: 4 + 11 + 2 contacts are 17, and three of them sharing one row leaves 15.
        QSignalSpy added(store, &PersonManager::contactAddedToPerson);
        store->mergeContacts({QStringLiteral("fake://n3"), QStringLiteral("fake://n1"), QStringLiteral("fake://n7")});
        QTRY_COMPARE(added.count(), 3);
    }
    QCOMPARE(m_model->rowCount(), 4 + names.size()); // two more contacts, three in one person

    QFETCH(int, role);
    QFETCH(Qt::CaseSensitivity, caseSensitivity);
    QFETCH(bool, localeAware);
    QFETCH(Qt::SortOrder, order);
    QFETCH(bool, inBackground);
    // The reference: a plain proxy on the same source model. From here on each setting is given to
    // both proxies, and a step that reached only one of them would make the comparison
    // meaningless.
    QSortFilterProxyModel base;
    QAbstractItemModelTester baseTester(&base, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(m_proxy), &base}) {
        proxy->setSortRole(role);
        proxy->setSortCaseSensitivity(caseSensitivity);
        proxy->setSortLocaleAware(localeAware);
        proxy->setSourceModel(m_model);
    }
    base.sort(0, order);
    if (inBackground) {
        m_proxy->sortInBackground(0, order);
        // sortInBackground() returns before the rows are sorted. The sort column stays at -1 until
        // the sort is applied, so its change to 0 marks the moment at which the order may be
        // compared.
        QTRY_COMPARE(m_proxy->sortColumn(), 0);
    } else {
        m_proxy->sort(0, order);
    }
    // Returns a bool and leaves the QVERIFY to the caller, because a failing QVERIFY returns
    // without a value and would only leave the lambda. The argument names the step in the warning,
    // as the same comparison runs after many of them.
    const auto sameOrder = [&](const char *after) {
        if (m_proxy->rowCount() != base.rowCount()) {
            qWarning("%s: %d rows, the base class has %d", after, m_proxy->rowCount(), base.rowCount());
            return false;
        }
        // An invalid index and an index that belongs to another model are both answered with the
        // flags of the invalid index. The second case matters to a proxy that answers flags() from
        // its own row data: it must check whose index it was given.
        if (m_proxy->flags(QModelIndex()) != base.flags(QModelIndex()) || m_proxy->flags(base.index(0, 0)) != base.flags(QModelIndex())) {
            qWarning("%s: flags of an index that is not one of the proxy's rows", after);
            return false;
        }
        for (int row = 0; row < base.rowCount(); ++row) {
            const QModelIndex ours = m_proxy->index(row, 0);
            const QModelIndex theirs = base.index(row, 0);
            // Indexes of two different proxies are never equal, so both are mapped to the common
            // source model first. That also catches two rows of equal name that have changed
            // places.
            if (m_proxy->mapToSource(ours) != base.mapToSource(theirs) || m_proxy->rowCount(ours) != base.rowCount(theirs)
                || m_proxy->hasChildren(ours) != base.hasChildren(theirs) || m_proxy->flags(ours) != base.flags(theirs)) {
                qWarning("%s: row %d is %s, the base class has %s", after, row, qPrintable(ours.data().toString()), qPrintable(theirs.data().toString()));
                return false;
            }
            // The contacts under a person are filtered and sorted as well, so the merged person's
            // rows are compared one level down, in order.
            for (int child = 0; child < base.rowCount(theirs); ++child) {
                if (m_proxy->mapToSource(m_proxy->index(child, 0, ours)) != base.mapToSource(base.index(child, 0, theirs))
                    || m_proxy->flags(m_proxy->index(child, 0, ours)) != base.flags(base.index(child, 0, theirs))) {
                    qWarning("%s: the contacts of row %d differ", after, row);
                    return false;
                }
            }
        }
        return true;
    };
    QVERIFY(sameOrder("sorting"));

    // A full sort ranks the names once; the changes that follow are taken in by comparing the
    // names themselves, and a sort after them ranks again.
    m_source->changeFakeContact(QStringLiteral("fake://n4"), AbstractContact::NameProperty, QStringLiteral("ZOE"));
    QVERIFY(sameOrder("a rename"));
    // The first new name ties with the Ann rows when case is ignored and must find its place among
    // them; the second belongs before them. Both arrive at the end of the source model, so each
    // has to be sorted in.
    m_source->addFakeContact(QStringLiteral("fake://later"), {{AbstractContact::NameProperty, QStringLiteral("ann")}});
    m_source->addFakeContact(QStringLiteral("fake://first"), {{AbstractContact::NameProperty, QStringLiteral("Aaron")}});
    QVERIFY(sameOrder("two insertions"));
    m_source->removeFakeContact(QStringLiteral("fake://n0"));
    QVERIFY(sameOrder("a removal"));
    for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(m_proxy), &base}) {
        // Changing the setting must reorder the rows by itself, without a call to sort(). An order
        // worked out under the old case rule cannot be reused here.
        proxy->setSortCaseSensitivity(caseSensitivity == Qt::CaseSensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
    }
    QVERIFY(sameOrder("another case sensitivity"));
    for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(m_proxy), &base}) {
        // With a stable sort, descending is not ascending read backwards: the two equal names Ann
        // keep their source order in both directions, so simply reversing the finished rows would
        // fail here.
        proxy->sort(0, order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    QVERIFY(sameOrder("the other order"));
    for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(m_proxy), &base}) {
        proxy->invalidate();
    }
    QVERIFY(sameOrder("invalidating"));
    // Filters that keep some contacts of the merged person and not others, or not its own row.
    for (const QString &pattern : {QStringLiteral("^[EZ]"), QStringLiteral("rg"), QStringLiteral("o")}) {
        // For example, \"^[EZ]\" matches the merged contacts Zoe and Emile but not Ärger, while
        // \"rg\" matches Ärger alone.
        for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(m_proxy), &base}) {
            proxy->setFilterRegularExpression(pattern);
        }
        QVERIFY(sameOrder(qPrintable(pattern)));
    }
    for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(m_proxy), &base}) {
        proxy->setFilterWildcard(QStringLiteral("*rg*")); // the older kind of expression
    }
    QVERIFY(sameOrder("a wildcard"));
    // Person rows have no contact URI, contact rows do: the persons stay, without their contacts.
    for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(m_proxy), &base}) {
        // Between the two calls the old wildcard is applied to the new role; only the state after
        // both is compared. A missing contact URI reads as an empty string, which \"^$\" matches,
        // so person rows pass and contact rows with a URI do not.
        proxy->setFilterRole(PersonsModel::ContactUriRole);
        proxy->setFilterRegularExpression(QStringLiteral("^$"));
    }
    QVERIFY(sameOrder("persons without their contacts"));
    for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(m_proxy), &base}) {
        proxy->setFilterRegExp(QRegExp(QStringLiteral("^$")));
    }
    QVERIFY(sameOrder("persons without their contacts, the older kind"));
    for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(m_proxy), &base}) {
        // The filter role is still the contact URI. An empty pattern accepts rows whatever the
        // role holds, so the contacts come back under their persons.
        proxy->setFilterRegularExpression(QString());
    }
    QVERIFY(sameOrder("no filter again"));
}

void PersonsSortFilterProxyModelTest::sortsManyTiesAsTheBaseClass_data()
{
    QTest::addColumn<Qt::CaseSensitivity>("caseSensitivity");
    QTest::addColumn<bool>("localeAware");
    QTest::newRow("case-sensitive") << Qt::CaseSensitive << false;
    QTest::newRow("case-insensitive") << Qt::CaseInsensitive << false;
    QTest::newRow("locale-aware") << Qt::CaseInsensitive << true;
}

void PersonsSortFilterProxyModelTest::sortsManyTiesAsTheBaseClass()
{
    // Few names in many spellings, so that most comparisons after the first full pass are
    // between ranks, and most of those between equal ones: a stable sort keeps such rows in
    // their source order, whichever way they are compared.
    QFETCH(Qt::CaseSensitivity, caseSensitivity);
    QFETCH(bool, localeAware);
    const QStringList spellings{QStringLiteral("Ann"), QStringLiteral("ann"), QStringLiteral("ANN"), QStringLiteral("Émile"), QStringLiteral("emile"),
        QStringLiteral("Émile"), QStringLiteral("Zoë"), QStringLiteral("zoe"), QStringLiteral("Ärger"), QStringLiteral("arger"), QStringLiteral("10"),
        QStringLiteral("9")};
    QMap<QString, QVariantMap> contacts;
    for (int i = 0; i < 600; ++i) {
        // The twelve spellings are spread so that equal names lie far apart in the source: contact
        // 0 gets entry 0, contact 1 entry 7, contact 2 entry 14 % 12 = 2, and i / 13 shifts the
        // pattern every 13 contacts. Each spelling comes up about 50 times. The zero-padded number
        // gives URIs of equal length, such as t005.
        contacts.insert(
            QStringLiteral("fake://t%1").arg(i, 3, 10, QLatin1Char('0')), {{AbstractContact::NameProperty, spellings.at((i * 7 + i / 13) % spellings.size())}});
    }
    m_source->addFakeContactsSilently(contacts);
    // Built after the contacts were added, so it finds them all at once: the 600 from above and
    // the 4 from init().
    PersonsModel model;
    QCOMPARE(model.rowCount(), 604);

    PersonsSortFilterProxyModel ours;
    QSortFilterProxyModel base;
    QAbstractItemModelTester ourTester(&ours, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(&ours), &base}) {
        proxy->setSortCaseSensitivity(caseSensitivity);
        proxy->setSortLocaleAware(localeAware);
        proxy->setSourceModel(&model);
    }
    // The third pass starts from descending rows. Ties must return to source order even so, which
    // fails if a sort starts from the previous order instead of the source rows.
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder, Qt::AscendingOrder}) {
        ours.sort(0, order);
        base.sort(0, order);
        QCOMPARE(sourceRows(ours), sourceRows(base));
    }
    // Setting the same model again keeps it followed before the base class takes changes in.
    ours.setSourceModel(&model);
    // Both contacts had the name 9: 5 * 7 = 35 and 300 * 7 + 23 = 2123 both leave 11 when divided
    // by 12. They leave a group of ties for different places, and no sort() call follows, so
    // dynamic sorting has to move them.
    m_source->changeFakeContact(QStringLiteral("fake://t005"), AbstractContact::NameProperty, QStringLiteral("AAA"));
    m_source->changeFakeContact(QStringLiteral("fake://t300"), AbstractContact::NameProperty, QStringLiteral("zzz"));
    QCOMPARE(sourceRows(ours), sourceRows(base));
}

void PersonsSortFilterProxyModelTest::sortsInBackgroundThroughChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("whileRanking");
    for (const bool whileRanking : {false, true}) {
        const char *when = whileRanking ? "while ranking" : "before reading";
        for (const char *change : {"rename", "append", "removal", "merge", "sort", "case"}) {
            QTest::addRow("%s, %s", change, when) << QString::fromLatin1(change) << whileRanking;
        }
    }
}

void PersonsSortFilterProxyModelTest::sortsInBackgroundThroughChanges()
{
    // Whatever the model does between the request and the sort, the rows end in the base
    // class's order: renamed rows are compared by their new names, new rows are sorted in,
    // rows that moved are read again.
    QFETCH(QString, change);
    QFETCH(bool, whileRanking);
    const QStringList spellings{QStringLiteral("Ann"), QStringLiteral("ann"), QStringLiteral("Émile"), QStringLiteral("Zoë"), QStringLiteral("zoe"),
        QStringLiteral("Ärger"), QStringLiteral("10"), QStringLiteral("9"), QStringLiteral("Bob"), QStringLiteral("bob")};
    QMap<QString, QVariantMap> contacts;
    for (int i = 0; i < 500; ++i) {
        // The same kind of spread over ten spellings: contact 10 gets (30 + 1) % 10 = 1, the name
        // ann, which the rename case below changes to AAA.
        contacts.insert(
            QStringLiteral("fake://b%1").arg(i, 3, 10, QLatin1Char('0')), {{AbstractContact::NameProperty, spellings.at((i * 3 + i / 7) % spellings.size())}});
    }
    m_source->addFakeContactsSilently(contacts);
    PersonsModel model;
    QCOMPARE(model.rowCount(), 504);

    PersonsSortFilterProxyModel ours;
    QSortFilterProxyModel base;
    QAbstractItemModelTester ourTester(&ours, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(&ours), &base}) {
        proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
        proxy->setSourceModel(&model);
    }
    base.sort(0);
    ours.sortInBackground(0);
    // The request only registers here. Nothing has been sorted yet, so the changes below really
    // fall between the request and its result.
    QCOMPARE(ours.sortColumn(), -1);
    // Without this turn of the event loop, the change arrives before a single name has been read;
    // with it, the names already read can be out of date when their ranks come back.
    if (whileRanking) {
        QCoreApplication::processEvents(); // the names are read; the thread ranks them
    }
    Qt::SortOrder order = Qt::AscendingOrder;
    if (change == QLatin1String("rename")) {
        // One contact comes from the 500 added here and one from init(), and their new names send
        // them towards opposite ends of the letters.
        m_source->changeFakeContact(QStringLiteral("fake://b010"), AbstractContact::NameProperty, QStringLiteral("AAA"));
        m_source->changeFakeContact(QStringLiteral("fake://2"), AbstractContact::NameProperty, QStringLiteral("zzz"));
    } else if (change == QLatin1String("append")) {
        m_source->addFakeContact(QStringLiteral("fake://new1"), {{AbstractContact::NameProperty, QStringLiteral("Aaron")}});
        m_source->addFakeContact(QStringLiteral("fake://new2"), {{AbstractContact::NameProperty, QStringLiteral("ann")}});
    } else if (change == QLatin1String("removal")) {
        // A removal moves up all rows behind it, so names or ranks kept by row number would then
        // belong to other contacts.
        m_source->removeFakeContact(QStringLiteral("fake://b000"));
        m_source->removeFakeContact(QStringLiteral("fake://3"));
    } else if (change == QLatin1String("merge")) {
        PersonManager *store = PersonManager::instance();
        QSignalSpy added(store, &PersonManager::contactAddedToPerson);
        store->mergeContacts({QStringLiteral("fake://b020"), QStringLiteral("fake://b021")});
        // Waiting for both contacts runs the event loop, so the background sort may go on, or even
        // finish, while the merge is still reaching the model. The final order has to be right
        // either way.
        QTRY_COMPARE(added.count(), 2);
    } else if (change == QLatin1String("sort")) {
        // A direct sort replaces the pending request. It asks for the opposite direction so that a
        // late ascending result would show in the sort order as well as in the rows.
        order = Qt::DescendingOrder;
        ours.sort(0, order);
        base.sort(0, order);
    } else if (change == QLatin1String("case")) {
        // The setting changes while the sort is still pending, so the result must follow the new
        // case rule and not the one in force when the sort was requested.
        ours.setSortCaseSensitivity(Qt::CaseSensitive);
        base.setSortCaseSensitivity(Qt::CaseSensitive);
    }
    QTRY_COMPARE(ours.sortColumn(), 0);
    // After a direct sort the column is 0 at once and the wait above ends immediately. This pause
    // gives a leftover result the time to arrive and spoil the order, if it still could.
    QTest::qWait(20); // a dropped request stays dropped
    QCOMPARE(ours.sortOrder(), order);
    QCOMPARE(sourceRows(ours), sourceRows(base));
    QVERIFY(childrenAgree(ours));
    if (change == QLatin1String("merge")) {
        // The store outlives the test. Left merged, the two contacts would already be one person
        // when the next table row adds them, and its row count of 504 would not hold.
        PersonManager::instance()->unmergeContact(QStringLiteral("fake://b020"));
        PersonManager::instance()->unmergeContact(QStringLiteral("fake://b021"));
    }
}

void PersonsSortFilterProxyModelTest::sortsInBackgroundOnceLoaded()
{
    // Asked for while the source still loads: the rows stay in their order while they come
    // (and change), and are sorted once the model is initialised, as the base class sorts them.
    auto *source = new FakeDataSource;
    // In this mode the load ends only when finishInitialFetch() is called, so the test decides how
    // long the model stays uninitialised. The mode is set before a model is built on the source.
    source->m_fetchMode = FakeDataSource::FetchMode::Manual;
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
    PersonsModel model;
    QVERIFY(!model.isInitialized());
    PersonsSortFilterProxyModel ours;
    QAbstractItemModelTester ourTester(&ours, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ours.setSourceModel(&model);
    ours.sortInBackground(0);
    const QStringList names{QStringLiteral("Zoe"), QStringLiteral("bob"), QStringLiteral("Ann"), QStringLiteral("Émile"), QStringLiteral("ann")};
    for (int round = 0; round < 40; ++round) {
        source->addFakeContact(QStringLiteral("fake://l%1").arg(round), {{AbstractContact::NameProperty, names.at(round % names.size())}});
        // Every tenth contact lets the event loop run for a moment, so that a sort started too
        // early would have its chance to show. Forty rows are too few to be sorted during the
        // load, unlike the thousands in sortsWhileLoading().
        if (round % 10 == 9) {
            QTest::qWait(5);
        }
    }
    // Contact 3 held Émile and becomes Aaron, the lowest name, so the last check of the test
    // proves that the sort read the new name. Removing contact 0 also shifts the row numbers
    // before any sort.
    source->changeFakeContact(QStringLiteral("fake://l3"), AbstractContact::NameProperty, QStringLiteral("Aaron"));
    source->removeFakeContact(QStringLiteral("fake://l0"));
    QTest::qWait(20);
    QCOMPARE(ours.sortColumn(), -1);
    QCOMPARE(ours.mapToSource(ours.index(0, 0)).row(), 0); // still in the order they came

    source->finishInitialFetch();
    QVERIFY(model.isInitialized());
    // The model is initialised at once, but the sort still runs in the background and has to be
    // awaited.
    QTRY_COMPARE(ours.sortColumn(), 0);
    QSortFilterProxyModel base;
    base.setSourceModel(&model);
    base.sort(0);
    QCOMPARE(sourceRows(ours), sourceRows(base));
    QCOMPARE(ours.index(0, 0).data().toString(), QStringLiteral("Aaron"));
}

void PersonsSortFilterProxyModelTest::sortsManyInBackgroundAsTheBaseClass_data()
{
    QTest::addColumn<Qt::CaseSensitivity>("caseSensitivity");
    QTest::addColumn<bool>("localeAware");
    QTest::newRow("case-sensitive") << Qt::CaseSensitive << false;
    QTest::newRow("locale-aware") << Qt::CaseInsensitive << true;
}

void PersonsSortFilterProxyModelTest::sortsManyInBackgroundAsTheBaseClass()
{
    // Enough names to be ranked in parts on several threads and merged; many of them tie.
    // Names shorter and longer than the few units compared first, some the start of others,
    // and units that order differently as code points (a surrogate pair before U+FF21) or as
    // bytes (U+0100).
    QFETCH(Qt::CaseSensitivity, caseSensitivity);
    QFETCH(bool, localeAware);
    // The entry that begins with a zero unit makes sure names are compared by their full length
    // and not up to a terminator.
    const QStringList syllables{QStringLiteral("an"), QStringLiteral("Ém"), QStringLiteral("zo"), QStringLiteral("ÄR"), QStringLiteral("o"),
        QStringLiteral("Ø"), QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("ß"), QStringLiteral("ë"), QStringLiteral("\U0001F600a"),
        QString(QChar(0xFF21)), QString(QChar(0x0100)), QString(QChar(0)) + QLatin1Char('n'), QStringLiteral("a")};
    const int count = syllables.size();
    QMap<QString, QVariantMap> contacts;
    for (int i = 0; i < 24000; ++i) {
        // Fifteen syllables in three places give at most 3375 different names, so 24000 contacts
        // share each name about seven times or more. Contact 33, for example, takes entries 33 %
        // 15 = 3, 33 / 15 = 2 and 231 / 225 = 1, which gives ÄRzoÉm.
        const QString name = syllables.at(i % count) + syllables.at((i / count) % count) + syllables.at((i * 7 / (count * count)) % count);
        contacts.insert(QStringLiteral("fake://m%1").arg(i, 5, 10, QLatin1Char('0')), {{AbstractContact::NameProperty, name}});
    }
    m_source->addFakeContactsSilently(contacts);
    PersonsModel model;
    QCOMPARE(model.rowCount(), 24004);
    PersonsSortFilterProxyModel ours;
    QSortFilterProxyModel base;
    for (QSortFilterProxyModel *proxy : {static_cast<QSortFilterProxyModel *>(&ours), &base}) {
        proxy->setSortCaseSensitivity(caseSensitivity);
        proxy->setSortLocaleAware(localeAware);
        proxy->setSourceModel(&model);
    }
    base.sort(0);
    ours.sortInBackground(0);
    // The usual limit of five seconds is raised to twenty for this many rows.
    QTRY_COMPARE_WITH_TIMEOUT(ours.sortColumn(), 0, 20000);
    QCOMPARE(sourceRows(ours), sourceRows(base));
}

void PersonsSortFilterProxyModelTest::sortsWhileLoading_data()
{
    QTest::addColumn<QString>("change");
    for (const char *change : {"none", "filter", "required", "sort", "not dynamic", "model deleted"}) {
        QTest::newRow(change) << QString::fromLatin1(change);
    }
}

void PersonsSortFilterProxyModelTest::sortsWhileLoading()
{
    // Thousands of rows while the source loads: the rows come so far are sorted now and then,
    // with dynamic sorting off in between (rows that come go at the end, in the order they
    // came); once the load ends every row is where the base class puts it and dynamic sorting
    // is on again. A filter or a sort asked for meanwhile ends that at once.
    QFETCH(QString, change);
    auto *source = new FakeDataSource;
    source->m_fetchMode = FakeDataSource::FetchMode::Manual;
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
    // Held by pointer so that one case can delete the model while the proxy still uses it. In the
    // other cases the order of declaration counts: the tester goes first, then the proxy, then the
    // model.
    auto model = std::make_unique<PersonsModel>();
    PersonsSortFilterProxyModel ours;
    ours.setSourceModel(model.get());
    // Looks at every row at every change: made once most rows are in, before the first sort.
    std::unique_ptr<QAbstractItemModelTester> ourTester;
    if (change == QLatin1String("not dynamic")) {
        // Here the user has switched dynamic sorting off. The proxy also switches it off for its
        // own purposes during a load, and must not turn the user's choice back on at the end.
        ours.setDynamicSortFilter(false);
    }
    ours.sortInBackground(0);
    const QStringList syllables{QStringLiteral("an"), QStringLiteral("Bo"), QStringLiteral("é"), QStringLiteral("zo"), QStringLiteral("Ki"),
        QStringLiteral("ra"), QStringLiteral("Ül"), QStringLiteral("me")};
    int added = 0;
    const auto add = [&](int count) {
        // In one run of rows, as a source that loads gives them (and so that the model tester
        // looks at every row once per run, not once per row).
        Q_EMIT source->liveMonitor()->contactsBatchStarted();
        for (int i = 0; i < count; ++i, ++added) {
            // The counter runs on across calls, so URIs never repeat and a name can be traced:
            // contact 5 takes syllables 35 % 8 = 3, 0 and 0 and the number 5, which gives zoanan5.
            // Every third contact, starting with 0, has a phone number; the required case counts
            // on that.
            const QString name = syllables.at(added * 7 % 8) + syllables.at(added / 8 % 8) + syllables.at(added / 64 % 8) + QString::number(added % 13);
            QVariantMap properties{{AbstractContact::NameProperty, name}};
            if (added % 3 == 0) {
                properties.insert(phone, QStringLiteral("+1 555 %1").arg(added));
            }
            source->addFakeContact(QStringLiteral("fake://w%1").arg(added, 5, 10, QLatin1Char('0')), properties);
        }
        Q_EMIT source->liveMonitor()->contactsBatchFinished();
    };
    for (int round = 0; round < 4; ++round) {
        if (round == 3) {
            ourTester = std::make_unique<QAbstractItemModelTester>(&ours, QAbstractItemModelTester::FailureReportingMode::QtTest);
        }
        add(1100);
        if (round == 3) {
            // Renamed after its name was read, before the rows are ranked: that sort puts it
            // at the end, and only the sort at the end of the load compares it by its name.
            source->changeFakeContact(QStringLiteral("fake://w00005"), AbstractContact::NameProperty, QStringLiteral("Aaron"));
        }
        QTest::qWait(5);
    }
    QSortFilterProxyModel base;
    base.setSourceModel(model.get());
    Qt::SortOrder order = Qt::AscendingOrder;
    if (change == QLatin1String("not dynamic")) {
        // No sorts meanwhile: they would stop filtering changed rows.
        QTest::qWait(50);
        QCOMPARE(ours.sortColumn(), -1);
    } else {
        // A sorted column together with dynamic sorting switched off is the state that exists only
        // during a load, after a first sort of the rows so far. It proves that the sort did not
        // simply wait for the end.
        QTRY_VERIFY_WITH_TIMEOUT(ours.sortColumn() == 0 && !ours.dynamicSortFilter(), 10000);
        QTest::qWait(50); // a sort of the rows that came while the last one was ranked, if any
        if (change == QLatin1String("sort")) {
            // Right after a sort during the load: the order it gave the renamed row is not used.
            order = Qt::DescendingOrder;
            ours.sort(0, order);
            // Checked without waiting: a direct sort ends the special state before it returns, and
            // the rows must already match the base class.
            QVERIFY(ours.dynamicSortFilter());
            base.sort(0, order);
            QCOMPARE(sourceRows(ours), sourceRows(base));
        } else {
            const int before = ours.rowCount();
            // With 4400 rows in place, the new ones must be proxy rows 4400 to 4402 and lead to
            // the source rows of the same numbers. The rename to a very low name must not move
            // anything before them yet.
            add(3);
            source->changeFakeContact(QStringLiteral("fake://w00000"), AbstractContact::NameProperty, QStringLiteral("Aaron"));
            QCOMPARE(ours.rowCount(), before + 3);
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(ours.mapToSource(ours.index(before + i, 0)).row(), before + i);
            }
        }
    }
    if (change == QLatin1String("model deleted")) {
        // The proxy must drop its rows and restore dynamic sorting when its source model
        // disappears, also with a sort possibly under way. There is no load left to finish, so the
        // case ends here.
        model.reset();
        QCOMPARE(ours.rowCount(), 0);
        QVERIFY(ours.dynamicSortFilter());
        return;
    }
    if (change == QLatin1String("filter")) {
        // Names that begin alike, which sorted rows hold together: the rows go in few runs.
        ours.setFilterRegularExpression(QStringLiteral("^an"));
        base.setFilterRegularExpression(QStringLiteral("^an"));
        // Here the return to dynamic sorting may take a turn of the event loop, so it is awaited;
        // for the required properties below it must have happened by the time the call returns.
        QTRY_VERIFY(ours.dynamicSortFilter());
    } else if (change == QLatin1String("required")) {
        ours.setRequiredProperties({phone});
        QVERIFY(ours.dynamicSortFilter());
    }
    // Changes once dynamic sorting is on again are filtered and sorted in.
    source->changeFakeContact(QStringLiteral("fake://w00001"), AbstractContact::NameProperty, QStringLiteral("Kim"));
    source->changeFakeContact(QStringLiteral("fake://w00003"), AbstractContact::NameProperty, QStringLiteral("Bob"));
    add(20);
    source->finishInitialFetch();
    // The load is over only when the rows are sorted and dynamic sorting is back to what the user
    // had: off in the case that switched it off, on in the others.
    QTRY_VERIFY_WITH_TIMEOUT(ours.sortColumn() == 0 && ours.dynamicSortFilter() == (change != QLatin1String("not dynamic")), 10000);
    QTest::qWait(20); // nothing more comes
    // The reference is sorted only now, in one go over the finished rows, so it carries no trace
    // of the changes made on the way.
    base.sort(0, order);
    if (change == QLatin1String("required")) {
        // The base class knows no required properties, so this case is checked directly. Contacts
        // 0, 3, 6 and so on have a number: with 4400 + 3 + 20 = 4423 added, that is 4425 / 3 =
        // 1475 rows.
        QCOMPARE(ours.rowCount(), (added + 2) / 3);
        for (int row = 0; row < ours.rowCount(); ++row) {
            const AbstractContact::Ptr contact = ours.index(row, 0).data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
            QVERIFY(!contact->customProperty(phone).isNull());
            // Plain string comparison matches the proxy's default, case-sensitive and not
            // locale-aware; equal neighbours are allowed.
            QVERIFY(row == 0 || ours.index(row - 1, 0).data().toString() <= ours.index(row, 0).data().toString());
        }
    } else {
        QCOMPARE(sourceRows(ours), sourceRows(base));
    }
    QVERIFY(childrenAgree(ours));
}

void PersonsSortFilterProxyModelTest::scriptInterface()
{
    // What a QML document reaches: the property by name and sort with one or two arguments.
    QVERIFY(m_proxy->setProperty("requiredProperties", QStringList{presence}));
    QCOMPARE(m_proxy->rowCount(), 1);
    QCOMPARE(m_proxy->property("requiredProperties").toStringList(), QStringList{presence});
    QVERIFY(m_proxy->setProperty("requiredProperties", QStringList()));

    QVERIFY(QMetaObject::invokeMethod(m_proxy, "sort", Q_ARG(int, 0), Q_ARG(Qt::SortOrder, Qt::DescendingOrder)));
    QCOMPARE(rowNames(*m_proxy).first(), QStringLiteral("Dee"));
    // The call by name with a single argument works only if the method is invokable and its order
    // has a default. It must also turn the descending order of the previous call back to
    // ascending.
    QVERIFY(QMetaObject::invokeMethod(m_proxy, "sort", Q_ARG(int, 0)));
    QCOMPARE(m_proxy->sortOrder(), Qt::AscendingOrder);
    QCOMPARE(rowNames(*m_proxy).first(), QStringLiteral("Ann"));
}

void PersonsSortFilterProxyModelTest::otherSourceModel()
{
    QStringListModel plain({QStringLiteral("one"), QStringLiteral("two")});
    PersonsSortFilterProxyModel proxy;
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The keys are set before there is a source model, and must be applied once one is set. A
    // string list has no contacts to offer, so no row can carry the key and all are hidden;
    // without keys both strings show.
    proxy.setRequiredProperties({phone});
    proxy.setSourceModel(&plain);
    QCOMPARE(proxy.rowCount(), 0);
    proxy.setRequiredProperties({});
    QCOMPARE(proxy.rowCount(), 2);
}

void PersonsSortFilterProxyModelTest::rowsAsTheBaseClassUnannounced_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a contact removed") << QStringLiteral("remove");
    QTest::newRow("a contact added") << QStringLiteral("add");
    QTest::newRow("invalidated") << QStringLiteral("invalidate");
    QTest::newRow("the other order") << QStringLiteral("order");
    QTest::newRow("filtered again") << QStringLiteral("filter");
    QTest::newRow("filtered, the first row kept") << QStringLiteral("narrow");
}

void PersonsSortFilterProxyModelTest::rowsAsTheBaseClassUnannounced()
{
    // With the proxy's signals blocked, a change goes unannounced (the tester would see an
    // unannounced change); the indexes of its rows still lead where the base class's do.
    delete m_tester;
    // cleanup() deletes this pointer again, so it must be null by then.
    m_tester = nullptr;
    QSortFilterProxyModel base;
    base.setSourceModel(m_model);
    base.sort(0);
    m_proxy->sort(0);
    // Reading a row makes the proxy build its mapping before the signals are blocked, so that the
    // changes below alter rows already in use.
    QCOMPARE(m_proxy->index(0, 0).data().toString(), QStringLiteral("Ann"));

    QFETCH(QString, change);
    // Blocking stops only what the proxy itself emits. It still receives the model's signals and
    // updates its rows, so anything it keeps about them cannot depend on its own signals. The
    // first two changes reach the unblocked base proxy through the model as well; the others are
    // made on it by hand where they alter the result.
    m_proxy->blockSignals(true);
    if (change == QLatin1String("remove")) {
        m_source->removeFakeContact(QStringLiteral("fake://1"));
    } else if (change == QLatin1String("add")) {
        m_source->addFakeContact(QStringLiteral("fake://0"), {{AbstractContact::NameProperty, QStringLiteral("Abe")}});
    } else if (change == QLatin1String("invalidate")) {
        m_proxy->invalidate();
        base.invalidate();
    } else if (change == QLatin1String("order")) {
        m_proxy->sort(0, Qt::DescendingOrder);
        base.sort(0, Qt::DescendingOrder);
    } else if (change == QLatin1String("narrow")) {
        m_proxy->setFilterFixedString(QStringLiteral("n")); // Ann's row stays first, the others go
        base.setFilterFixedString(QStringLiteral("n"));
    } else {
        m_proxy->invalidate(); // a new mapping, then one of the same rows
        // The filter first leaves only Dee and then all four again. As the end state equals the
        // start, the base proxy needs no matching calls.
        m_proxy->setFilterFixedString(QStringLiteral("e"));
        m_proxy->setFilterFixedString(QString());
    }
    m_proxy->blockSignals(false);

    QCOMPARE(m_proxy->rowCount(), base.rowCount());
    for (int row = 0; row < base.rowCount(); ++row) {
        const QModelIndex ours = m_proxy->index(row, 0);
        QCOMPARE(m_proxy->mapToSource(ours), base.mapToSource(base.index(row, 0)));
        QCOMPARE(m_proxy->hasChildren(ours), base.hasChildren(base.index(row, 0)));
        QCOMPARE(m_proxy->parent(ours), QModelIndex());
    }
    // One row past the end and a second column must give invalid indexes, even if the proxy still
    // remembers more rows from before the change.
    QVERIFY(!m_proxy->index(base.rowCount(), 0).isValid());
    QVERIFY(!m_proxy->index(0, 1).isValid());
}

QTEST_MAIN(PersonsSortFilterProxyModelTest)

#include "tst_personssortfilterproxymodel.moc"

void PersonsSortFilterProxyModelTest::filterPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<Qt::CaseSensitivity>("sensitivity");
    QTest::addColumn<QStringList>("shown");

    const QStringList all{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cid"), QStringLiteral("Dee")};
    QTest::newRow("empty") << QString() << Qt::CaseInsensitive << all;
    QTest::newRow("expression") << QStringLiteral("^(a|d)") << Qt::CaseInsensitive << QStringList{QStringLiteral("Ann"), QStringLiteral("Dee")};
    QTest::newRow("case sensitive") << QStringLiteral("^(a|d)") << Qt::CaseSensitive << QStringList();
    // A pattern that is not a valid expression is searched for as plain text. No name contains a
    // bracket of this kind, so nothing is shown, whereas \"o[\" below finds Bo[b.
    QTest::newRow("invalid, matched literally") << QStringLiteral("(") << Qt::CaseInsensitive << QStringList();
    QTest::newRow("invalid with a literal match") << QStringLiteral("o[") << Qt::CaseInsensitive << QStringList{QStringLiteral("Bo[b")};
}

void PersonsSortFilterProxyModelTest::filterPattern()
{
    QFETCH(QString, pattern);
    QFETCH(Qt::CaseSensitivity, sensitivity);
    QFETCH(QStringList, shown);
    m_source->changeFakeContact(QStringLiteral("fake://2"), AbstractContact::NameProperty, QStringLiteral("Bo[b"));
    // The table lists the names from init(), but Bob has just been renamed. Four expected names
    // mean the full list, where he is the second entry.
    if (shown.size() == 4) {
        shown[1] = QStringLiteral("Bo[b");
    }

    QSignalSpy changed(m_proxy, &PersonsSortFilterProxyModel::filterPatternChanged);
    // Set in either order, as a QML document may set its properties.
    m_proxy->setFilterCaseSensitivity(sensitivity);
    QVERIFY(m_proxy->setProperty("filterPattern", pattern));
    QCOMPARE(m_proxy->filterPattern(), pattern);
    // The pattern starts out empty, so setting an empty one is no change and emits nothing; any
    // other value is announced once.
    QCOMPARE(changed.count(), pattern.isEmpty() ? 0 : 1);
    QCOMPARE(rowNames(*m_proxy), shown);

    // Both settings go back to a known state and are then made in the opposite order. The case
    // rule now changes while a pattern is in place, so it has to be applied to that pattern,
    // including one that is matched literally.
    m_proxy->setFilterPattern(QString());
    m_proxy->setFilterCaseSensitivity(Qt::CaseSensitive);
    m_proxy->setFilterPattern(pattern);
    m_proxy->setFilterCaseSensitivity(sensitivity);
    QCOMPARE(rowNames(*m_proxy), shown);

    m_proxy->setFilterPattern(QString());
    QCOMPARE(m_proxy->rowCount(), 4);
}
