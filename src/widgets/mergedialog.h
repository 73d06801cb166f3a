#ifndef ZELVO_MERGEDIALOG_H
#define ZELVO_MERGEDIALOG_H

#include <QDialog>
#include <QScopedPointer>

#include <Zelvo/widgets/zelvowidgets_export.h>

class QStandardItem;
class VJob;

namespace Zelvo
{
class Match;
class PersonsModel;
class MergeDialogPrivate;

/**
 * The "Duplicates Manager": looks for duplicate persons in a PersonsModel, lists them as
 * groups (a person and the persons that look like it), and merges the groups the user ticks.
 *
 * The search starts when the model is set, or when the model announces its first load if it
 * was still empty; a dialog searches once. OK merges every ticked group (the ticks of the
 * duplicates inside a group are not looked at) with a MatchesSolver, showing a busy animation
 * meanwhile, and closes the dialog as accepted once all are merged. When the store refuses
 * some groups the dialog stays open, says how many could not be merged, and offers to close.
 * Cancel and Escape are refused while the merge runs.
 *
 * Keyboard: Space ticks the current group, Return is OK, Escape is Cancel.
 */
class ZELVOWIDGETS_EXPORT MergeDialog : public QDialog
{
    Q_OBJECT
public:
    /** The data roles of the dialog's list. */
    enum Role
    {
        /** The person's display name. */
        NameRole = Qt::DisplayRole,
        /** The person's URI. */
        UriRole = Qt::UserRole + 1,
        /** Not set by the dialog. */
        PixmapRole,
        /** On a duplicate: the Match linking it to its group's person. */
        MergeReasonRole,
    };
    Q_ENUM(Role)

    explicit MergeDialog(QWidget *parent = nullptr);
    ~MergeDialog() override;

    /** The model to search, which must outlive the dialog; starts the search (see above). */
    void setPersonsModel(PersonsModel *model);

public Q_SLOTS:
    /** Closes as rejected, except while merging. */
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private Q_SLOTS:
    void searchForDuplicates();
    void searchForDuplicatesFinished(VJob *job);
    void onMergeButtonClicked();
    void onMergeFinished(VJob *job);

private:
    QStandardItem *itemMergeContactFromMatch(bool isParent, const Match &match);
    void feedDuplicateModelFromMatches(const QList<Match> &matches);

    Q_DISABLE_COPY(MergeDialog)
    QScopedPointer<MergeDialogPrivate> d_ptr;
    Q_DECLARE_PRIVATE(MergeDialog)
};

}

#endif
