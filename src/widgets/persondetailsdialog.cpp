/*
 * Wraps a details view and an OK button in a dialog; setPerson() hands the person on to the view,
 * which does the displaying and follows later changes.
 */
#include "persondetailsdialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "persondata.h"
#include "persondetailsview.h"

namespace Zelvo
{
class PersonDetailsDialogPrivate
{
public:
    PersonDetailsView *view = nullptr;
};

PersonDetailsDialog::PersonDetailsDialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , d_ptr(new PersonDetailsDialogPrivate)
{
    Q_D(PersonDetailsDialog);
    auto *layout = new QVBoxLayout(this);
    d->view = new PersonDetailsView(this);
    layout->addWidget(d->view);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

PersonDetailsDialog::~PersonDetailsDialog()
{
    delete d_ptr;
}

void PersonDetailsDialog::setPerson(PersonData *person)
{
    Q_D(PersonDetailsDialog);
    d->view->setPerson(person);
    // Reads the name once; with a null person the title becomes empty while the view clears
    // itself.
    setWindowTitle(person ? person->name() : QString());
}
} // namespace Zelvo
