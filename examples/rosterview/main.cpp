/*
 * Shows the contact list window until the event loop ends.
 */
#include <QApplication>

#include "contactlistapp.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ContactListApp window;
    window.show();
    app.exec();
    return 0;
}
