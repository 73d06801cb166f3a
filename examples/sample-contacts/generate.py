#!/usr/bin/env python3
"""Writes the sample address books: "personal" and "work", one vCard file per contact, and a
phone's multi-card export below "personal". About 300 contacts, with deliberate duplicates
across the books for the duplicates demo. Deterministic: the same files on every run.

    python3 examples/sample-contacts/generate.py
"""

import base64
import os
import random
import shutil
import struct
import uuid
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
NAMESPACE = uuid.UUID("5b0b7a3e-8f0e-4c47-9a52-3f1d2c6e9a10")

FIRST = ["Anna", "Lena", "Mia", "Sofia", "Emma", "Hanna", "Clara", "Ida", "Greta", "Marie", "Lukas", "Jonas",
         "Felix", "Paul", "Elias", "Noah", "Oskar", "Henrik", "Lars", "Magnus", "Camille", "Léa", "Chloé",
         "Inès", "Zoé", "Mathéo", "Hugo", "Théo", "Lucía", "Martína", "Álvaro", "Jesús", "Iñigo", "Björn",
         "Åsa", "Søren", "Jürgen", "Jörg", "Ümit", "Zeynep", "Nikolaj", "Dorota", "Łukasz", "Agnieszka",
         "Tomás", "Siobhán", "Eoin", "Ruth", "Miriam", "Ben"]
LAST = ["Schmidt", "Becker", "Wagner", "Hoffmann", "Schäfer", "Koch", "Richter", "Klein", "Wolf", "Neumann",
        "Schwarz", "Zimmermann", "Krüger", "Hartmann", "Lange", "Lindqvist", "Andersson", "Johansson",
        "Nyström", "Berg", "Dubois", "Lefèvre", "Moreau", "Girard", "Bonnet", "García", "Fernández",
        "Muñoz", "Jiménez", "Ortega", "Kowalski", "Wiśniewska", "Nowak", "Ó Briain", "Yılmaz", "Øster",
        "Brandt", "Vogel", "Frank", "Sommer"]
STREETS = ["Hauptstraße", "Lindenallee", "Am Markt", "Gartenweg", "Bahnhofstraße", "Rue de la Paix",
           "Calle Mayor", "Storgatan", "Schillerstraße", "Mühlenweg"]
CITIES = [("10115", "Berlin", "Germany"), ("80331", "München", "Germany"), ("20095", "Hamburg", "Germany"),
          ("50667", "Köln", "Germany"), ("75001", "Paris", "France"), ("28013", "Madrid", "Spain"),
          ("111 22", "Stockholm", "Sweden"), ("00-001", "Warszawa", "Poland")]
PERSONAL_GROUPS = ["Family", "Friends", "Football", "Neighbours", "Choir"]
WORK_GROUPS = ["Colleagues", "Project Atlas", "Customers", "Suppliers"]
COMPANIES = ["Nordlicht GmbH", "Atlas Logistics", "Bäckerei Sommer", "Lumen Software AG", "Café Olé"]

rng = random.Random(20240101)


def ascii_fold(text):
    table = str.maketrans({"ä": "ae", "ö": "oe", "ü": "ue", "ß": "ss", "å": "a", "ø": "o", "é": "e",
                           "è": "e", "í": "i", "á": "a", "ñ": "n", "ó": "o", "ł": "l", "ś": "s",
                           "ı": "i", "Ä": "Ae", "Ö": "Oe", "Ü": "Ue", "Å": "A", "Ø": "O", "É": "E",
                           "Á": "A", "Ł": "L", "Ó": "O"})
    return text.translate(table)


def email_for(first, last, domain):
    local = ascii_fold(first + "." + last).lower().replace(" ", "")
    return "%s@%s" % (local, domain)


def png(width, height, rgb):
    """A small PNG: a diagonal gradient of one colour."""
    rows = b""
    for y in range(height):
        row = b"\x00"
        for x in range(width):
            shade = 0.55 + 0.45 * (x + y) / (width + height)
            row += bytes(int(c * shade) for c in rgb)
        rows += row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def escape(text):
    return text.replace("\\", "\\\\").replace(",", "\\,").replace(";", "\\;").replace("\n", "\\n")


