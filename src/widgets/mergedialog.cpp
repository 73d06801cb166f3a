/*
 * Lists groups of suspected duplicates and merges the ones the user ticks. The matches of a
 * finished search go through feed(), which builds a two-level model: an item per group, with its
 * duplicates as children that carry their Match. OK hands the matches of the ticked groups to a
 * MatchesSolver job, and its end either accepts the dialog or names the failed groups and offers
 * Close. Two flags guard the order of events: searchStarted turns away further searches, and
 * merging blocks a second OK, cancelling and closing until the job ends.
 */
#include "mergedialog.h"
#include "mergedialog_p.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "duplicatesfinder.h"
#include "keptapart.h"
#include "matchessolver.h"
#include "mergedelegate.h"
#include "personsmodel.h"
#include "platform/vlocalizedstring.h"
#include "platform/widgets/vpixmapsequence.h"
#include "platform/widgets/vpixmapsequencewidget.h"
#include "zelvowidgets_debug.h"

using namespace Zelvo;

QList<QStandardItem *> MergeDialogPrivate::checkedGroups() const
{
    QList<QStandardItem *> groups;
    for (int i = 0, rows = model->rowCount(); i < rows; ++i) {
        QStandardItem *group = model->item(i);
        // A partly ticked group is not ticked.
        if (group->checkState() == Qt::Checked) {
            groups.append(group);
        }
    }
    return groups;
}

QList<Match> MergeDialogPrivate::matchesOf(const QStandardItem *group)
{
    QList<Match> matches;
    for (int i = 0, rows = group->rowCount(); i < rows; ++i) {
        // Reads back what itemFromMatch() stored on the children; the group item itself carries no
        // match.
        matches.append(group->child(i)->data(MergeDialog::MergeReasonRole).value<Match>());
    }
    return matches;
}

// Copies of one pixmap or image share their cacheKey(), so persons with the same picture get the
// same icon from iconCache. A QIcon is passed through uncached, and other types give a null icon
// and a warning.
QIcon MergeDialogPrivate::iconFor(const QVariant &decoration)
{
    qint64 key = 0;
    switch (decoration.userType()) {
    case QMetaType::QIcon:
        return decoration.value<QIcon>();
    case QMetaType::QPixmap:
        key = decoration.value<QPixmap>().cacheKey();
        break;
    case QMetaType::QImage:
        key = decoration.value<QImage>().cacheKey();
        break;
    default:
        qCWarning(ZELVO_WIDGETS_LOG) << "unknown decoration type" << decoration.typeName();
        return QIcon();
    }
    // Most persons show the default avatar: convert that picture once, not once per person.
    const auto it = iconCache.constFind(key);
    if (it != iconCache.cend()) {
        return it.value();
    }
    const QPixmap pixmap = decoration.userType() == QMetaType::QPixmap ? decoration.value<QPixmap>() : QPixmap::fromImage(decoration.value<QImage>());
    QIcon icon(pixmap);
    // A face stays a face on a selected row, instead of the style's tint over it.
    icon.addPixmap(pixmap, QIcon::Selected);
    iconCache.insert(key, icon);
    return icon;
}

// Collects the text of groups and duplicates by URI first, then looks up the wanted ones, so the
// result has the order and length of the list passed in. A URI that is not in the model stands in
// for its own name.
QStringList MergeDialogPrivate::namesOf(const QStringList &uris) const
{
    QHash<QString, QString> names;
    const auto note = [&names](const QStandardItem *item) { names.insert(item->data(MergeDialog::UriRole).toString(), item->text()); };
    for (int i = 0, rows = model->rowCount(); i < rows; ++i) {
        const QStandardItem *group = model->item(i);
        note(group);
        for (int j = 0, children = group->rowCount(); j < children; ++j) {
            note(group->child(j));
        }
    }
    QStringList result;
    for (const QString &uri : uris) {
        result.append(names.value(uri, uri));
    }
    return result;
}

