// Prints every person of every contact source with its contacts, then quits.

#include <QCoreApplication>
#include <QTextStream>

#include <Zelvo/personpluginmanager.h>
#include <Zelvo/personsmodel.h>

using Zelvo::PersonsModel;

static void printPersons(const PersonsModel &model)
{
    QTextStream out(stdout);
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex person = model.index(row);
        out << person.data(PersonsModel::FormattedNameRole).toString() << "  " << person.data(PersonsModel::PersonUriRole).toString() << '\n';
        // A person's contacts are its child rows; each knows its own contact URI.
        for (int child = 0; child < model.rowCount(person); ++child) {
            const QModelIndex contact = model.index(child, 0, person);
            out << "    " << contact.data(PersonsModel::FormattedNameRole).toString() << "  " << contact.data(PersonsModel::ContactUriRole).toString() << '\n';
        }
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (Zelvo::PersonPluginManager::dataSourcePlugins().isEmpty()) {
        QTextStream(stderr) << "listpersons: no contact source found (see QT_PLUGIN_PATH)\n";
        return 1;
    }
    PersonsModel model;
    // The model fills itself as the sources finish their first load, after the constructor.
    QObject::connect(&model, &PersonsModel::modelInitialized, &app, [&model](bool success) {
        printPersons(model);
        QCoreApplication::exit(success ? 0 : 1);
    });
    return app.exec();
}