def fold(line):
    """Folds at 75 octets without splitting a UTF-8 sequence."""
    data = line.encode("utf-8")
    parts = []
    limit = 75
    while len(data) > limit:
        cut = limit
        while cut > 1 and (data[cut] & 0xC0) == 0x80:
            cut -= 1
        parts.append(data[:cut])
        data = data[cut:]
        limit = 74
    parts.append(data)
    return b"\r\n ".join(parts) + b"\r\n"


def quoted_printable(text):
    out = ""
    for byte in text.encode("utf-8"):
        out += chr(byte) if 33 <= byte <= 126 and byte not in (ord("="), ord(":")) else "=%02X" % byte
    return out


class Contact:
    def __init__(self, first, last, book, **fields):
        self.first = first
        self.last = last
        self.book = book
        self.fn = fields.pop("fn", "%s %s" % (first, last))
        self.emails = fields.pop("emails", [])
        self.phones = fields.pop("phones", [])
        self.address = fields.pop("address", None)
        self.groups = fields.pop("groups", [])
        self.org = fields.pop("org", None)
        self.title = fields.pop("title", None)
        self.photo = fields.pop("photo", None)
        self.version = fields.pop("version", "3.0")
        self.note = fields.pop("note", None)
        self.bday = fields.pop("bday", None)
        self.uid = str(uuid.uuid5(NAMESPACE, "%s/%s/%s" % (book, self.fn, self.emails[:1])))
        assert not fields, fields

    def vcard(self):
        if self.version == "2.1":
            return self.vcard21()
        lines = [b"BEGIN:VCARD\r\n", fold("VERSION:" + self.version), fold("UID:urn:uuid:" + self.uid),
                 fold("FN:" + escape(self.fn)),
                 fold("N:%s;%s;;;" % (escape(self.last), escape(self.first)))]
        if self.org:
            lines.append(fold("ORG:" + escape(self.org)))
        if self.title:
            lines.append(fold("TITLE:" + escape(self.title)))
        for i, email in enumerate(self.emails):
            kind = "work" if self.book == "work" else "home"
            if self.version == "4.0":
                lines.append(fold("EMAIL;TYPE=%s%s:%s" % (kind, ";PREF=1" if i == 0 else "", email)))
            else:
                # Apple-style grouped properties, which other programs keep unchanged.
                lines.append(fold("item%d.EMAIL;TYPE=INTERNET%s:%s" % (i + 1, ";TYPE=pref" if i == 0 else "", email)))
                lines.append(fold("item%d.X-ABLabel:%s" % (i + 1, kind)))
        for i, (kind, number) in enumerate(self.phones):
            if self.version == "4.0":
                lines.append(fold("TEL;VALUE=uri;TYPE=%s:tel:%s" % (kind, number.replace(" ", "-"))))
            else:
                lines.append(fold("TEL;TYPE=%s:%s" % (kind.upper(), number)))
        if self.address:
            street, code, city, country = self.address
            lines.append(fold("ADR;TYPE=%s:;;%s;%s;;%s;%s" % ("WORK" if self.book == "work" else "HOME",
                                                              escape(street), escape(city), escape(code), escape(country))))
        if self.bday:
            lines.append(fold("BDAY:" + self.bday))
        if self.groups:
            lines.append(fold("CATEGORIES:" + ",".join(escape(g) for g in self.groups)))
        if self.note:
            lines.append(fold("NOTE:" + escape(self.note)))
        if self.photo:
            data = base64.b64encode(self.photo).decode("ascii")
            if self.version == "4.0":
                lines.append(fold("PHOTO:data:image/png;base64," + data))
            else:
                lines.append(fold("PHOTO;ENCODING=b;TYPE=PNG:" + data))
        lines.append(fold("X-ZELVO-SAMPLE:generated"))
        lines.append(b"END:VCARD\r\n")
        return b"".join(lines)

    def vcard21(self):
        """As a phone exports it: quoted-printable UTF-8 and bare parameters."""
        def text(name, value):
            if all(ord(c) < 128 for c in value):
                return ("%s:%s\r\n" % (name, value)).encode("ascii")
            return ("%s;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:%s\r\n" % (name, quoted_printable(value))).encode("ascii")

        lines = [b"BEGIN:VCARD\r\n", b"VERSION:2.1\r\n", text("N", "%s;%s;;;" % (self.last, self.first)),
                 text("FN", self.fn)]
        for i, (kind, number) in enumerate(self.phones):
            lines.append(("TEL;%s%s:%s\r\n" % (kind.upper(), ";PREF" if i == 0 else "", number)).encode("ascii"))
        for i, email in enumerate(self.emails):
            lines.append(("EMAIL;INTERNET%s:%s\r\n" % (";PREF" if i == 0 else "", email)).encode("ascii"))
        if self.groups:
            lines.append(text("CATEGORIES", ",".join(self.groups)))
        lines.append(b"END:VCARD\r\n")
        return b"".join(lines)