QStandardItem *MergeDialogPrivate::itemFromMatch(bool isParent, const Match &match)
{
    auto *item = new QStandardItem;
    item->setEditable(false);
    item->setCheckable(true);
    // Unticked at first, so OK merges only what the user has chosen.
    item->setCheckState(Qt::Unchecked);
    item->setSizeHint(MergeDelegate::pictureSize());
    item->setData(true, VExtendableItemDelegate::ShowExtensionIndicatorRole);

    // A match links two persons: the group's item shows the one at indexA, a duplicate's item the
    // one at indexB.
    const QPersistentModelIndex &index = isParent ? match.indexA : match.indexB;
    // URI, name and picture are copied out of the persons model, so the item still has them if the
    // index becomes invalid later.
    item->setData(index.data(PersonsModel::PersonUriRole).toString(), MergeDialog::UriRole);
    if (!isParent) {
        // Needed on duplicates only: matchesOf() and the delegate's unfolded label read the match
        // from a group's children.
        item->setData(QVariant::fromValue(match), MergeDialog::MergeReasonRole);
    }
    item->setData(index.data(Qt::DisplayRole).toString(), MergeDialog::NameRole);
    item->setData(iconFor(index.data(Qt::DecorationRole)), Qt::DecorationRole);
    return item;
}

void MergeDialogPrivate::feed(const QList<Match> &matches)
{
    // A group's key is the first match's indexA; a person placed as a duplicate leads the
    // matches of its own later duplicates into the group it was placed in.
    QHash<QPersistentModelIndex, QList<Match>> compareTable;
    // Maps each person placed as a duplicate to the key of its group. With the matches (A, B), (A,
    // C), (B, D), the first founds group A and maps B to A, the second adds C, and the third looks
    // up B, finds A and puts D there too. The order counts: if (B, D) came before (A, B), B would
    // lead a group of its own.
    QHash<QPersistentModelIndex, QPersistentModelIndex> doneIndexes;
    // Groups in the order they were formed, so that groups of equal names come out alike every run.
    QVector<QPersistentModelIndex> order;
    compareTable.reserve(matches.size());
    doneIndexes.reserve(matches.size());
    for (const Match &match : matches) {
        const QPersistentModelIndex destination = doneIndexes.value(match.indexA, match.indexA);
        const auto group = compareTable.find(destination);
        if (group != compareTable.end()) {
            group.value().append(match);
        } else {
            // Here destination is indexA itself, because doneIndexes points only at keys that
            // already have a group.
            compareTable.insert(match.indexA, {match});
            order.append(match.indexA);
        }
        // Stores the group's key rather than indexA, so that longer chains hold: D from (B, D) is
        // mapped to A, and a later (D, E) still joins group A. Mapped to B, which has no group, D
        // would found a second one.
        doneIndexes.insert(match.indexB, destination);
    }

    if (model->rowCount() > 0) {
        model->removeRows(0, model->rowCount());
    }
    QList<QStandardItem *> groups;
    groups.reserve(order.size());
    for (const QPersistentModelIndex &key : qAsConst(order)) {
        const QList<Match> &list = compareTable[key];
        // Each list holds at least the match that founded it, so constFirst() is valid, and that
        // match's indexA is the person leading the group.
        QStandardItem *group = itemFromMatch(true, list.constFirst());
        QList<QStandardItem *> children;
        children.reserve(list.size());
        for (const Match &match : list) {
            children.append(itemFromMatch(false, match));
        }
        // Filled before it joins the model, so no row signals go out per duplicate.
        group->appendRows(children);
        groups.append(group);
    }
    // The items hold their own shared copies of the icons, so the cache is not needed once they
    // are all made.
    iconCache.clear();
    model->invisibleRootItem()->appendRows(groups);
    // Sorts the duplicates inside each group as well.
    model->sort(0);
}

// Has the leader and the duplicates of the current group recorded as different people. The row
// goes only after that has succeeded; otherwise the group stays in the list and a warning is
// logged.
void MergeDialogPrivate::keepCurrentGroupApart()
{
    QModelIndex index = view->currentIndex();
    // If a duplicate is current, its whole group is meant.
    if (index.parent().isValid()) {
        index = index.parent();
    }
    const QStandardItem *group = model->itemFromIndex(index);
    // Without a current row the index is invalid and itemFromIndex() returns null.
    if (!group) {
        return;
    }
    QStringList uris{group->data(MergeDialog::UriRole).toString()};
    for (int i = 0, rows = group->rowCount(); i < rows; ++i) {
        uris.append(group->child(i)->data(MergeDialog::UriRole).toString());
    }
    if (!KeptApart::instance()->keepApart(uris)) {
        qCWarning(ZELVO_WIDGETS_LOG) << "MergeDialog: could not remember that" << uris << "are different people";
        return;
    }
    // This deletes the group item and its children, so group must not be used afterwards.
    model->removeRow(index.row());
}

