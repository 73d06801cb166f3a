// personcard <contact id>: one person in a details view, followed while the window is open.
#include <QApplication>
#include <QDebug>

#include "persondata.h"
#include "persondetailsview.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        qWarning().noquote() << "Missing argument: \"" << QString::fromLocal8Bit(argv[0]) << " <contact id>\"";
        return 1;
    }

    // Made before the view, so that it outlives the view.
    Zelvo::PersonData person(QString::fromLocal8Bit(argv[argc - 1]));
    Zelvo::PersonDetailsView view;
    view.setPerson(&person);
    view.show();
    app.exec();
    return 0;
}