def unique_people(count, used):
    people = []
    while len(people) < count:
        first, last = rng.choice(FIRST), rng.choice(LAST)
        key = ascii_fold(first + last).lower()
        if key in used:
            continue
        used.add(key)
        people.append((first, last))
    return people


def phone_number(used, mobile):
    while True:
        if mobile:
            number = "+49 1%d%d %07d" % (rng.choice([5, 6, 7]), rng.randint(0, 9), rng.randint(0, 9999999))
        else:
            number = "+49 %d %07d" % (rng.choice([30, 40, 69, 89, 221]), rng.randint(1000000, 9999999))
        if number not in used:
            used.add(number)
            return number


def main():
    used_names = set()
    used_phones = set()
    contacts = []

    # The deliberate duplicates first, so that the random people avoid their names.
    def person(first, last, book, **fields):
        used_names.add(ascii_fold(first + last).lower())
        contacts.append(Contact(first, last, book, **fields))

    photo_blue = png(48, 48, (40, 110, 200))
    photo_green = png(48, 48, (40, 160, 90))
    photo_red = png(48, 48, (200, 60, 50))
    berlin = ("Lindenallee 12", "10115", "Berlin", "Germany")
    berlin_shouting = ("LINDENALLEE 12", "10115", "BERLIN", "GERMANY")

    # Accents written and left out.
    person("Jürgen", "Müller", "personal", emails=["juergen.mueller@example.org"], phones=[("cell", "+49 171 5550101")],
           groups=["Family"], address=berlin, photo=photo_blue)
    person("Jurgen", "Muller", "work", emails=["j.muller@nordlicht.example"], org="Nordlicht GmbH", address=berlin_shouting,
           groups=["Colleagues"])
    person("Léa", "Lefèvre", "personal", emails=["lea.lefevre@example.fr"], groups=["Friends", "Choir"], version="4.0")
    person("Lea", "Lefevre", "work", emails=["l.lefevre@atlas.example"], org="Atlas Logistics", groups=["Project Atlas"])
    person("Åsa", "Nyström", "personal", emails=["asa@example.se"], photo=photo_green)
    person("Asa", "Nystrom", "work", emails=["asa.nystrom@lumen.example"], org="Lumen Software AG")
    # Word order.
    person("Anna", "Schmidt", "personal", emails=["anna.schmidt@example.org"], groups=["Football"])
    person("Anna", "Schmidt", "work", fn="Schmidt, Anna", emails=["a.schmidt@nordlicht.example"], org="Nordlicht GmbH")
    person("Magnus", "Lindqvist", "personal", emails=["magnus@example.se"])
    person("Magnus", "Lindqvist", "work", fn="Lindqvist Magnus", emails=["magnus.lindqvist@atlas.example"], version="4.0")
    # Case.
    person("Greta", "Berg", "personal", fn="GRETA BERG", emails=["greta.berg@example.org"])
    person("Greta", "Berg", "work", emails=["g.berg@lumen.example"], title="Tester")
    person("Tomás", "Ortega", "personal", fn="tomás ortega", emails=["tomas@example.es"])
    person("Tomás", "Ortega", "work", emails=["t.ortega@cafeole.example"], org="Café Olé")
    # The same e-mail address in different case, under different names.
    person("Thomas", "Hansen", "personal", emails=["Tom.Hansen@Example.org"], groups=["Friends"])
    person("Tom", "Hansen", "work", emails=["tom.hansen@example.org"], org="Atlas Logistics")
    person("Katarzyna", "Nowak", "personal", fn="Kasia Nowak", emails=["KASIA.NOWAK@EXAMPLE.PL"])
    person("Katarzyna", "Nowak", "work", emails=["kasia.nowak@example.pl", "k.nowak@lumen.example"], version="4.0")
    # One number, international and national.
    person("Klaus", "Becker", "personal", phones=[("home", "+49 30 1234567")], address=("Gartenweg 3", "10115", "Berlin", "Germany"))
    person("Klaus", "Becker", "work", fn="K. Becker", phones=[("work", "030 1234567")], address=("GARTENWEG 3", "10115", "berlin", "germany"))
    person("Ida", "Wagner", "personal", phones=[("cell", "+49 160 9876543")], photo=photo_red)
    person("Ida", "Wagner", "work", fn="I. Wagner (Lumen)", phones=[("cell", "0160 9876543")], org="Lumen Software AG")
    person("Oskar", "Vogel", "personal", phones=[("cell", "+49 (0)176 2223334")])
    person("Oskar", "Vogel", "work", fn="Vogel, O.", phones=[("work", "0176-222-3334")])
    # Name and e-mail together.
    person("Hugo", "Girard", "personal", emails=["hugo.girard@example.fr"], groups=["Choir"])
    person("Hugo", "Girard", "work", fn="HUGO GIRARD", emails=["Hugo.Girard@example.fr"], org="Atlas Logistics")

    # Everybody else, each once.
    for first, last in unique_people(138, used_names):
        fields = dict(emails=[email_for(first, last, rng.choice(["example.org", "example.net", "mail.example"]))],
                      phones=[("cell", phone_number(used_phones, True))],
                      groups=rng.sample(PERSONAL_GROUPS, rng.randint(0, 2)))
        if rng.random() < 0.4:
            street = "%s %d" % (rng.choice(STREETS), rng.randint(1, 120))
            code, city, country = rng.choice(CITIES)
            fields["address"] = (street, code, city, country)
        if rng.random() < 0.2:
            fields["bday"] = "%04d-%02d-%02d" % (rng.randint(1950, 2005), rng.randint(1, 12), rng.randint(1, 28))
        fields["version"] = rng.choice(["3.0", "3.0", "3.0", "4.0"])
        person(first, last, "personal", **fields)
    for first, last in unique_people(118, used_names):
        company = rng.choice(COMPANIES)
        domain = ascii_fold(company.split()[0]).lower() + ".example"
        fields = dict(emails=[email_for(first, last, domain)], org=company,
                      phones=[("work", phone_number(used_phones, False))],
                      groups=rng.sample(WORK_GROUPS, rng.randint(1, 2)),
                      title=rng.choice(["Engineer", "Sales", "Accounts", "Manager", "Designer"]))
        fields["version"] = rng.choice(["3.0", "3.0", "4.0"])
        person(first, last, "work", **fields)

    # A phone's backup: one file of several 2.1 cards, some of them people the books have already.
    export = [
        Contact("Jürgen", "Müller", "export", fn="Jürgen Müller", phones=[("cell", "0171 5550101")], version="2.1"),
        Contact("Greta", "Berg", "export", phones=[("cell", "0151 4443332")], version="2.1"),
        Contact("Björn", "Andersson", "export", phones=[("cell", "+46 70 1234567")], emails=["bjorn@example.se"],
                groups=["Friends"], version="2.1"),
        Contact("Zeynep", "Yılmaz", "export", phones=[("cell", "0157 1112223")], version="2.1"),
        Contact("Mamá", "", "export", fn="Mamá", phones=[("home", "089 7654321")], groups=["Family"], version="2.1"),
        Contact("Pizza", "Napoli", "export", fn="Pizza Napoli", phones=[("work", "030 5556667")], version="2.1"),
        Contact("Siobhán", "Ó Briain", "export", phones=[("cell", "+353 87 1234567")], emails=["siobhan@example.ie"], version="2.1"),
        Contact("Eoin", "Frank", "export", phones=[("cell", "0162 3334445")], version="2.1"),
    ]

    for book in ("personal", "work"):
        shutil.rmtree(os.path.join(HERE, book), ignore_errors=True)
        os.makedirs(os.path.join(HERE, book))
    for contact in contacts:
        with open(os.path.join(HERE, contact.book, contact.uid + ".vcf"), "wb") as out:
            out.write(contact.vcard())
    os.makedirs(os.path.join(HERE, "personal", "phone-backup"))
    with open(os.path.join(HERE, "personal", "phone-backup", "backup-2024-03-01.vcf"), "wb") as out:
        out.write(b"".join(c.vcard() for c in export))

    total = len(contacts) + len(export)
    print("wrote %d contacts: %d personal, %d work, %d in the phone backup" % (
        total, sum(c.book == "personal" for c in contacts), sum(c.book == "work" for c in contacts), len(export)))


if __name__ == "__main__":
    main()