MergeDialog::MergeDialog(QWidget *parent)
    : QDialog(parent)
    , d_ptr(new MergeDialogPrivate)
{
    Q_D(MergeDialog);
    setWindowTitle(vi18nd("zelvo5", "Duplicates Manager").toString());
    auto *layout = new QVBoxLayout(this);
    setMinimumSize(450, 350);

    d->model = new QStandardItemModel(this);
    d->view = new QListView(this);
    d->view->setObjectName(QStringLiteral("duplicatesList"));
    d->view->setModel(d->model);
    d->view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    d->view->setAccessibleName(vi18nd("zelvo5", "Groups of duplicates").toString());

    auto *label = new QLabel(vi18nd("zelvo5", "Select contacts to be merged").toString(), this);
    label->setBuddy(d->view);

    d->buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    d->buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(d->buttons, &QDialogButtonBox::accepted, this, &MergeDialog::onMergeButtonClicked);
    connect(d->buttons, &QDialogButtonBox::rejected, this, &MergeDialog::reject);
    // The user's "no" to a group is kept, so no search of any program suggests it again.
    d->notDuplicates = d->buttons->addButton(vi18nd("zelvo5", "Not duplicates").toString(), QDialogButtonBox::ActionRole);
    d->notDuplicates->setObjectName(QStringLiteral("notDuplicatesButton"));
    d->notDuplicates->setToolTip(vi18nd("zelvo5", "Remember that the persons of the selected group are different people").toString());
    // An auto-default button becomes the default when it gets the focus, and Enter would then no
    // longer mean OK.
    d->notDuplicates->setAutoDefault(false);
    d->notDuplicates->setEnabled(false);
    connect(d->notDuplicates, &QPushButton::clicked, this, [d]() { d->keepCurrentGroupApart(); });
    // The button follows the current row, not the ticks, because keepCurrentGroupApart() works on
    // the current row. The selection model exists only since setModel() was called above.
    connect(d->view->selectionModel(), &QItemSelectionModel::currentChanged, d->notDuplicates,
        [d](const QModelIndex &current) { d->notDuplicates->setEnabled(current.isValid()); });

    d->sequence = new VPixmapSequenceWidget(this);
    d->sequence->setObjectName(QStringLiteral("busyAnimation"));
    d->sequence->setSequence(VPixmapSequence(QStringLiteral("process-working"), 22));
    d->sequence->setInterval(100);
    // While hidden the animation runs no timer; onMergeButtonClicked() shows it.
    d->sequence->hide();

    d->failureLabel = new QLabel(this);
    d->failureLabel->setObjectName(QStringLiteral("failureText"));
    // The text will contain persons' names, which must not be read as markup.
    d->failureLabel->setTextFormat(Qt::PlainText);
    d->failureLabel->setWordWrap(true);
    d->failureLabel->hide();

    layout->addWidget(label);
    layout->addWidget(d->view);
    layout->addWidget(d->sequence);
    layout->addWidget(d->failureLabel);
    layout->addWidget(d->buttons);
}

MergeDialog::~MergeDialog() = default;

void MergeDialog::setPersonsModel(PersonsModel *model)
{
    Q_D(MergeDialog);
    if (d->personsModel && d->personsModel != model) {
        // Otherwise the former model could still start searches in this dialog.
        disconnect(d->personsModel, nullptr, this, nullptr);
    }
    d->personsModel = model;
    if (model) {
        // Covers a model that is already filled. An empty one only causes a warning here and is
        // searched when modelInitialized() arrives. The unique connection keeps a second call with
        // the same model from connecting twice.
        searchForDuplicates();
        connect(model, SIGNAL(modelInitialized(bool)), this, SLOT(searchForDuplicates()), Qt::UniqueConnection);
    }
}

void MergeDialog::searchForDuplicates()
{
    Q_D(MergeDialog);
    if (!d->personsModel || d->personsModel->rowCount() == 0 || d->searchStarted) {
        qCWarning(ZELVO_WIDGETS_LOG) << "MergeDialog failed to launch the duplicates research";
        return;
    }
    // Set only after the checks above, so a call on a model that is still empty does not use up
    // the search.
    d->searchStarted = true;
    d->duplicatesFinder = new DuplicatesFinder(d->personsModel);
    connect(d->duplicatesFinder.data(), SIGNAL(result(VJob *)), this, SLOT(searchForDuplicatesFinished(VJob *)));
    d->duplicatesFinder->start();
}

