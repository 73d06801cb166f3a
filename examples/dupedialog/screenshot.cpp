// Saves a picture of the duplicates dialog with one group unfolded: run by screenshots.sh under
// Xvfb, with the sample address book. The group whose name holds the second argument (or the
// first group) is selected, which unfolds it.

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
    if (argc < 2) {
        std::cerr << "usage: dupedialog_screenshot <picture.png> [name in the group to unfold]" << std::endl;
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString wanted = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    DupeDialogApp dupes(&app);
    Zelvo::MergeDialog *dialog = dupes.dialog();
    int status = 1;

    QObject::connect(&dupes, &DupeDialogApp::dialogOpened, &app, [&]() {
        auto *view = dialog->findChild<QListView *>(QStringLiteral("duplicatesList"));
        auto *poll = new QTimer(&app);
        poll->start(100);
        QObject::connect(poll, &QTimer::timeout, &app, [&, view, poll]() {
            const QAbstractItemModel *model = view->model();
            if (model->rowCount() == 0 || !view->itemDelegate()) {
                return; // still searching
            }
            poll->stop();
            QModelIndex chosen = model->index(0, 0);
            for (int i = 0; i < model->rowCount(); ++i) {
                const QModelIndex index = model->index(i, 0);
                if (!wanted.isEmpty() && index.data().toString().contains(wanted)) {
                    chosen = index;
                    break;
                }
            }
            view->setCurrentIndex(chosen);
            view->scrollTo(chosen);
            dialog->resize(560, 460);
            // Time for the layout, the unfolded label and the repaint.
            QTimer::singleShot(700, &app, [&]() {
                status = dialog->grab().save(output) ? 0 : 1;
                app.exit(status);
            });
        });
    });
    QTimer::singleShot(30000, &app, [&]() {
        std::cerr << "dupedialog_screenshot: the dialog found no duplicates in time" << std::endl;
        app.exit(1);
    });
    app.exec();
    return status;
}
