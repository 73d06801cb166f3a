/*
 * Drives the merge dialog through its widgets and private feed() and checks the outcome in the
 * item tree, the signals and the person store. Before each test, init() builds a fake source of
 * six contacts, a PersonsModel filled from it and a fresh dialog. Tests then either feed
 * hand-picked matches or hand over a model to be searched, tick items by name, and press buttons
 * or keys. One store file serves the whole run, so each run gives its contacts a URI prefix of its
 * own and reads back just those. Merging and searching finish in the event loop, so their results
 * are awaited with the QTRY macros.
 */
#include <QAbstractItemModelTester>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include "fakedatasource.h"
#include "keptapart.h"
#include "mergedelegate.h"
#include "mergedialog.h"
#include "mergedialog_p.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"
#include "platform/widgets/vpixmapsequencewidget.h"

using namespace Zelvo;

using Pairs = QVector<QPair<QChar, QChar>>; // matches (indexA, indexB) by the letters of their persons
using Groups = QStringList; // "group: duplicate, duplicate" by display name, in the list's order

namespace
{
// The persons a to f, each one contact, named so that sorting by name is not sorting by letter.
const QHash<QChar, QString> s_names = {
    {QLatin1Char('a'), QStringLiteral("Dora")},
    {QLatin1Char('b'), QStringLiteral("Bert")},
    {QLatin1Char('c'), QStringLiteral("Finn")},
    {QLatin1Char('d'), QStringLiteral("Anna")},
    {QLatin1Char('e'), QStringLiteral("Emil")},
    {QLatin1Char('f'), QStringLiteral("Carl")},
};
}

class MergeDialogTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Made in init() and handed to PersonPluginManager; cleanup() deletes the dialog and the model
    // but not this.
    FakeDataSource *m_source = nullptr;
    PersonsModel *m_persons = nullptr;
    MergeDialog *m_dialog = nullptr;
    QString m_prefix;
    int m_run = 0;

    QString uri(QChar letter) const
    {
        return m_prefix + letter;
    }

    // The letters must already be rows of m_persons, since a match holds indexes and not URIs;
    // init() waits for the six of s_names. The first letter of a pair becomes indexA and the
    // second indexB, which decides who heads the group.
    QList<Match> matchesOf(const Pairs &pairs) const
    {
        QList<Match> matches;
        for (const auto &pair : pairs) {
            matches.append(Match({Match::NameMatch}, QPersistentModelIndex(m_persons->indexForPersonUri(uri(pair.first))),
                QPersistentModelIndex(m_persons->indexForPersonUri(uri(pair.second)))));
        }
        return matches;
    }

    // Top-level items are the groups, named after the person heading them, and their children are
    // the duplicates.
    QStandardItemModel *tree() const
    {
        return qobject_cast<QStandardItemModel *>(list()->model());
    }
    // Found by object name, as are the failure label, the busy animation and the "Not duplicates"
    // button, so renaming one in the dialog breaks the tests that look for it.
    QListView *list() const
    {
        return m_dialog->findChild<QListView *>(QStringLiteral("duplicatesList"));
    }
    QDialogButtonBox *buttons() const
    {
        return m_dialog->findChild<QDialogButtonBox *>();
    }
    QLabel *failureText() const
    {
        return m_dialog->findChild<QLabel *>(QStringLiteral("failureText"));
    }

    // Keeps the model's order instead of sorting, so that comparing the result also checks the
    // order of groups and children. A group Dora with children Bert and Finn becomes "Dora: Bert,
    // Finn".
    static Groups groupsOf(const QStandardItemModel *model)
    {
        Groups groups;
        for (int i = 0; i < model->rowCount(); ++i) {
            const QStandardItem *group = model->item(i);
            QStringList children;
            for (int j = 0; j < group->rowCount(); ++j) {
                children.append(group->child(j)->text());
            }
            groups.append(group->text() + QStringLiteral(": ") + children.join(QStringLiteral(", ")));
        }
        return groups;
    }

    // The persons of the store holding this run's contacts, by letters.
    QStringList storedGroups() const
    {
        // Maps a person to its contacts with one entry per contact, hence uniqueKeys() to visit
        // each person once. Persons with no contact of this run end up with no letters and are
        // left out.
        const QMultiHash<QString, QString> persons = PersonManager::instance()->allPersons();
        QStringList groups;
        for (const QString &person : persons.uniqueKeys()) {
            QString letters;
            for (const QString &contact : persons.values(person)) {
                if (contact.startsWith(m_prefix)) {
                    letters += contact.mid(m_prefix.size());
                }
            }
            // A hash gives its entries in no fixed order, so both the letters and the groups are
            // sorted: contacts c, a and b of one person read "abc" each time.
            std::sort(letters.begin(), letters.end());
            if (!letters.isEmpty()) {
                groups.append(letters);
            }
        }
        groups.sort();
        return groups;
    }

    // Skips the search and enters the dialog where its results would arrive, so a test decides
    // exactly which pairs are matched.
    void feed(const Pairs &pairs)
    {
        MergeDialogPrivate::get(m_dialog)->feed(matchesOf(pairs));
    }

    // Searches children as well as groups, because a person can head one group and be a duplicate
    // in another; each item of that name gets the state. A name that isn't found fails the test,
    // but QVERIFY2 returns from this helper only and the caller runs on.
    void tick(const QString &name, Qt::CheckState state = Qt::Checked)
    {
        const QList<QStandardItem *> found = tree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        QVERIFY2(!found.isEmpty(), qPrintable(name));
        for (QStandardItem *item : found) {
            item->setCheckState(state);
        }
    }

    // Another process merged the contact into a person whose notice has not arrived yet:
    // the store then refuses any group holding it.
    void takeElsewhere(QChar letter, int person)
    {
        {
            // The inner block destroys the query and the database handle before removeDatabase(),
            // which would otherwise warn that the connection is still in use.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(m_dir.filePath(QStringLiteral("persondb")));
            QVERIFY(other.open());
            QSqlQuery insert(other);
            QVERIFY(insert.exec(QStringLiteral("INSERT INTO persons (contactID, personID) VALUES ('%1', %2)").arg(uri(letter)).arg(person)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Gives the store its file in the temporary directory; this has to come before the tests
        // call instance() without a path.
        PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
    }

    void init()
    {
        // Qt Test calls init() before each row of a data-driven test too, so two rows never share
        // contacts.
        m_prefix = QStringLiteral("fake://run%1-").arg(++m_run);
        m_source = new FakeDataSource;
        // The source and its contacts are in place before the model that shows them is
        // constructed.
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});
        for (auto it = s_names.cbegin(); it != s_names.cend(); ++it) {
            m_source->addFakeContact(uri(it.key()), {{AbstractContact::NameProperty, it.value()}});
        }
        m_persons = new PersonsModel(this);
        // The rows arrive through the event loop. Tests look persons up by URI right away, so none
        // may start before the six are there.
        QTRY_COMPARE(m_persons->rowCount(), 6);
        m_dialog = new MergeDialog;
        // Watches the tree for the whole test and turns a breach of the item model rules into a
        // test failure. As a child of the dialog it is deleted with it.
        new QAbstractItemModelTester(tree(), QAbstractItemModelTester::FailureReportingMode::QtTest, m_dialog);
    }

    void cleanup()
    {
        // The dialog goes first so that it does not outlive m_persons, which some tests hand to
        // it.
        delete m_dialog;
        delete m_persons;
    }

    void groupsAndOrder_data()
    {
        QTest::addColumn<Pairs>("pairs");
        QTest::addColumn<Groups>("expected");
        const auto p = [](char a, char b) { return qMakePair(QLatin1Char(a), QLatin1Char(b)); };
        // a Dora, b Bert, c Finn, d Anna, e Emil, f Carl
        QTest::newRow("a chain through a duplicate") << Pairs{p('a', 'b'), p('b', 'c'), p('d', 'e')}
                                                     << Groups{QStringLiteral("Anna: Emil"), QStringLiteral("Dora: Bert, Finn")};
        // Dora heads a group when c and a are matched, so she is added to Finn's group as a
        // duplicate while her own group stays. The two groups are not joined.
        QTest::newRow("a group's person as another's duplicate")
            << Pairs{p('a', 'b'), p('c', 'a')} << Groups{QStringLiteral("Dora: Bert"), QStringLiteral("Finn: Dora")};
        // Fed as Finn, Dora, Bert, Emil's duplicates come out as Bert, Dora, Finn; Carl's group,
        // fed last, comes before Emil's.
        QTest::newRow("groups and duplicates by name")
            << Pairs{p('e', 'c'), p('e', 'a'), p('e', 'b'), p('f', 'd')} << Groups{QStringLiteral("Carl: Anna"), QStringLiteral("Emil: Bert, Dora, Finn")};
        QTest::newRow("nothing") << Pairs{} << Groups{};
    }

    // In the chain row, b is already a duplicate in a's group when b and c are matched, so c joins
    // that group instead of b starting one: "Dora: Bert, Finn". The group of d and e was fed later
    // but is listed first, as Anna sorts before Dora.
    void groupsAndOrder()
    {
        QFETCH(Pairs, pairs);
        QFETCH(Groups, expected);
        feed(pairs);
        QCOMPARE(groupsOf(tree()), expected);

        for (int i = 0; i < tree()->rowCount(); ++i) {
            const QStandardItem *group = tree()->item(i);
            // Only a duplicate carries the match that explains it; the person heading the group
            // has none.
            QVERIFY(!group->data(MergeDialog::MergeReasonRole).isValid());
            // The cast gives both entries the same const type, without which the braced list has
            // no common element type. Only the first duplicate of each group is looked at.
            for (const QStandardItem *item : {group, static_cast<const QStandardItem *>(group->child(0))}) {
                QVERIFY(item->isCheckable());
                QCOMPARE(item->checkState(), Qt::Unchecked);
                QCOMPARE(item->sizeHint(), QSize(35, 35));
                QCOMPARE(item->data(VExtendableItemDelegate::ShowExtensionIndicatorRole).toBool(), true);
                QVERIFY(item->data(MergeDialog::UriRole).toString().startsWith(m_prefix));
                // The stored URI must lead back to the person whose name the item shows, since the
                // items are matched with the store through it.
                QCOMPARE(m_persons->indexForPersonUri(item->data(MergeDialog::UriRole).toString()).data().toString(), item->text());
            }
            // The match kept on a duplicate is the one that brought it in, with the duplicate
            // itself as indexB: for Bert under Dora it is the pair of a and b.
            const Match match = group->child(0)->data(MergeDialog::MergeReasonRole).value<Match>();
            QCOMPARE(match.indexB.data(PersonsModel::PersonUriRole).toString(), group->child(0)->data(MergeDialog::UriRole).toString());
        }
    }

    // Three groups are fed: Dora with Bert and Finn, Anna with Emil, and Carl with Anna. Only a
    // group whose own item is fully checked may be merged, so the store must end up with "abc" and
    // nothing of d, e or f.
    void onlyTickedGroupsMerge()
    {
        feed({{QLatin1Char('a'), QLatin1Char('b')}, {QLatin1Char('a'), QLatin1Char('c')}, {QLatin1Char('d'), QLatin1Char('e')},
            {QLatin1Char('f'), QLatin1Char('d')}});
        // Dora's group whole; of Anna's group only a duplicate; Carl's group partly.
        tick(QStringLiteral("Dora"));
        tick(QStringLiteral("Emil"));
        // findItems() without the recursive flag sees top-level items only, so this is Carl's
        // group itself.
        tree()->findItems(QStringLiteral("Carl")).first()->setCheckState(Qt::PartiallyChecked);
        QSignalSpy accepted(m_dialog, &QDialog::accepted);
        m_dialog->show();
        buttons()->button(QDialogButtonBox::Ok)->click();
        QTRY_COMPARE(accepted.count(), 1);
        QCOMPARE(storedGroups(), QStringList{QStringLiteral("abc")});
    }

    void searchWaitsForTheModel()
    {
        // A model without rows yet: the dialog says it cannot search, then searches once the model is loaded.
        auto *slow = new FakeDataSource;
        // Holds the model without rows until finishInitialFetch() is called below.
        slow->m_fetchMode = FakeDataSource::FetchMode::Manual;
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), slow}});
        // Local to the test, so it is destroyed before cleanup() deletes the dialog that was given
        // it.
        PersonsModel model;
        QTRY_VERIFY(slow->liveMonitor());
        // The expectation has to stand before the call that warns. It also works as a check,
        // because Qt Test fails the test if the message never comes.
        QTest::ignoreMessage(QtWarningMsg, "MergeDialog failed to launch the duplicates research");
        m_dialog->setPersonsModel(&model);
        QCOMPARE(tree()->rowCount(), 0);

        // "Ann Lee" and "Lee, Ann" are to be found as the same name with its parts swapped, while
        // Zoe matches nobody: one group with one duplicate.
        slow->addFakeContact(uri(QLatin1Char('x')), {{AbstractContact::NameProperty, QStringLiteral("Ann Lee")}});
        slow->addFakeContact(uri(QLatin1Char('y')), {{AbstractContact::NameProperty, QStringLiteral("Lee, Ann")}});
        slow->addFakeContact(uri(QLatin1Char('z')), {{AbstractContact::NameProperty, QStringLiteral("Zoe")}});
        slow->finishInitialFetch();
        QTRY_COMPARE(tree()->rowCount(), 1);
        QCOMPARE(tree()->item(0)->rowCount(), 1);
        QVERIFY(qobject_cast<MergeDelegate *>(list()->itemDelegate()));

        // Searched once: a second announcement or a second hand-over only warns.
        QTest::ignoreMessage(QtWarningMsg, "MergeDialog failed to launch the duplicates research");
        m_dialog->setPersonsModel(&model);
        // Lets the event loop run for a moment, so that a second search started by mistake would
        // show up in the row count.
        QTest::qWait(20);
        QCOMPARE(tree()->rowCount(), 1);
    }

    // "DORA" and "Dora" differ only in case and must still be matched. The new row is awaited
    // before the hand-over, as a model that has rows is searched without waiting for more.
    void modelWithRowsIsSearchedAtOnce()
    {
        m_source->addFakeContact(uri(QLatin1Char('g')), {{AbstractContact::NameProperty, QStringLiteral("DORA")}});
        QTRY_COMPARE(m_persons->rowCount(), 7);
        m_dialog->setPersonsModel(m_persons);
        QTRY_COMPARE(groupsOf(tree()), Groups{QStringLiteral("DORA: Dora")});
    }

    void busyWhileMerging()
    {
        feed({{QLatin1Char('a'), QLatin1Char('b')}});
        tick(QStringLiteral("Dora"));
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
        auto *busy = m_dialog->findChild<VPixmapSequenceWidget *>(QStringLiteral("busyAnimation"));
        QVERIFY(busy);
        QVERIFY(!busy->isVisible());
        QCOMPARE(busy->interval(), 100);

        QSignalSpy accepted(m_dialog, &QDialog::accepted);
        QSignalSpy rejected(m_dialog, &QDialog::rejected);
        QPushButton *ok = buttons()->button(QDialogButtonBox::Ok);
        // Nothing between this click and the wait for accepted may run the event loop, or the
        // merge could finish before the busy state is checked.
        ok->click();
        // The solver runs from the event loop: until then the dialog is busy and holds still.
        QVERIFY(busy->isVisible());
        QVERIFY(busy->isAnimating());
        QVERIFY(!list()->isEnabled());
        QVERIFY(!ok->isEnabled());
        QVERIFY(!buttons()->button(QDialogButtonBox::Cancel)->isEnabled());
        // A click on the disabled button, a direct reject() and Escape must each be ignored;
        // otherwise the dialog would close in the middle of a merge.
        ok->click();
        m_dialog->reject();
        QTest::keyClick(m_dialog, Qt::Key_Escape);
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(rejected.count(), 0);

        QTRY_COMPARE(accepted.count(), 1);
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(storedGroups(), QStringList{QStringLiteral("ab")});
    }

    // With b refused, Dora's group fails while Anna's still merges, which leaves "de" plus b alone
    // in its foreign person. With b and e refused neither group merges, and only the two foreign
    // rows remain.
    void failedGroupsAreReported_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("merged");
        QTest::newRow("one") << QStringLiteral("b") << QStringLiteral("One group of duplicates could not be merged.\nDora, Bert")
                             << QStringList{QStringLiteral("b"), QStringLiteral("de")};
        QTest::newRow("two") << QStringLiteral("be") << QStringLiteral("2 groups of duplicates could not be merged.\nDora, Bert\nAnna, Emil")
                             << QStringList{QStringLiteral("b"), QStringLiteral("e")};
    }

    void failedGroupsAreReported()
    {
        QFETCH(QString, refused);
        QFETCH(QString, text);
        QFETCH(QStringList, merged);
        feed({{QLatin1Char('a'), QLatin1Char('b')}, {QLatin1Char('d'), QLatin1Char('e')}});
        tick(QStringLiteral("Dora"));
        tick(QStringLiteral("Anna"));
        for (int i = 0; i < refused.size(); ++i) {
            // Gives each refused contact a person of its own: for "be", b goes to 900 and e to
            // 901.
            takeElsewhere(refused.at(i), 900 + i);
        }
        m_dialog->show();
        QSignalSpy accepted(m_dialog, &QDialog::accepted);
        QSignalSpy rejected(m_dialog, &QDialog::rejected);
        // One store warning is expected per refused group, followed by a single one from the
        // dialog however many groups failed.
        for (int i = 0; i < refused.size(); ++i) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^error: failing to merge contacts")));
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^MergeDialog: merging failed")));
        buttons()->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY(failureText()->isVisible());
        // The solver reports the failed groups sorted, each by URI; the dialog names their persons.
        QCOMPARE(failureText()->text(), text);
        QCOMPARE(accepted.count(), 0);
        QVERIFY(m_dialog->isVisible());
        QVERIFY(!m_dialog->findChild<VPixmapSequenceWidget *>()->isVisible());
        QCOMPARE(storedGroups(), merged);

        // After a failure there is nothing left to confirm: Ok is gone, and Close ends the dialog
        // as rejected even if other groups were merged.
        QVERIFY(!buttons()->button(QDialogButtonBox::Ok));
        QPushButton *close = buttons()->button(QDialogButtonBox::Close);
        QVERIFY(close && close->isEnabled());
        close->click();
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!m_dialog->isVisible());
    }

    // Space toggles the current group, Return in the list starts the merge and Escape closes the
    // dialog.
    void keyboard()
    {
        // Found by a real search, so the keys go through the merge delegate as in use.
        m_source->addFakeContact(uri(QLatin1Char('g')), {{AbstractContact::NameProperty, QStringLiteral("DORA")}});
        m_source->addFakeContact(uri(QLatin1Char('h')), {{AbstractContact::NameProperty, QStringLiteral("ANNA")}});
        QTRY_COMPARE(m_persons->rowCount(), 8);
        m_dialog->setPersonsModel(m_persons);
        QTRY_COMPARE(tree()->rowCount(), 2);
        QVERIFY(qobject_cast<MergeDelegate *>(list()->itemDelegate()));
        QVERIFY(!list()->accessibleName().isEmpty());
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
        m_dialog->activateWindow();
        list()->setFocus();
        // Groups are sorted by name, so Anna's group is row 0 and Dora's row 1. The comparison
        // below ignores case because either spelling may head the group.
        const QModelIndex dora = tree()->index(1, 0);
        QCOMPARE(dora.data().toString().toLower(), QStringLiteral("dora"));
        list()->setCurrentIndex(dora);
        QTest::keyClick(list(), Qt::Key_Space);
        QCOMPARE(tree()->item(1)->checkState(), Qt::Checked);
        QCOMPARE(tree()->item(0)->checkState(), Qt::Unchecked);
        QTest::keyClick(list(), Qt::Key_Space);
        QCOMPARE(tree()->item(1)->checkState(), Qt::Unchecked);
        // The third press leaves the group ticked, so that Return has something to merge.
        QTest::keyClick(list(), Qt::Key_Space);

        QSignalSpy accepted(m_dialog, &QDialog::accepted);
        QTest::keyClick(list(), Qt::Key_Return);
        QTRY_COMPARE(accepted.count(), 1);
        QCOMPARE(storedGroups(), QStringList{QStringLiteral("ag")});

        // A second dialog without a model, because the first has already been accepted. While no
        // merge is running, Escape in the list does reject.
        MergeDialog other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QSignalSpy rejected(&other, &QDialog::rejected);
        QTest::keyClick(other.findChild<QListView *>(), Qt::Key_Escape);
        QCOMPARE(rejected.count(), 1);
    }

    // Uses a plain item model instead of m_persons, since the dialog takes names and pictures from
    // the matched indexes. A string as decoration gives a warning and a null icon, while the
    // QImage of the other person becomes a real icon.
    void unknownDecorationLeavesAnEmptyIcon()
    {
        QStandardItemModel persons;
        auto *a = new QStandardItem(QStringLiteral("A"));
        a->setData(QStringLiteral("not a picture"), Qt::DecorationRole);
        auto *b = new QStandardItem(QStringLiteral("B"));
        b->setData(QImage(4, 4, QImage::Format_ARGB32), Qt::DecorationRole);
        persons.appendRow({a});
        persons.appendRow({b});
        QTest::ignoreMessage(QtWarningMsg, "unknown decoration type QString");
        MergeDialogPrivate::get(m_dialog)->feed({Match({Match::NameMatch}, persons.index(0, 0), persons.index(1, 0))});
        QVERIFY(tree()->item(0)->icon().isNull());
        QVERIFY(!tree()->item(0)->child(0)->icon().isNull());
    }

    // "Not duplicates" on a group keeps its persons apart and drops the group.
    void notDuplicates()
    {
        feed({{QLatin1Char('a'), QLatin1Char('b')}, {QLatin1Char('a'), QLatin1Char('c')}, {QLatin1Char('d'), QLatin1Char('e')}});
        m_dialog->show();
        auto *button = m_dialog->findChild<QPushButton *>(QStringLiteral("notDuplicatesButton"));
        QVERIFY(button);
        // Without a current group the button has nothing to act on.
        QVERIFY(!button->isEnabled());
        // value(0) gives null for an empty list, where first() would assert. The pointer must not
        // be used after the click, which takes the group out of the tree.
        const QStandardItem *dora = tree()->findItems(QStringLiteral("Dora")).value(0);
        QVERIFY(dora);
        list()->setCurrentIndex(dora->index());
        QVERIFY(button->isEnabled());
        button->click();
        QCOMPARE(groupsOf(tree()), Groups{QStringLiteral("Anna: Emil")});
        KeptApart *apart = KeptApart::instance();
        QVERIFY(apart->areKeptApart(uri(QLatin1Char('a')), uri(QLatin1Char('b'))));
        // b and c were never matched with each other, only each with a. The whole group is kept
        // apart pair by pair, not just the pairs that were fed.
        QVERIFY(apart->areKeptApart(uri(QLatin1Char('b')), uri(QLatin1Char('c'))));
        QVERIFY(!apart->areKeptApart(uri(QLatin1Char('d')), uri(QLatin1Char('e'))));
        QVERIFY(m_dialog->isVisible());
        // Keeping persons apart must not merge anything.
        QCOMPARE(storedGroups(), QStringList());
    }

    // Run under LANGUAGE=de by its own ctest entry.
    void germanTexts()
    {
        // Translations depend on the environment the process starts with, so an ordinary run skips
        // this test.
        if (!qEnvironmentVariable("LANGUAGE").startsWith(QLatin1String("de"))) {
            QSKIP("needs LANGUAGE=de");
        }
        QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Duplikatverwaltung"));
        bool found = false;
        for (const QLabel *label : m_dialog->findChildren<QLabel *>()) {
            found = found || label->text() == QStringLiteral("Kontakte zum Zusammenführen auswählen");
        }
        QVERIFY(found);
        QCOMPARE(list()->accessibleName(), QStringLiteral("Gruppen von Duplikaten"));
        QCOMPARE(m_dialog->findChild<QPushButton *>(QStringLiteral("notDuplicatesButton"))->text(), QStringLiteral("Keine Duplikate"));

        feed({{QLatin1Char('a'), QLatin1Char('b')}, {QLatin1Char('d'), QLatin1Char('e')}});
        tick(QStringLiteral("Dora"));
        tick(QStringLiteral("Anna"));
        // The numbers differ from the 900 and 901 of the failure test, whose rows are still in the
        // same store file.
        takeElsewhere(QLatin1Char('b'), 950);
        takeElsewhere(QLatin1Char('e'), 951);
        m_dialog->show();
        // Each ignoreMessage() covers a single message, so the two refused groups need two of
        // them.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^error: failing to merge contacts")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^error: failing to merge contacts")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^MergeDialog: merging failed")));
        buttons()->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY(failureText()->isVisible());
        // Only the heading is compared, as the names of the persons follow it.
        QVERIFY2(failureText()->text().startsWith(QStringLiteral("2 Gruppen von Duplikaten konnten nicht zusammengeführt werden.")),
            qPrintable(failureText()->text()));
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(MergeDialogTest)

#include "tst_mergedialog.moc"