void MergeDialog::searchForDuplicatesFinished(VJob *job)
{
    Q_D(MergeDialog);
    const auto *finder = qobject_cast<DuplicatesFinder *>(job);
    // A job of another type counts as a search without matches, which empties the list.
    feedDuplicateModelFromMatches(finder ? finder->results() : QList<Match>());
    // The delegate is made once, with the first results; making it again would connect the view's
    // signals a second time.
    if (d->delegate) {
        return;
    }
    d->delegate = new MergeDelegate(d->view);
    d->view->setItemDelegate(d->delegate);
    connect(d->view->selectionModel(), &QItemSelectionModel::selectionChanged, d->delegate, &MergeDelegate::onSelectedContactsChanged);
    connect(d->view, &QAbstractItemView::doubleClicked, d->delegate, &MergeDelegate::onClickContactParent);
}

QStandardItem *MergeDialog::itemMergeContactFromMatch(bool isParent, const Match &match)
{
    Q_D(MergeDialog);
    return d->itemFromMatch(isParent, match);
}

void MergeDialog::feedDuplicateModelFromMatches(const QList<Match> &matches)
{
    Q_D(MergeDialog);
    d->feed(matches);
}

void MergeDialog::onMergeButtonClicked()
{
    Q_D(MergeDialog);
    if (d->merging) {
        return;
    }
    QList<Match> matches;
    const QList<QStandardItem *> groups = d->checkedGroups();
    for (const QStandardItem *group : groups) {
        // The groups' matches are joined into one flat list, which a single solver job works
        // through.
        matches += MergeDialogPrivate::matchesOf(group);
    }

    // A second OK would merge again on a model that has not yet shown the first merge.
    d->merging = true;
    d->buttons->setEnabled(false);
    d->failureLabel->hide();
    auto *solver = new MatchesSolver(matches, d->personsModel, this);
    connect(solver, SIGNAL(finished(VJob *)), this, SLOT(onMergeFinished(VJob *)));
    solver->start();
    d->sequence->show();
    // The solver works from the matches taken above, so the ticks are locked. onMergeFinished()
    // does not unlock the list, as the dialog then either closes or offers only Close.
    d->view->setEnabled(false);
}

void MergeDialog::onMergeFinished(VJob *job)
{
    Q_D(MergeDialog);
    // Cleared before anything else, since reject() and closeEvent() refuse while it is set.
    d->merging = false;
    d->sequence->hide();
    if (job->error() == VJob::NoError) {
        accept();
        return;
    }

    const auto *solver = qobject_cast<MatchesSolver *>(job);
    // Each failed group is a list of URIs. When the job names none, the general message is used
    // and the loop below adds nothing.
    const QList<QStringList> failed = solver ? solver->failedGroups() : QList<QStringList>();
    QString text;
    if (failed.size() == 1) {
        text = vi18ndc("zelvo5", "merge failure, one group", "One group of duplicates could not be merged.").toString();
    } else if (failed.size() > 1) {
        text = vi18ndc("zelvo5", "merge failure, several groups", "%1 groups of duplicates could not be merged.").subs(int(failed.size())).toString();
    } else {
        text = vi18nd("zelvo5", "The duplicates could not be merged.").toString();
    }
    for (const QStringList &group : failed) {
        // Two failed groups give the line with the count and then two lines of names, joined by
        // commas.
        text += QLatin1Char('\n') + d->namesOf(group).join(QLatin1String(", "));
    }
    qCWarning(ZELVO_WIDGETS_LOG) << "MergeDialog: merging failed:" << job->errorString();
    d->failureLabel->setText(text);
    d->failureLabel->show();
    // What did merge is in the store; the list is out of date, so only closing is left.
    d->buttons->setStandardButtons(QDialogButtonBox::Close);
    // Close has the reject role, so it reaches reject() through the connection made in the
    // constructor, and with merging false the dialog can close.
    d->buttons->setEnabled(true);
    d->buttons->button(QDialogButtonBox::Close)->setDefault(true);
    d->buttons->button(QDialogButtonBox::Close)->setFocus();
}

// Cancel, Close and the Escape key all end up here.
void MergeDialog::reject()
{
    Q_D(MergeDialog);
    if (d->merging) {
        return; // the merges are landing; closing now would report a cancel that did not happen
    }
    QDialog::reject();
}

void MergeDialog::closeEvent(QCloseEvent *event)
{
    Q_D(MergeDialog);
    if (d->merging) {
        // A close event is accepted unless told otherwise, so returning without this would let the
        // window close during the merge.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
