// zelvo-bench-book COUNT [FOLDER] [--seed N] [--json FILE]
// Writes the benchmark address book of COUNT people: one card per file below FOLDER (and
// prints the ZELVO_VCARD_DIRS value), and/or the in-memory test source's JSON to FILE.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "addressbook.h"

// Parses the count, the optional folder and the two options, generates the people once and hands
// that one list to both outputs, so the card folders and the JSON describe the same book. The
// folders come first, and a failure there returns 1 before the JSON file is opened. On a
// successful run the joined folder list is all that goes to standard output, so a shell can
// capture it, while write errors go to standard error.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a realistic address book for the benchmarks"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("count"), QStringLiteral("Number of people (for example 1000, 10000, 100000)"));
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Where to write one vCard file per person"), QStringLiteral("[folder]"));
    // The default equals that of generate(), so a book written without --seed is the one a
    // benchmark makes in memory with the same count.
    parser.addOption({QStringLiteral("seed"), QStringLiteral("The book to make"), QStringLiteral("n"), QStringLiteral("14")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("Also write the contacts for ZELVO_FAKE_CONTACTS"), QStringLiteral("file")});
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    bool ok = false;
    const int count = args.value(0).toInt(&ok);
    const quint64 seed = parser.value(QStringLiteral("seed")).toULongLong();
    // A missing count reads as an empty string, which toInt refuses, so ok covers both a missing
    // and a malformed number. "1000" alone is refused because it asks for no output, while "1000
    // dir" and "1000 --json f" pass. showHelp ends the process, so nothing below runs with a
    // refused count.
    if (!ok || count < 0 || args.size() > 2 || (args.size() < 2 && !parser.isSet(QStringLiteral("json")))) {
        parser.showHelp(1);
    }
    const QVector<ZelvoBench::Person> people = ZelvoBench::AddressBook::generate(count, seed);
    if (args.size() == 2) {
        QString error;
        const QStringList folders = ZelvoBench::AddressBook::writeFolders(people, seed, args.at(1), &error);
        if (folders.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("%s\n", qPrintable(ZelvoBench::AddressBook::vcardDirs(folders)));
    }
    if (parser.isSet(QStringLiteral("json"))) {
        QJsonObject all;
        const QMap<QString, QVariantMap> contacts = ZelvoBench::AddressBook::fakeContacts(people);
        for (auto it = contacts.constBegin(); it != contacts.constEnd(); ++it) {
            QVariantMap properties = it.value();
            properties.remove(QStringLiteral("picture")); // bytes have no JSON form
            all.insert(it.key(), QJsonObject::fromVariantMap(properties));
        }
        QFile file(parser.value(QStringLiteral("json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(all).toJson(QJsonDocument::Compact)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
