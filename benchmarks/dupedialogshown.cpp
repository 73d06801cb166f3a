// dupedialog as the user starts it, ending as soon as the dialog is on screen with its list
// filled and painted: bench_mergedialog times this program against the duplicates program.

#include <QAbstractItemModel>
#include <QApplication>
#include <QListView>
#include <QTimer>

#include <iostream>

#include "dupedialogapp.h"
#include "mergedialog.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    DupeDialogApp dupes(&app);
    Zelvo::MergeDialog *dialog = dupes.dialog();
    QObject::connect(&dupes, &DupeDialogApp::dialogOpened, &app, [&]() {
        auto *view = dialog->findChild<QListView *>();
        // The delegate is installed when the search has filled the list.
        auto *poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [&app, view, dialog]() {
            if (view->itemDelegate() && view->itemDelegate()->inherits("MergeDelegate")) {
                dialog->repaint();
                std::cout << view->model()->rowCount() << " groups" << std::endl;
                app.quit();
            }
        });
        poll->start(1);
    });
    return app.exec();
}
