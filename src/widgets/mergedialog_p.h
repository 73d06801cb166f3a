#ifndef ZELVO_MERGEDIALOG_P_H
#define ZELVO_MERGEDIALOG_P_H

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>

#include "match.h"
#include "mergedialog.h"
#include "zelvowidgets_export.h"

class QDialogButtonBox;
class QLabel;
class QListView;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class MergeDelegate;
class VPixmapSequenceWidget;

namespace Zelvo
{
class DuplicatesFinder;
class PersonsModel;

// Exported for the tests and the benchmark, which fill the tree from matches they made.
class ZELVOWIDGETS_EXPORT MergeDialogPrivate
{
public:
    static MergeDialogPrivate *get(MergeDialog *dialog)
    {
        return dialog->d_func();
    }

    /** Groups @p matches and fills the tree with them, replacing what it held. */
    void feed(const QList<Match> &matches);
    /** A new item for the group's person (@p isParent) or the duplicate of @p match. */
    QStandardItem *itemFromMatch(bool isParent, const Match &match);
    /** The groups whose own tick is set, in row order. */
    QList<QStandardItem *> checkedGroups() const;
    /** The matches of a group's duplicates, in row order. */
    static QList<Match> matchesOf(const QStandardItem *group);
    /** A person's avatar as an icon; persons sharing one picture share one icon. */
    QIcon iconFor(const QVariant &decoration);
    /** The names of @p uris as the list shows them, for telling the user which failed. */
    QStringList namesOf(const QStringList &uris) const;
    /** Records the current group's persons as different people and takes the group out of the list. */
    void keepCurrentGroupApart();

    QPointer<PersonsModel> personsModel;
    QListView *view = nullptr;
    MergeDelegate *delegate = nullptr;
    QStandardItemModel *model = nullptr;
    // Only marks that a search was started: the job deletes itself once it has reported.
    QPointer<DuplicatesFinder> duplicatesFinder;
    bool searchStarted = false;
    VPixmapSequenceWidget *sequence = nullptr;
    QDialogButtonBox *buttons = nullptr;
    QLabel *failureLabel = nullptr;
    QPushButton *notDuplicates = nullptr;
    bool merging = false;
    QHash<qint64, QIcon> iconCache;
};

}

#endif
