#ifndef ZELVO_DUPEDIALOGAPP_H
#define ZELVO_DUPEDIALOGAPP_H

#include <QObject>
#include <QScopedPointer>

class QTimer;

namespace Zelvo
{
class MergeDialog;
class PersonsModel;
}

/**
 * The duplicates dialog program: loads every person into a model and, once the model has been
 * quiet for half a second, opens the duplicates manager on it. The wait starts at start-up as
 * well, so sources that never report still get the dialog, empty.
 */
class DupeDialogApp : public QObject
{
    Q_OBJECT
public:
    /** The persons model becomes a child of @p owner (the application object in the program). */
    explicit DupeDialogApp(QObject *owner);
    ~DupeDialogApp() override;

    Zelvo::MergeDialog *dialog() const;
    Zelvo::PersonsModel *model() const;

    /** How long the model must be quiet before the dialog opens. */
    static const int s_settleMilliseconds = 500;

Q_SIGNALS:
    /** The dialog has been given the model and shown. */
    void dialogOpened();

private:
    void openDialog();

    QScopedPointer<Zelvo::MergeDialog> m_dialog;
    Zelvo::PersonsModel *m_model = nullptr;
    QTimer *m_timer = nullptr;
    bool m_opened = false;
};

#endif
