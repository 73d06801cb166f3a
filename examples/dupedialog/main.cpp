// Opens the duplicates manager on every person of the installed contact sources.

#include <QApplication>

#include "dupedialogapp.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    DupeDialogApp dupes(&app);
    return app.exec();
}
