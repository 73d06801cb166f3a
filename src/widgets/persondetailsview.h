#ifndef ZELVO_PERSONDETAILSVIEW_H
#define ZELVO_PERSONDETAILSVIEW_H

#include <QWidget>

#include <Zelvo/widgets/zelvowidgets_export.h>

namespace Zelvo
{
class PersonData;
class PersonDetailsViewPrivate;

/**
 * Shows one person: a header with avatar, presence icon and name, and below it one row per
 * detail that a field widget factory can show (name, e-mail addresses, then the rows of the
 * plug-ins in "zelvo/widgets", see AbstractFieldWidgetFactory). The whole form is rebuilt
 * whenever the person announces a change.
 */
class ZELVOWIDGETS_EXPORT PersonDetailsView : public QWidget
{
    Q_OBJECT
public:
    explicit PersonDetailsView(QWidget *parent = nullptr);
    ~PersonDetailsView() override;

public Q_SLOTS:
    /**
     * Shows @p person and follows its changes. The view does not take ownership. A null
     * person, or one destroyed while shown, clears the view with a warning.
     */
    void setPerson(Zelvo::PersonData *person);

private Q_SLOTS:
    void reload();

private:
    Q_DISABLE_COPY(PersonDetailsView)
    PersonDetailsViewPrivate *const d_ptr;
    Q_DECLARE_PRIVATE(PersonDetailsView)
};
} // namespace Zelvo

#endif
