#ifndef ZELVO_PERSONDETAILSDIALOG_H
#define ZELVO_PERSONDETAILSDIALOG_H

#include <QDialog>

#include <Zelvo/widgets/zelvowidgets_export.h>

namespace Zelvo
{
class PersonData;
class PersonDetailsDialogPrivate;

/** A PersonDetailsView with an OK button. */
class ZELVOWIDGETS_EXPORT PersonDetailsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PersonDetailsDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~PersonDetailsDialog() override;

    /**
     * Shows @p person in the view and makes its name the window title. The title is set here
     * only; it does not follow later changes of the name.
     */
    void setPerson(Zelvo::PersonData *person);

private:
    Q_DISABLE_COPY(PersonDetailsDialog)
    PersonDetailsDialogPrivate *const d_ptr;
    Q_DECLARE_PRIVATE(PersonDetailsDialog)
};
} // namespace Zelvo

#endif
