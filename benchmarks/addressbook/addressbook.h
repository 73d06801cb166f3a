#ifndef ZELVO_BENCH_ADDRESSBOOK_H
#define ZELVO_BENCH_ADDRESSBOOK_H

// Realistic address books for the benchmarks, the same on every run and every machine.
//
// AddressBook::generate(count) makes `count` people: names of some twenty cultures in their
// own scripts (Latin with diacritics, Greek, Cyrillic, Arabic, Hebrew, Devanagari, Thai, Han,
// kana, Hangul; family name first where that is the custom), one to three e-mail addresses,
// one or two phone numbers written the way people type them (international, national, with
// dashes, dots, brackets or none), an address for some, organisations and groups for some,
// an embedded PNG photo for 2%, and 5% planted duplicates of earlier people (name reordered,
// accents dropped, another case, e-mail in another case, number in another format, same name
// only, usually in another book). Person i depends only on the seed and i, so the 1k book is
// the start of the 10k one, which is the start of the 100k one. Link `zelvobenchbook` and
// use vCard() for file contents, writeFolders() for one card per file in three books (flat
// folders "personal", "work" and "phone", the list to put in ZELVO_VCARD_DIRS), or
// fakeContacts() for the in-memory test source. From a shell:
//     build/bin/benchmarks/zelvo-bench-book 100000 /tmp/book100k     (prints ZELVO_VCARD_DIRS)
//     build/bin/benchmarks/zelvo-bench-book 10000 --json /tmp/10k.json  (for ZELVO_FAKE_CONTACTS)
// A folder that already holds the same book is kept as it is, so repeated runs start at once.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

namespace ZelvoBench
{
enum class DuplicateKind
{
    None, // an original person
    ReorderedName, // "Family, Given" (or the other order), same e-mail in another case
    StrippedAccents, // "Jurgen Muller" for "Jürgen Müller", the same e-mail
    OtherCase, // "GRETA BERG" and a phone number in another format
    EmailOnly, // a nickname or an initial, one of the e-mails in another case
    PhoneOnly, // only a name variant and the number written another way
    NameOnly, // the same name, nothing else in common
};

struct Address
{
    QString street;
    QString postcode;
    QString city;
    QString country;
};

struct Person
{
    QString uid;
    QString given;
    QString family;
    QString formattedName;
    QStringList emails;
    QStringList phones;
    QString firstPhoneAgain; // the first number in another international form, for duplicates
    QVector<Address> addresses;
    QString organisation;
    QStringList groups;
    QByteArray photoPng; // empty for most
    int version = 3; // vCard 3.0 or 4.0
    QString book; // "personal", "work" or "phone"
    int duplicateOf = -1; // the person this one repeats, -1 for an original
    DuplicateKind kind = DuplicateKind::None;
};

namespace AddressBook
{
/** The first @p count people of the book of @p seed. */
QVector<Person> generate(int count, quint64 seed = 14);

/** One card, CRLF line ends, lines folded at 75 octets. */
QByteArray vCard(const Person &person);

/**
 * The properties the in-memory test source takes, keyed by "fake://<uid>": name, email,
 * all-email, phoneNumber, all-phoneNumber, all-groups (and picture as PNG bytes).
 */
QMap<QString, QVariantMap> fakeContacts(const QVector<Person> &people);

/**
 * One file per card under @p root, in one flat folder per book. Returns the folders (for
 * ZELVO_VCARD_DIRS), or an empty list and @p error. A root that already holds this book is
 * reused as it is.
 */
QStringList writeFolders(const QVector<Person> &people, quint64 seed, const QString &root, QString *error = nullptr);

/** writeFolders' folders joined by ':', as ZELVO_VCARD_DIRS takes them. */
QString vcardDirs(const QStringList &folders);
}
}

#endif
