/*
 * Generates an invented address book for benchmarks and writes it as vCard folders or as maps of
 * contact properties. generate() gives each person a random generator of their own, derived from
 * the book's seed and the person's index, and either makes a new person of some culture or an
 * altered copy of an earlier one. The order of random draws is part of the result: adding,
 * dropping or moving a draw changes whatever that person draws afterwards. writeFolders() turns
 * the people into cards through vCard() and leaves a stamp, so an unchanged book is not written
 * twice.
 */
#include "addressbook.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace ZelvoBench
{
namespace
{
// The generator's own, so that a Qt upgrade never changes the book.
class Random
{
public:
    explicit Random(quint64 seed)
        : m_state(seed)
    {
    }
    quint64 next()
    {
        // The state steps by a constant and the shifts and multiplications mix a copy of it into
        // the output. Unsigned overflow wraps, and the sequence relies on that.
        quint64 z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    int bounded(int n)
    {
        // Yields 0 to n - 1. The division is unsigned, so the result cannot be negative; n must be
        // positive, as 0 would divide by zero.
        return int(next() % quint64(n));
    }
    bool chance(int percent)
    {
        // chance(30) holds for the draws 0 to 29. One number is used up even for 0 or 100 percent,
        // where the answer is certain.
        return bounded(100) < percent;
    }
    // The size is deduced from a built-in array; vectors have to go through bounded() and at()
    // instead.
    template<typename T, int N>
    const T &pick(const T (&items)[N])
    {
        return items[bounded(N)];
    }
    QString digits(int count)
    {
        // Built as text because leading zeros count in a phone number.
        QString text;
        text.reserve(count);
        for (int i = 0; i < count; ++i) {
            text += QLatin1Char(char('0' + bounded(10)));
        }
        return text;
    }

private:
    quint64 m_state;
};

// "native|roman": the name as written and the ASCII form people use in e-mail addresses.
struct Word
{
    QString native;
    QString roman;
};

// Declared early because word() falls back on it, while its definition stands with the other text
// helpers.
QString withoutAccents(const QString &text);

// Splits "Weiß|weiss" into "Weiß" and "weiss". Without a bar the second form is derived: "Jürgen"
// gives "jurgen". An empty string gives two empty halves, which is how an empty name ending adds
// nothing. The part after the bar is taken as it stands, so the table has to hold it in lower
// case.
Word word(const char *pair)
{
    const QString text = QString::fromUtf8(pair);
    const int bar = text.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        return {text, withoutAccents(text).toLower()};
    }
    return {text.left(bar), text.mid(bar + 1)};
}

enum class Order
{
    GivenFamily, // "Anna Schmidt"
    FamilyGiven, // "Kovács Anna"
    FamilyGivenJoined, // "王伟", "김민준"
};

// The kind decides what makeName() draws, where formatted() places it and whether original()
// counts it as part of the given or the family name.
enum class Middle
{
    Initial, // "Anna M. Schmidt"
    SecondGiven, // "Anna Maria Schmidt"
    SecondFamily, // "Lucía García Fernández"
    Patronymic, // "Иван Петрович Смирнов"
    FatherName, // "Ahmed Mahmoud Hassan"
    None,
};

struct City
{
    const char *postcode;
    const char *name;
};

// The table in cultures() fills this by position, so fields and rows must change together.
// middlePercent stands last because it is the one field with a default, which lets most rows leave
// it out. The lists must not be empty, since an index is drawn from each of them.
struct Culture
{
    std::vector<const char *> given;
    std::vector<const char *> familyRoots;
    std::vector<const char *> familyEndings; // a family name is root + ending; "" for the root alone
    Order order;
    Middle middle;
    const char *country;
    const char *callingCode;
    // written() puts this before the area code in national forms. With an empty prefix the
    // national form simply starts with the area code.
    const char *trunk; // national prefix, "" where there is none
    std::vector<const char *> areas;
    // Their sum is also the length of the subscriber number: {3, 2, 2} stands for seven digits,
    // written as "234 56 78".
    std::vector<int> groups; // the subscriber number's groups of digits
    std::vector<const char *> domains;
    std::vector<const char *> streets;
    std::vector<City> cities;
    bool cased; // the script has upper and lower case
    bool accents; // dropping diacritics gives a spelling people use
    int middlePercent = -1; // how often a second name is written down; -1: the usual for its kind
};

// Built on the first call and kept for the whole run, so references to its entries stay valid.
// Order and content both decide the outcome: pickCulture() turns a roll into a position here, so
// adding, removing or moving a row gives a different book for the same seed.
const std::vector<Culture> &cultures()
{
    // A number after the two flags overrides the usual chance of a second name: the row for China
    // has 85 where its kind would give 45.
    static const std::vector<Culture> all = {
        {{"Anna", "Lena", "Mia", "Sophie", "Emma", "Hanna", "Clara", "Greta", "Marie", "Jürgen", "Jörg", "Lukas", "Jonas", "Felix", "Paul", "Elias",
             "Maximilian", "Katharina", "Uwe", "Björn", "Dörte", "Hans", "Ursula", "Günter", "Sabine", "Matthias", "Stefanie", "Wolfgang", "Käthe",
             "Friedrich"},
            {"Lind|lind", "Hart|hart", "Schwarz|schwarz", "Weiß|weiss", "Kirch|kirch", "Berg|berg", "Stein|stein", "Rosen|rosen", "Mühl|muehl",
                "Brunn|brunn", "Holz|holz", "Feld|feld", "Hoff|hoff", "Kraus|kraus", "Wald|wald", "Neu|neu", "Schön|schoen", "Groß|gross", "Eich|eich",
                "Sonn|sonn", "Brück|brueck", "Hahn|hahn", "Vogel|vogel", "Fuchs|fuchs", "Wolf|wolf", "Koch|koch", "Schul|schul", "Bauer|bauer"},
            {"", "mann|mann", "er|er", "hofer|hofer", "meier|meier", "bach|bach", "berger|berger", "huber|huber", "ner|ner", "inger|inger", "haus|haus",
                "müller|mueller", "schmidt|schmidt"},
            Order::GivenFamily, Middle::Initial, "Germany", "49", "0", {"30", "40", "89", "221", "69", "711", "176", "151", "160", "351"}, {3, 4},
            {"post.example.de", "netzmail.example.de", "funk.example.de"}, {"Hauptstraße", "Lindenallee", "Am Markt", "Bahnhofstraße", "Mühlenweg"},
            {{"10115", "Berlin"}, {"80331", "München"}, {"20095", "Hamburg"}, {"50667", "Köln"}, {"01067", "Dresden"}}, true, true},
        {{"Camille", "Léa", "Chloé", "Inès", "Zoé", "Mathéo", "Hugo", "Théo", "Élodie", "François", "Gaëlle", "Hélène", "Jérôme", "Loïc", "Maëlle",
             "Noémie", "Raphaël", "Sébastien", "Thérèse", "Amélie", "Benoît", "Cédric", "Océane", "Anaïs"},
            {"Dub|dub", "Lef|lef", "Mor|mor", "Gir|gir", "Bonn|bonn", "Laf|laf", "Roux|roux", "Fauv|fauv", "Mercier|mercier", "Garn|garn", "Chev|chev",
                "Rob|rob", "Bertr|bertr", "Lamb|lamb", "Perr|perr", "Marti|marti", "Leg|leg", "Cl|cl", "Barb|barb", "Brun|brun"},
            {"ois|ois", "èvre|evre", "eau|eau", "ard|ard", "et|et", "ier|ier", "elle|elle", "aud|aud", "in|in", "ault|ault", "ère|ere", "on|on"},
            Order::GivenFamily, Middle::SecondGiven, "France", "33", "0", {"1", "2", "3", "4", "5", "6", "7"}, {2, 2, 2, 2},
            {"courrier.example.fr", "lumen.example.fr"}, {"Rue de la Paix", "Avenue Victor-Hugo", "Place du Marché", "Rue des Écoles"},
            {{"75001", "Paris"}, {"69001", "Lyon"}, {"13001", "Marseille"}, {"31000", "Toulouse"}}, true, true},
        {{"Lucía", "Martina", "Álvaro", "Jesús", "Iñigo", "Sofía", "Hugo", "Mateo", "Valentina", "José", "María", "Andrés", "Begoña", "Raúl",
             "Ramón", "Inés", "Óscar", "Nerea", "Víctor", "Ángela"},
            {"García|garcia", "Fernández|fernandez", "Muñoz|munoz", "Jiménez|jimenez", "Ortega|ortega", "López|lopez", "Martínez|martinez",
                "Sánchez|sanchez", "Pérez|perez", "Gómez|gomez", "Ruiz|ruiz", "Díaz|diaz", "Álvarez|alvarez", "Romero|romero", "Navarro|navarro",
                "Torres|torres", "Domínguez|dominguez", "Vázquez|vazquez", "Ramos|ramos", "Gil|gil", "Serrano|serrano", "Molina|molina",
                "Castillo|castillo", "Iglesias|iglesias"},
            {""}, Order::GivenFamily, Middle::SecondFamily, "Spain", "34", "", {"91", "93", "96", "61", "62", "69"}, {3, 2, 2},
            {"correo.example.es", "sol.example.es"}, {"Calle Mayor", "Gran Vía", "Calle de Alcalá", "Paseo del Prado"},
            {{"28013", "Madrid"}, {"08001", "Barcelona"}, {"46001", "València"}, {"41001", "Sevilla"}}, true, true},
        {{"Dorota", "Łukasz", "Agnieszka", "Małgorzata", "Krzysztof", "Paweł", "Wojciech", "Katarzyna", "Zofia", "Jędrzej", "Grażyna", "Michał",
             "Bartłomiej", "Joanna", "Tomasz", "Ewa", "Piotr", "Anna"},
            {"Kowal|kowal", "Wiśniew|wisniew", "Nowa|nowa", "Lewando|lewando", "Zieliń|zielin", "Szyman|szyman", "Woźni|wozni", "Dąbrow|dabrow",
                "Kozłow|kozlow", "Jankow|jankow", "Mazur|mazur", "Krawczy|krawczy", "Kaczmar|kaczmar", "Grabow|grabow", "Pawłow|pawlow",
                "Michal|michal", "Król|krol", "Wieczor|wieczor"},
            {"ski|ski", "ska|ska", "k|k", "czyk|czyk", "ek|ek", "wicz|wicz", "ak|ak"}, Order::GivenFamily, Middle::Initial, "Poland", "48", "",
            {"501", "512", "601", "698", "790"}, {3, 3}, {"poczta.example.pl", "onet.example.pl"},
            {"ul. Marszałkowska", "ul. Długa", "ul. Świętokrzyska", "ul. Floriańska"},
            {{"00-001", "Warszawa"}, {"30-001", "Kraków"}, {"80-001", "Gdańsk"}, {"50-001", "Wrocław"}}, true, true},
        {{"Åsa", "Björn", "Sören", "Märta", "Lars", "Magnus", "Ingrid", "Astrid", "Linnéa", "Göran", "Örjan", "Sigrid", "Henrik", "Maja", "Elsa",
             "Oskar", "Nils", "Kerstin"},
            {"Lind|lind", "Ny|ny", "Berg|berg", "Sand|sand", "Holm|holm", "Ek|ek", "Sjö|sjo", "Ström|strom", "Lund|lund", "Dahl|dahl", "Å|a",
                "Björk|bjork", "Gran|gran", "Hed|hed", "Fors|fors", "Karl|karl", "Anders|anders", "Johans|johans", "Pers|pers", "Nils|nils"},
            {"son|son", "ström|strom", "qvist|qvist", "gren|gren", "lund|lund", "berg|berg", "man|man", "ling|ling", "blad|blad", "ström|strom"},
            Order::GivenFamily, Middle::SecondGiven, "Sweden", "46", "0", {"8", "31", "40", "18", "70", "73"}, {3, 2, 2},
            {"brev.example.se", "norr.example.se"}, {"Storgatan", "Drottninggatan", "Kungsgatan", "Sveavägen"},
            {{"111 22", "Stockholm"}, {"411 01", "Göteborg"}, {"211 20", "Malmö"}, {"753 10", "Uppsala"}}, true, true},
        {{"Ümit", "Zeynep", "Elif", "Mehmet", "Ayşe", "Mustafa", "Fatma", "Özge", "Çağrı", "Gökhan", "Şule", "Burak", "İrem", "Emre", "Yağmur",
             "Selin", "Oğuz", "Hülya"},
            {"Yıl|yil", "Kaya|kaya", "Demir|demir", "Çelik|celik", "Şahin|sahin", "Yıldız|yildiz", "Öz|oz", "Aydın|aydin", "Arslan|arslan",
                "Doğan|dogan", "Kılıç|kilic", "Aslan|aslan", "Çetin|cetin", "Kara|kara", "Koç|koc", "Kurt|kurt", "Özdemir|ozdemir", "Ak|ak"},
            {"", "maz|maz", "can|can", "soy|soy", "türk|turk", "oğlu|oglu", "er|er", "han|han"}, Order::GivenFamily, Middle::SecondGiven, "Turkey", "90",
            "0", {"212", "216", "312", "532", "542", "555"}, {3, 2, 2}, {"posta.example.com.tr", "ileti.example.com.tr"},
            {"İstiklal Caddesi", "Atatürk Bulvarı", "Bağdat Caddesi"}, {{"34430", "İstanbul"}, {"06420", "Ankara"}, {"35210", "İzmir"}}, true, true},
        {{"Oliver", "Amelia", "George", "Isla", "Harry", "Ava", "Jack", "Emily", "Siobhán", "Eoin", "Niamh", "Ruth", "Thomas", "Charlotte",
             "William", "Grace", "James", "Olivia", "Rhys", "Ffion", "Callum", "Mhairi"},
            {"Smith|smith", "Jones|jones", "Tayl|tayl", "Brown|brown", "Wil|wil", "Evan|evan", "Thom|thom", "Rob|rob", "Walk|walk", "Wright|wright",
                "Hugh|hugh", "Green|green", "Hall|hall", "Wood|wood", "Harr|harr", "Mart|mart", "Cook|cook", "Clark|clark", "Ó Brai|obrai",
                "Mac Giolla|macgiolla", "Ell|ell", "Turn|turn"},
            {"", "s|s", "son|son", "er|er", "ington|ington", "ley|ley", "ford|ford", "ham|ham", "in|in"}, Order::GivenFamily, Middle::Initial,
            "United Kingdom", "44", "0", {"20", "28", "29"}, {4, 4}, {"mail.example.co.uk", "thames.example.co.uk"},
            {"High Street", "Station Road", "Church Lane", "Victoria Road", "Mill Lane"},
            {{"SW1A 1AA", "London"}, {"M1 1AE", "Manchester"}, {"EH1 1YZ", "Edinburgh"}, {"CF10 1EP", "Cardiff"}}, true, true},
        {{"Liam", "Noah", "Olivia", "Emma", "Ethan", "Madison", "Tyler", "Brianna", "Jayden", "DeShawn", "Latoya", "Kayla", "Brandon", "Ashley",
             "Chris", "Jessica", "Michael", "Jennifer", "Zoë", "Renée"},
            {"John|john", "Will|will", "Dav|dav", "Mill|mill", "Wash|wash", "Jeff|jeff", "Lin|lin", "Adam|adam", "Carl|carl", "Mor|mor",
                "Cooper|cooper", "Reed|reed", "Bail|bail", "Bell|bell", "Murph|murph", "Rivera|rivera", "Kelly|kelly", "Howard|howard", "Ward|ward",
                "O'Conn|oconn"},
            {"", "son|son", "s|s", "er|er", "ington|ington", "ey|ey", "ell|ell", "or|or"}, Order::GivenFamily, Middle::Initial, "United States",
            "1", "1", {"212", "415", "312", "617", "206", "512", "305", "702"}, {3, 4}, {"mail.example.com", "inbox.example.net", "pine.example.org"},
            {"Main Street", "Oak Avenue", "Maple Drive", "Elm Street", "Sunset Boulevard"},
            {{"10001", "New York"}, {"94103", "San Francisco"}, {"60601", "Chicago"}, {"02108", "Boston"}, {"98101", "Seattle"}}, true, false},
        {{"Giulia", "Francesco", "Chiara", "Alessandro", "Sofia", "Lorenzo", "Niccolò", "Aurora", "Matteo", "Beatrice", "Andrea", "Federica",
             "Giuseppe", "Lucrezia", "Mattia", "Ilaria"},
            {"Ross|ross", "Russ|russ", "Ferr|ferr", "Espos|espos", "Bianch|bianch", "Roman|roman", "Colomb|colomb", "Ricc|ricc", "Marin|marin",
                "Grec|grec", "Brun|brun", "Gall|gall", "Cont|cont", "De Luc|deluc", "Mancin|mancin", "Costa|costa", "Giordan|giordan", "Lombard|lombard"},
            {"i|i", "o|o", "a|a", "etti|etti", "ini|ini", "ello|ello", "one|one"}, Order::GivenFamily, Middle::SecondGiven, "Italy", "39", "",
            {"06", "02", "011", "055", "081", "347", "333", "389"}, {3, 4}, {"posta.example.it", "tevere.example.it"},
            {"Via Roma", "Corso Vittorio Emanuele", "Via Garibaldi", "Piazza del Duomo"},
            {{"00184", "Roma"}, {"20121", "Milano"}, {"10121", "Torino"}, {"50122", "Firenze"}}, true, true},
        {{"Γιώργος|giorgos", "Μαρία|maria", "Νίκος|nikos", "Ελένη|eleni", "Δημήτρης|dimitris", "Κατερίνα|katerina", "Γιάννης|giannis",
             "Σοφία|sofia", "Κώστας|kostas", "Αναστασία|anastasia", "Παναγιώτης|panagiotis", "Βασιλική|vasiliki", "Χρήστος|christos",
             "Ιωάννα|ioanna", "Αλέξανδρος|alexandros", "Δέσποινα|despoina"},
            {"Παπαδ|papad", "Κωνσταντιν|konstantin", "Γεωργ|georg", "Νικολ|nikol", "Δημητρ|dimitr", "Αντων|anton", "Μιχαηλ|michail", "Ιωανν|ioann",
                "Αλεξ|alex", "Σταυρ|stavr", "Βασιλ|vasil", "Χριστ|christ", "Οικονομ|oikonom", "Μακρ|makr", "Καραγιαν|karagian"},
            {"όπουλος|opoulos", "ίδης|idis", "άκης|akis", "ίου|iou", "άτος|atos", "ίδου|idou", "οπούλου|opoulou"}, Order::GivenFamily, Middle::None,
            "Greece", "30", "", {"210", "231", "261", "690", "694", "697"}, {3, 4}, {"taxydromeio.example.gr", "aigaio.example.gr"},
            {"Οδός Ερμού", "Λεωφόρος Κηφισίας", "Οδός Αθηνάς"}, {{"105 57", "Αθήνα"}, {"546 24", "Θεσσαλονίκη"}, {"262 21", "Πάτρα"}}, true, true},
        {{"Иван|ivan", "Мария|maria", "Алексей|aleksey", "Наталья|natalya", "Дмитрий|dmitry", "Ольга|olga", "Сергей|sergey", "Екатерина|ekaterina",
             "Андрей|andrey", "Татьяна|tatyana", "Михаил|mikhail", "Анастасия|anastasia", "Юрий|yuri", "Ксения|ksenia", "Пётр|pyotr",
             "Людмила|lyudmila"},
            {"Смирн|smirn", "Иван|ivan", "Кузнец|kuznets", "Попов|popov", "Васил|vasil", "Петр|petr", "Соколов|sokolov", "Михайл|mikhayl",
                "Новик|novik", "Фёдор|fyodor", "Морозов|morozov", "Волк|volk", "Алексе|alekse", "Лебеде|lebede", "Семён|semyon", "Егор|egor",
                "Павл|pavl", "Козл|kozl"},
            {"ов|ov", "ова|ova", "ев|ev", "ева|eva", "ин|in", "ина|ina", "ский|sky"}, Order::GivenFamily, Middle::Patronymic, "Russia", "7", "8",
            {"495", "499", "812", "383", "916", "903", "926"}, {3, 2, 2}, {"pochta.example.ru", "sever.example.ru"},
            {"ул. Тверская", "Невский проспект", "ул. Ленина", "ул. Арбат"},
            {{"125009", "Москва"}, {"191186", "Санкт-Петербург"}, {"630099", "Новосибирск"}}, true, false},
        {{"Олександр|oleksandr", "Оксана|oksana", "Тарас|taras", "Ганна|hanna", "Богдан|bohdan", "Ірина|iryna", "Андрій|andrii", "Наталія|nataliia",
             "Юлія|yuliia", "Дмитро|dmytro", "Ольга|olha", "Євген|yevhen"},
            {"Шевчен|shevchen", "Бонда|bonda", "Коваль|koval", "Ткач|tkach", "Мельни|melny", "Кравч|kravch", "Олійни|oliyny", "Лисен|lysen",
                "Гончар|honchar", "Савчен|savchen", "Руден|ruden", "Марчен|marchen"},
            {"ко|ko", "ренко|renko", "ук|uk", "енко|enko", "чук|chuk", "ик|yk"}, Order::GivenFamily, Middle::Patronymic, "Ukraine", "380", "0",
            {"44", "32", "48", "67", "50", "97"}, {3, 2, 2}, {"poshta.example.ua", "dnipro.example.ua"}, {"вул. Хрещатик", "вул. Франка"},
            {{"01001", "Київ"}, {"79000", "Львів"}, {"65000", "Одеса"}}, true, false},
        {{"محمد|mohamed", "أحمد|ahmed", "فاطمة|fatma", "مريم|mariam", "يوسف|youssef", "علي|ali", "نور|nour", "خالد|khaled", "سارة|sara",
             "عمر|omar", "ليلى|layla", "حسن|hassan", "منى|mona", "كريم|karim", "ياسمين|yasmin", "طارق|tarek"},
            {"حسن|hassan", "إبراهيم|ibrahim", "عبد الله|abdallah", "السيد|elsayed", "منصور|mansour", "الشريف|elsherif", "عثمان|osman", "سليمان|soliman",
                "النجار|elnaggar", "المصري|elmasry", "فاروق|farouk", "جمال|gamal", "رشاد|rashad", "زكي|zaki", "شاكر|shaker", "عادل|adel"},
            {""}, Order::GivenFamily, Middle::FatherName, "Egypt", "20", "0", {"2", "3", "10", "11", "12", "15"}, {4, 4},
            {"bareed.example.eg", "nile.example.eg"}, {"شارع التحرير", "شارع الهرم", "كورنيش النيل"},
            {{"11511", "القاهرة"}, {"21599", "الإسكندرية"}, {"12511", "الجيزة"}}, false, false},
        {{"נועה|noa", "יוסף|yosef", "שרה|sara", "דוד|david", "מיכל|michal", "אברהם|avraham", "תמר|tamar", "יונתן|yonatan", "רחל|rachel",
             "איתי|itai", "אורית|orit", "משה|moshe", "שירה|shira", "עומר|omer"},
            {"כהן|cohen", "לוי|levi", "מזרחי|mizrahi", "פרץ|peretz", "ביטון|biton", "דהן|dahan", "אברהם|avraham", "פרידמן|friedman", "אזולאי|azoulay",
                "מלכה|malka", "שפירא|shapira", "גולן|golan", "רוזן|rosen", "קפלן|kaplan", "ברק|barak", "אשכנזי|ashkenazi"},
            {""}, Order::GivenFamily, Middle::SecondGiven, "Israel", "972", "0", {"2", "3", "4", "8", "50", "52", "54"}, {3, 4},
            {"doar.example.co.il", "kinneret.example.co.il"}, {"רחוב הרצל", "שדרות רוטשילד", "רחוב יפו"},
            {{"6100000", "תל אביב"}, {"9100000", "ירושלים"}, {"3100000", "חיפה"}}, false, false},
        {{"अरुण|arun", "प्रिया|priya", "राहुल|rahul", "अनीता|anita", "विकास|vikas", "सुनीता|sunita", "अमित|amit", "पूजा|pooja", "संजय|sanjay",
             "नेहा|neha", "राजेश|rajesh", "कविता|kavita", "आदित्य|aditya", "दीपिका|deepika", "मनोज|manoj", "श्वेता|shweta"},
            {"शर्मा|sharma", "वर्मा|verma", "गुप्ता|gupta", "सिंह|singh", "कुमार|kumar", "पटेल|patel", "जोशी|joshi", "मिश्रा|mishra", "यादव|yadav",
                "चौहान|chauhan", "अग्रवाल|agarwal", "श्रीवास्तव|srivastava", "त्रिपाठी|tripathi", "पांडे|pandey", "राव|rao", "मेहता|mehta"},
            {""}, Order::GivenFamily, Middle::SecondGiven, "India", "91", "0", {"11", "22", "80", "98", "99", "97", "70"}, {3, 5},
            {"daak.example.in", "ganga.example.in"}, {"महात्मा गांधी मार्ग", "नेहरू रोड", "स्टेशन रोड"},
            {{"110001", "नई दिल्ली"}, {"400001", "मुंबई"}, {"560001", "बेंगलुरु"}}, false, false, 70},
        {{"สมชาย|somchai", "สมศรี|somsri", "ประเสริฐ|prasert", "วิไล|wilai", "สุรชัย|surachai", "มาลี|malee", "อนันต์|anan", "กมล|kamol",
             "นภา|napa", "ธนา|thana", "ปรีชา|preecha", "รัตนา|rattana"},
            {"สุข|suk", "ศรี|sri", "วงศ์|wong", "ทอง|thong", "แก้ว|kaew", "ใจดี|jaidee", "รุ่ง|rung", "เจริญ|charoen", "บุญ|boon", "ชัย|chai"},
            {"สวัสดิ์|sawat", "สมบูรณ์|somboon", "เรือง|rueang", "มณี|manee", "ประเสริฐ|prasert", "ศักดิ์|sak"}, Order::GivenFamily, Middle::None,
            "Thailand", "66", "0", {"2", "53", "76", "81", "89", "62"}, {3, 4}, {"praisanee.example.co.th", "chao.example.co.th"},
            {"ถนนสุขุมวิท", "ถนนสีลม", "ถนนเยาวราช"}, {{"10110", "กรุงเทพมหานคร"}, {"50200", "เชียงใหม่"}, {"83000", "ภูเก็ต"}}, false, false},
        {{"伟|wei", "芳|fang", "娜|na", "敏|min", "静|jing", "丽|li", "强|qiang", "磊|lei", "军|jun", "洋|yang", "勇|yong", "艳|yan", "杰|jie", "涛|tao",
             "明|ming", "超|chao", "秀英|xiuying", "桂英|guiying", "建华|jianhua", "志强|zhiqiang", "晓东|xiaodong", "海燕|haiyan", "子涵|zihan",
             "雨桐|yutong", "浩然|haoran", "欣怡|xinyi"},
            {"王|wang", "李|li", "张|zhang", "刘|liu", "陈|chen", "杨|yang", "黄|huang", "赵|zhao", "吴|wu", "周|zhou", "徐|xu", "孙|sun", "马|ma",
                "朱|zhu", "胡|hu", "郭|guo", "何|he", "林|lin", "罗|luo", "高|gao", "欧阳|ouyang", "司马|sima"},
            {""}, Order::FamilyGivenJoined, Middle::SecondGiven, "China", "86", "0", {"10", "21", "20", "755", "138", "139", "186", "150"},
            {4, 4}, {"youxiang.example.cn", "changjiang.example.cn"}, {"长安街", "南京路", "中山路"},
            {{"100000", "北京"}, {"200000", "上海"}, {"510000", "广州"}, {"518000", "深圳"}}, false, false, 85},
        {{"太郎|taro", "花子|hanako", "翔太|shota", "陽菜|hina", "大輔|daisuke", "さくら|sakura", "健一|kenichi", "美咲|misaki", "拓也|takuya",
             "由美|yumi", "蓮|ren", "結衣|yui", "ひろし|hiroshi", "めぐみ|megumi", "直樹|naoki", "愛|ai"},
            {"山|yama", "田|ta", "中|naka", "佐|sa", "鈴|suzu", "高|taka", "伊|i", "渡|wata", "小|ko", "松|matsu", "井|i", "木|ki", "石|ishi", "森|mori"},
            {"田|da", "中|naka", "本|moto", "村|mura", "川|kawa", "藤|fuji", "木|ki", "口|guchi", "橋|hashi", "野|no", "島|shima", "崎|zaki"},
            Order::FamilyGiven, Middle::None, "Japan", "81", "0", {"3", "6", "52", "90", "80", "70"}, {4, 4}, {"yubin.example.jp", "sakura.example.ne.jp"},
            {"銀座", "本町", "栄町"}, {{"100-0001", "東京都千代田区"}, {"530-0001", "大阪市北区"}, {"460-0008", "名古屋市中区"}}, false, false},
        {{"민준|minjun", "서연|seoyeon", "도윤|doyun", "지우|jiwoo", "하준|hajun", "서윤|seoyun", "지호|jiho", "하은|haeun", "준서|junseo",
             "수아|sua", "현우|hyunwoo", "지민|jimin", "예준|yejun", "채원|chaewon", "성민|seongmin", "유진|yujin"},
            {"김|kim", "이|lee", "박|park", "최|choi", "정|jung", "강|kang", "조|cho", "윤|yoon", "장|jang", "임|lim", "한|han", "오|oh", "서|seo",
                "신|shin", "권|kwon", "황|hwang", "남궁|namgung"},
            {""}, Order::FamilyGivenJoined, Middle::None, "South Korea", "82", "0", {"2", "31", "51", "10"}, {4, 4},
            {"upyeon.example.co.kr", "hangang.example.co.kr"}, {"세종대로", "테헤란로", "해운대로"},
            {{"04524", "서울특별시"}, {"48058", "부산광역시"}, {"13494", "성남시"}}, false, false},
        {{"An", "Bình", "Châu", "Dũng", "Hà", "Hải", "Hạnh", "Hoa", "Hùng", "Lan", "Linh", "Minh", "Nam", "Ngọc", "Phương", "Quang", "Thảo", "Trang",
             "Tuấn", "Việt"},
            {"Nguyễn|nguyen", "Trần|tran", "Lê|le", "Phạm|pham", "Hoàng|hoang", "Huỳnh|huynh", "Phan|phan", "Vũ|vu", "Võ|vo", "Đặng|dang",
                "Bùi|bui", "Đỗ|do", "Hồ|ho", "Ngô|ngo", "Dương|duong", "Lý|ly"},
            {""}, Order::FamilyGiven, Middle::SecondGiven, "Vietnam", "84", "0", {"24", "28", "91", "90", "98", "97"}, {3, 2, 2},
            {"thu.example.vn", "songhong.example.vn"}, {"Đường Lê Lợi", "Phố Hàng Bạc", "Đường Nguyễn Huệ"},
            {{"100000", "Hà Nội"}, {"700000", "Thành phố Hồ Chí Minh"}, {"550000", "Đà Nẵng"}}, true, true, 95},
        {{"João", "Maria", "Ana", "Pedro", "Luíza", "Gabriel", "Júlia", "Lucas", "Beatriz", "Matheus", "Larissa", "Thiago", "Vitória", "Rafael",
             "Letícia", "Caio"},
            {"Silva|silva", "Santos|santos", "Oliveira|oliveira", "Souza|souza", "Rodrigues|rodrigues", "Ferreira|ferreira", "Alves|alves",
                "Pereira|pereira", "Lima|lima", "Gomes|gomes", "Conceição|conceicao", "Araújo|araujo", "Ribeiro|ribeiro", "Carvalho|carvalho",
                "Brandão|brandao", "Magalhães|magalhaes"},
            {""}, Order::GivenFamily, Middle::SecondFamily, "Brazil", "55", "0", {"11", "21", "31", "41", "51", "61"}, {5, 4},
            {"correio.example.com.br", "ipe.example.com.br"}, {"Avenida Paulista", "Rua Augusta", "Rua das Flores"},
            {{"01310-100", "São Paulo"}, {"20040-020", "Rio de Janeiro"}, {"30130-010", "Belo Horizonte"}}, true, true, 95},
        {{"Adebayo", "Chiamaka", "Oluwaseun", "Ngozi", "Emeka", "Folake", "Tunde", "Aisha", "Ifeoma", "Babatunde", "Yetunde", "Chinedu", "Funmilayo",
             "Obinna"},
            {"Okafor|okafor", "Adeyemi|adeyemi", "Balogun|balogun", "Okonkwo|okonkwo", "Eze|eze", "Ogunleye|ogunleye", "Abubakar|abubakar",
                "Nwosu|nwosu", "Adebayo|adebayo", "Chukwu|chukwu", "Olawale|olawale", "Ibrahim|ibrahim", "Obi|obi", "Afolabi|afolabi"},
            {""}, Order::GivenFamily, Middle::SecondGiven, "Nigeria", "234", "0", {"803", "806", "813", "701", "1"}, {3, 4},
            {"mail.example.com.ng", "naija.example.com.ng"}, {"Broad Street", "Allen Avenue", "Ahmadu Bello Way"},
            {{"100001", "Lagos"}, {"900001", "Abuja"}, {"200001", "Ibadan"}}, true, false},
        {{"Bence", "Zsófia", "Levente", "Réka", "Ádám", "Eszter", "Gergő", "Anikó", "Zoltán", "Krisztina", "Péter", "Katalin", "László", "Ildikó"},
            {"Nagy|nagy", "Kovács|kovacs", "Tóth|toth", "Szabó|szabo", "Horváth|horvath", "Varga|varga", "Kiss|kiss", "Molnár|molnar", "Németh|nemeth",
                "Farkas|farkas", "Balogh|balogh", "Papp|papp", "Takács|takacs", "Juhász|juhasz", "Lakatos|lakatos", "Mészáros|meszaros"},
            {""}, Order::FamilyGiven, Middle::SecondGiven, "Hungary", "36", "06", {"1", "20", "30", "70", "62"}, {3, 4},
            {"level.example.hu", "duna.example.hu"}, {"Andrássy út", "Váci utca", "Rákóczi út"},
            {{"1051", "Budapest"}, {"6720", "Szeged"}, {"4024", "Debrecen"}}, true, true},
    };
    return all;
}

// Used for the personal and the phone book alike; the list below it serves the work book only.
const char *const s_personalGroups[] = {"Family", "Friends", "Football", "Neighbours", "Choir", "School", "Book club"};
const char *const s_workGroups[] = {"Colleagues", "Customers", "Suppliers", "Project Atlas", "Board"};
// These literals are UTF-8 and have to be read with fromUtf8(); as Latin-1 the Japanese, Greek and
// Russian names would be garbled.
const char *const s_companies[] = {"Nordlicht GmbH", "Atlas Logistics", "Lumen Software AG", "Café Olé", "Kaiyō Trading 株式会社", "Βόρειος ΑΕ",
    "ООО «Север»", "Sol y Mar S.L.", "Tata Ventures", "Müller & Söhne KG", "Hangang Tech", "Quinta do Vale Ltda."};

// The parts stay separate because each consumer orders them differently: formatted() follows the
// culture, email() uses the roman halves alone, and original() sorts the middle name into one of
// two fields.
struct Name
{
    Word given;
    Word middle; // empty native when none
    Word family;
};

// How often people write a second name down, in percent.
int middleChance(const Culture &culture)
{
    // Any value from 0 up is an override, so 0 can mean "no second name at all"; only a negative
    // value leads to the defaults below.
    if (culture.middlePercent >= 0) {
        return culture.middlePercent;
    }
    switch (culture.middle) {
    case Middle::Initial:
        return 70;
    case Middle::SecondGiven:
        return 45;
    case Middle::SecondFamily:
        return 95;
    case Middle::Patronymic:
        return 70;
    case Middle::FatherName:
        return 90;
    case Middle::None:
        break;
    }
    return 0;
}

// Joins the two halves in step, so the e-mail form always fits the written one: "Mühl|muehl" and
// "bach|bach" give "Mühlbach" and "muehlbach". Root and ending are drawn independently, which
// makes the number of family names the product of both lists; pickCulture() counts on that.
Word familyName(const Culture &culture, Random &random)
{
    const Word root = word(culture.familyRoots.at(random.bounded(int(culture.familyRoots.size()))));
    const Word ending = word(culture.familyEndings.at(random.bounded(int(culture.familyEndings.size()))));
    return {root.native + ending.native, root.roman + ending.roman};
}

// Draws the given name, then the family name, then decides on a second name. When that chance
// fails, the middle word stays empty, and the later steps test for exactly that. For a culture
// without second names the chance is 0, so the switch is not entered.
Name makeName(const Culture &culture, Random &random)
{
    Name name;
    name.given = word(culture.given.at(random.bounded(int(culture.given.size()))));
    name.family = familyName(culture, random);
    if (random.chance(middleChance(culture))) {
        switch (culture.middle) {
        case Middle::Initial: {
            const QChar letter(QLatin1Char(char('A' + random.bounded(26))));
            // Keeps the dot out of the roman half: "M." is shown in the name while "m" goes into
            // an e-mail address.
            name.middle = {QString(letter) + QLatin1Char('.'), QString(letter).toLower()};
            break;
        }
        case Middle::SecondGiven:
            name.middle = word(culture.given.at(random.bounded(int(culture.given.size()))));
            break;
        case Middle::SecondFamily:
        case Middle::FatherName:
            // The father's name comes from the list of given names; a second family name is built
            // from root and ending like the first.
            name.middle = culture.middle == Middle::FatherName ? word(culture.given.at(random.bounded(int(culture.given.size()))))
                                                                : familyName(culture, random);
            break;
        case Middle::Patronymic: {
            const Word father = word(culture.given.at(random.bounded(int(culture.given.size()))));
            const bool female = random.chance(50);
            // The suffix is added to the father's name as it stands: "Иван|ivan" becomes
            // "Иванович" and "ivanovich", or "Ивановна" and "ivanovna" in the other half of the
            // cases.
            name.middle = {father.native + QString::fromUtf8(female ? "овна" : "ович"), father.roman + QLatin1String(female ? "ovna" : "ovich")};
            break;
        }
        case Middle::None:
            break;
        }
    }
    return name;
}

// Puts the name in the order the culture writes it. The presence of a space in the result matters
// later: duplicate() uses it to tell whether a name can be reordered or shortened.
QString formatted(const Culture &culture, const Name &name)
{
    QStringList parts;
    switch (culture.order) {
    case Order::GivenFamily:
        parts << name.given.native;
        if (culture.middle == Middle::SecondFamily) {
            // Spanish and Portuguese: the second family name comes last.
            parts << name.family.native << name.middle.native;
        } else {
            parts << name.middle.native << name.family.native;
        }
        // Without this, a missing second name would leave two spaces between the given and the
        // family name.
        parts.removeAll(QString());
        return parts.join(QLatin1Char(' '));
    case Order::FamilyGiven:
        parts << name.family.native;
        if (!name.middle.native.isEmpty()) {
            parts << name.middle.native;
        }
        parts << name.given.native;
        return parts.join(QLatin1Char(' '));
    case Order::FamilyGivenJoined:
        // No separator at all, and an empty middle name adds nothing: "王" and "秀英" give "王秀英".
        return name.family.native + name.middle.native + name.given.native;
    }
    // Not reached for the three orders above; it is there for compilers that want a return on
    // every path.
    return QString();
}

// Uses the roman halves only, in one of six patterns. The index is the person's place in the book
// and serves to make addresses differ between people of the same name.
QString email(const Name &name, const QString &domain, int index, Random &random)
{
    const QString given = name.given.roman;
    const QString family = name.family.roman;
    QString local;
    // The draws 0 to 4 have a case each, and 5 falls to the default.
    switch (random.bounded(6)) {
    case 0:
        local = given + QLatin1Char('.') + family;
        break;
    case 1:
        local = given.left(1) + family;
        break;
    case 2:
        local = given + family;
        break;
    case 3:
        local = family + QLatin1Char('.') + given;
        break;
    case 4:
        local = given + QLatin1Char('_') + family;
        break;
    default:
        // With a middle name this gives "anna.m.schmidt"; without one it is the same as the first
        // pattern.
        local = given + (name.middle.roman.isEmpty() ? QString() : QLatin1Char('.') + name.middle.roman.left(1)) + QLatin1Char('.') + family;
        break;
    }
    // Roman forms derived from the written name could bring in a space or an apostrophe, which the
    // address should not hold.
    local.remove(QLatin1Char(' '));
    local.remove(QLatin1Char('\''));
    if (random.chance(60)) {
        // The last three digits come from the index and the thousands from the draw: index 1234
        // with draw 57 gives 234 + 57000 = 57234. Leading zeros do not appear, so draw 0 gives
        // just "234".
        local += QString::number(index % 1000 + random.bounded(90) * 1000);
    }
    return local + QLatin1Char('@') + domain;
}

// Holds the digits of one number in parts, so that written() can produce several spellings which
// all mean the same number.
struct PhoneNumber
{
    QString callingCode;
    QString trunk;
    QString area;
    QString subscriber;
    QVector<int> groups;
};

// Cuts the subscriber number by the group sizes: "2345678" with {3, 4} and a space gives "234
// 5678". The sizes have to add up to its length, or digits would be left out.
QString grouped(const PhoneNumber &number, const QString &separator)
{
    QStringList parts;
    int at = 0;
    for (int size : number.groups) {
        parts << number.subscriber.mid(at, size);
        at += size;
    }
    return parts.join(separator);
}

enum class PhoneStyle
{
    International, // +49 30 123 4567
    InternationalTrunk, // +49 (0)30 1234567
    Compact, // +49301234567
    DoubleZero, // 0049 30 1234567
    National, // 030 123 4567
    NationalDashed, // 030-123-4567
    NationalSlash, // 030/1234567
    NationalBrackets, // (030) 123-4567
    Dotted, // 030.123.4567
};

// Spells the same number in the chosen style. The international forms leave the trunk prefix out
// and start from the area code; the national ones put it in front and drop the calling code.
QString written(const PhoneNumber &number, PhoneStyle style)
{
    // For example "0" and "30" give "030".
    const QString national = number.trunk + number.area;
    switch (style) {
    case PhoneStyle::International:
        return QLatin1Char('+') + number.callingCode + QLatin1Char(' ') + number.area + QLatin1Char(' ') + grouped(number, QStringLiteral(" "));
    case PhoneStyle::InternationalTrunk:
        // The bracketed zero makes sense only where the trunk prefix is a plain "0". For other
        // prefixes, such as "1" or "06", or none, the number is written with dashes instead, as in
        // "+1-212-234-5678".
        if (number.trunk == QLatin1String("0")) {
            return QLatin1Char('+') + number.callingCode + QStringLiteral(" (0)") + number.area + QLatin1Char(' ') + number.subscriber;
        }
        return QLatin1Char('+') + number.callingCode + QLatin1Char('-') + number.area + QLatin1Char('-') + grouped(number, QStringLiteral("-"));
    case PhoneStyle::Compact:
        return QLatin1Char('+') + number.callingCode + number.area + number.subscriber;
    case PhoneStyle::DoubleZero:
        return QLatin1String("00") + number.callingCode + QLatin1Char(' ') + number.area + QLatin1Char(' ') + number.subscriber;
    case PhoneStyle::National:
        return national + QLatin1Char(' ') + grouped(number, QStringLiteral(" "));
    case PhoneStyle::NationalDashed:
        return national + QLatin1Char('-') + grouped(number, QStringLiteral("-"));
    case PhoneStyle::NationalSlash:
        return national + QLatin1Char('/') + number.subscriber;
    case PhoneStyle::NationalBrackets:
        return QLatin1Char('(') + national + QStringLiteral(") ") + grouped(number, QStringLiteral("-"));
    case PhoneStyle::Dotted:
        return national + QLatin1Char('.') + grouped(number, QStringLiteral("."));
    }
    return QString();
}

// original() picks from this list until it finds a spelling unlike the first one. That loop ends
// only because the entries give different texts, so the list must keep at least two such styles.
const PhoneStyle s_internationalStyles[] = {PhoneStyle::International, PhoneStyle::InternationalTrunk, PhoneStyle::Compact, PhoneStyle::DoubleZero};

PhoneNumber phoneNumber(const Culture &culture, Random &random)
{
    PhoneNumber number;
    number.callingCode = QLatin1String(culture.callingCode);
    number.trunk = QLatin1String(culture.trunk);
    number.area = QLatin1String(culture.areas.at(random.bounded(int(culture.areas.size()))));
    // Adds up the group sizes while copying them: {3, 4} gives 7, made of one leading digit from 2
    // to 9 and six free ones.
    int length = 0;
    for (int size : culture.groups) {
        number.groups << size;
        length += size;
    }
    // The first digit of a subscriber number is never 0 or 1.
    number.subscriber = QString::number(2 + random.bounded(8)) + random.digits(length - 1);
    return number;
}

QString randomWritten(const PhoneNumber &number, Random &random)
{
    // Half in an international form, which means the same everywhere.
    if (random.chance(50)) {
        return written(number, random.pick(s_internationalStyles));
    }
    // These spellings carry no calling code, so a program that compares them has to know the
    // country.
    static const PhoneStyle national[] = {PhoneStyle::National, PhoneStyle::NationalDashed, PhoneStyle::NationalSlash, PhoneStyle::NationalBrackets,
        PhoneStyle::Dotted};
    return written(number, random.pick(national));
}

// Drops accents in two steps, by decomposition and by table: "Małgorzata" gives "Malgorzata" and
// "Groß" gives "Gross". Besides the derived roman names, duplicate() uses it both to change a name
// and to find out whether there is anything to change.
QString withoutAccents(const QString &text)
{
    // The decomposed form splits "é" into "e" and a combining accent, which the loop below then
    // leaves out.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString plain;
    plain.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing) {
            plain += c;
        }
    }
    // These letters have no decomposition, so removing marks does not touch them and they need a
    // replacement of their own.
    static const QMap<QChar, QString> folded = {{QChar(0x00df), QStringLiteral("ss")}, {QChar(0x0141), QStringLiteral("L")},
        {QChar(0x0142), QStringLiteral("l")}, {QChar(0x00d8), QStringLiteral("O")}, {QChar(0x00f8), QStringLiteral("o")},
        {QChar(0x0131), QStringLiteral("i")}, {QChar(0x0110), QStringLiteral("D")}, {QChar(0x0111), QStringLiteral("d")}};
    QString out;
    out.reserve(plain.size());
    for (const QChar c : qAsConst(plain)) {
        out += folded.value(c, QString(c));
    }
    // Decomposition also takes Korean syllables apart. Composing them again returns such a name
    // unchanged, which the comparison in duplicate() depends on.
    return out.normalized(QString::NormalizationForm_C);
}

// "Tom.Hansen@Example.org" for "tom.hansen@example.org": what another program wrote down.
QString emailInOtherCase(const QString &address)
{
    QString out = address;
    bool start = true;
    for (QChar &c : out) {
        if (start) {
            c = c.toUpper();
        }
        start = c == QLatin1Char('.') || c == QLatin1Char('@') || c == QLatin1Char('_');
    }
    return out;
}

// Builds length, type, data and checksum in the order PNG asks for. The type must be exactly four
// characters, because that many bytes are read from it. Empty data is fine: the length is then 0
// and the checksum covers the type alone.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    uchar length[4];
    // Counts the data only, not the type or the checksum, and is big-endian on every machine.
    qToBigEndian(quint32(data.size()), length);
    chunk.append(reinterpret_cast<const char *>(length), 4);
    const QByteArray body = QByteArray(type, 4) + data;
    chunk.append(body);
    // CRC-32 of type and data, as PNG wants it.
    quint32 crc = 0xffffffffu;
    for (const char byte : body) {
        // The cast matters where char is signed: a byte such as 0x89 would otherwise be
        // sign-extended and disturb the upper bits of the checksum.
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit) {
            // Subtracting the lowest bit from 0 gives a mask of all ones or all zeros, so the
            // polynomial is applied only when that bit was set, without a branch.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    uchar crcBytes[4];
    qToBigEndian(crc ^ 0xffffffffu, crcBytes);
    chunk.append(reinterpret_cast<const char *>(crcBytes), 4);
    return chunk;
}

// A 48x48 portrait-like picture: a face-coloured disc on a background, with grain, so it
// compresses about as badly as a small photo does.
QByteArray photo(Random &random)
{
    const int side = 48;
    const int background[3] = {random.bounded(200), random.bounded(200), random.bounded(200)};
    const int skin[3] = {150 + random.bounded(100), 100 + random.bounded(80), 70 + random.bounded(70)};
    QByteArray raw;
    // A row is 48 * 3 colour bytes and one filter byte, 145 in all, so the picture takes 6960
    // bytes before compression.
    raw.reserve((side * 3 + 1) * side);
    for (int y = 0; y < side; ++y) {
        // Each PNG row begins with its filter type; 0 means the bytes are stored as they are.
        raw.append('\0');
        for (int x = 0; x < side; ++x) {
            const int dx = x - side / 2;
            const int dy = y - side / 2;
            // Weighting dy by 3/4 makes the disc taller than wide: the limit is 16 * 16 = 256, so
            // dx reaches 15 (225) while dy reaches 18 (243).
            const bool face = dx * dx + dy * dy * 3 / 4 < (side / 3) * (side / 3);
            for (int c = 0; c < 3; ++c) {
                const int grain = random.bounded(8) - 4;
                // The grain runs from -4 to 3 and the slope from -5 to 5, so a skin value of 249
                // could reach 257. Without the bound the char would wrap and leave a dark speck.
                raw.append(char(qBound(0, (face ? skin[c] : background[c]) + grain + (y - x) / 8, 255)));
            }
        }
    }
    QByteArray header;
    uchar size[8];
    // Width and height go in as two big-endian numbers of four bytes each.
    qToBigEndian(quint32(side), size);
    qToBigEndian(quint32(side), size + 4);
    header.append(reinterpret_cast<const char *>(size), 8);
    // The length is given because the literal contains zero bytes, at which a plain append would
    // stop. With the 8 bytes before them these 5 complete the 13-byte header.
    header.append("\x08\x02\x00\x00\x00", 5);
    // qCompress puts a 4-byte length before the zlib stream that PNG wants.
    const QByteArray compressed = qCompress(raw, 6).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed) + pngChunk("IEND", QByteArray());
}

// Lays 128 random bits out as a version 4 UUID. The "4" in the pattern is the version, and 0x8000
// over 14 random bits makes the fourth group start with 8, 9, a or b. Zero padding keeps each
// group at full width. The result also serves as the card's file name.
QString uid(Random &random)
{
    const quint64 a = random.next();
    const quint64 b = random.next();
    QString text = QStringLiteral("%1-%2-4%3-%4-%5")
                       .arg(a >> 32, 8, 16, QLatin1Char('0'))
                       .arg((a >> 16) & 0xffff, 4, 16, QLatin1Char('0'))
                       .arg(a & 0xfff, 3, 16, QLatin1Char('0'))
                       .arg(0x8000 | ((b >> 48) & 0x3fff), 4, 16, QLatin1Char('0'))
                       .arg(b & 0xffffffffffffULL, 12, 16, QLatin1Char('0'));
    return text;
}

QString bookFor(Random &random)
{
    // The rolls 0 to 4 mean personal, 5 to 7 work, 8 and 9 phone, so half, three tenths and a
    // fifth. writeFolders() makes a folder for each of these names, so a new name has to be added
    // there too.
    const int roll = random.bounded(10);
    return QLatin1String(roll < 5 ? "personal" : roll < 8 ? "work" : "phone");
}

QStringList pickGroups(const QString &book, Random &random)
{
    QStringList groups;
    // Seven in ten people are in no group, and vCard() then leaves the CATEGORIES line out.
    if (!random.chance(30)) {
        return groups;
    }
    const int count = 1 + random.bounded(2);
    for (int i = 0; i < count; ++i) {
        const QString group = QString::fromUtf8(book == QLatin1String("work") ? random.pick(s_workGroups) : random.pick(s_personalGroups));
        // Two draws may hit the same group; it is then listed once, so a count of 2 can still end
        // as one group.
        if (!groups.contains(group)) {
            groups << group;
        }
    }
    return groups;
}

// Cultures with more names are drawn more often, so that every script is in a small book and homonyms in a large
// one stay about as rare as in real ones.
const Culture &pickCulture(Random &random)
{
    // Holds running totals of the culture weights, worked out once on first use. Each entry is the
    // end of its culture's share, so the order has to match cultures().
    static const std::vector<quint64> cumulative = [] {
        std::vector<quint64> sums;
        quint64 sum = 0;
        for (const Culture &culture : cultures()) {
            const double families = double(culture.familyRoots.size() * culture.familyEndings.size());
            const double plain = double(culture.given.size()) * families;
            // The number of different second names: 26 letters for an initial, the family names
            // for a second one, 1 for none, and otherwise the given names.
            const double middles = culture.middle == Middle::Initial ? 26
                : culture.middle == Middle::SecondFamily             ? families
                : culture.middle == Middle::None                     ? 1
                                                                     : double(culture.given.size());
            // One over the chance that two people of the culture have the same full name.
            const double q = middleChance(culture) / 100.0;
            // Two people match when both leave the second name out, or when both write the same
            // one; the two terms add up these cases. For South Korea, with 16 given and 17 family
            // names and no second name, q is 0 and this is simply 16 * 17 = 272.
            const double names = 1 / ((1 - q) * (1 - q) / plain + q * q / (plain * middles));
            // The power below 1 narrows the gap between cultures with many and with few names: 272
            // becomes 155. Each weight stays at 1 or more, so the totals keep rising and every
            // culture can be drawn.
            sum += quint64(std::pow(names, 0.9));
            sums.push_back(sum);
        }
        return sums;
    }();
    const quint64 roll = random.next() % cumulative.back();
    // Finds the first total above the roll. With totals 155 and 400, roll 154 takes the first
    // culture and 155 the second. The roll is below the last total, so the search cannot run off
    // the end.
    const auto it = std::upper_bound(cumulative.begin(), cumulative.end(), roll);
    return cultures().at(size_t(it - cumulative.begin()));
}

// Makes a person from scratch, with name, addresses and numbers all from the one culture. The
// result has at least one e-mail address and one phone number, which duplicate() takes for
// granted.
Person original(int index, Random &random)
{
    const Culture &culture = pickCulture(random);
    const Name name = makeName(culture, random);

    Person person;
    person.uid = uid(random);
    person.given = name.given.native;
    person.family = name.family.native;
    if (!name.middle.native.isEmpty()) {
        // The card has one family and one given field. A second family name joins the former, as
        // in "García Fernández", and other second names join the latter.
        if (culture.middle == Middle::SecondFamily) {
            person.family += QLatin1Char(' ') + name.middle.native;
        } else {
            person.given += QLatin1Char(' ') + name.middle.native;
        }
    }
    person.formattedName = formatted(culture, name);
    person.book = bookFor(random);
    // Version 4 occurs in the work book alone, for two in five cards. In the other books the
    // chance is not even drawn.
    person.version = person.book == QLatin1String("work") && random.chance(40) ? 4 : 3;

    // The second and third address are decided separately, so people have one to three.
    const int emails = 1 + (random.chance(35) ? 1 : 0) + (random.chance(12) ? 1 : 0);
    for (int e = 0; e < emails; ++e) {
        const QString domain = QLatin1String(culture.domains.at(random.bounded(int(culture.domains.size()))));
        const QString address = email(name, domain, index, random);
        // Two draws can arrive at the same text, which would otherwise list one address twice.
        if (!person.emails.contains(address)) {
            person.emails << address;
        }
    }
    const int phones = 1 + (random.chance(40) ? 1 : 0);
    for (int p = 0; p < phones; ++p) {
        const PhoneNumber number = phoneNumber(culture, random);
        person.phones << randomWritten(number, random);
        // Keeps a second spelling of the first number for duplicate(). Matching such a pair takes
        // a comparison of numbers, not of text.
        if (p == 0) {
            // Draws again until the spelling differs. If the first phone is in a national form,
            // the first try already succeeds.
            do {
                person.firstPhoneAgain = written(number, random.pick(s_internationalStyles));
            } while (person.firstPhoneAgain == person.phones.first());
        }
    }
    if (random.chance(40)) {
        const City &city = culture.cities.at(random.bounded(int(culture.cities.size())));
        person.addresses.append({QString::fromUtf8(culture.streets.at(random.bounded(int(culture.streets.size())))) + QLatin1Char(' ')
                                     + QString::number(1 + random.bounded(180)),
            QString::fromUtf8(city.postcode), QString::fromUtf8(city.name), QString::fromUtf8(culture.country)});
    }
    // The condition picks which chance is drawn: 70 percent in the work book, 10 percent
    // elsewhere.
    if (person.book == QLatin1String("work") ? random.chance(70) : random.chance(10)) {
        person.organisation = QString::fromUtf8(random.pick(s_companies));
    }
    person.groups = pickGroups(person.book, random);
    // Last on purpose of order: a photo uses thousands of draws for its grain, and here nothing
    // drawn for this person comes after them.
    if (random.chance(2)) {
        person.photoPng = photo(random);
    }
    return person;
}

// Makes a second card for the person at ofIndex. It starts as a full copy, gets its own uid, loses
// photo and groups, and is then altered in one way recorded in kind. The source has to be an
// original with at least one e-mail address and its second phone spelling filled in.
Person duplicate(const Person &of, int ofIndex, Random &random)
{
    Person person = of;
    person.uid = uid(random);
    person.duplicateOf = ofIndex;
    person.photoPng.clear();
    person.groups.clear();
    if (random.chance(80)) {
        QString other = bookFor(random);
        // Draws until the book differs, so four in five duplicates lie in another book than their
        // source. The rest share its folder, where the fresh uid keeps the file names apart.
        while (other == of.book) {
            other = bookFor(random);
        }
        person.book = other;
    }
    // Drawn again because the book may have changed, and version 4 is used for work cards only.
    person.version = person.book == QLatin1String("work") && random.chance(40) ? 4 : 3;
    if (random.chance(50)) {
        person.addresses.clear();
    }

    static const DuplicateKind kinds[] = {DuplicateKind::ReorderedName, DuplicateKind::StrippedAccents, DuplicateKind::OtherCase,
        DuplicateKind::EmailOnly, DuplicateKind::PhoneOnly, DuplicateKind::NameOnly};
    // The draw is only a wish. The checks below replace a kind that would leave this name
    // unchanged or could not be applied to it.
    DuplicateKind kind = random.pick(kinds);
    const bool spaced = of.formattedName.contains(QLatin1Char(' '));
    // True when upper and lower case differ, so a name in Chinese or Arabic script counts as
    // having no case.
    const bool cased = of.formattedName.toUpper() != of.formattedName.toLower();
    // "Anna Lind" has no accents and gets another case instead; "王伟" has neither accents nor case
    // and becomes an e-mail match. The fallback to OtherCase is chosen only for cased names, so
    // the next check does not change it again.
    if (kind == DuplicateKind::StrippedAccents && withoutAccents(of.formattedName) == of.formattedName) {
        kind = cased ? DuplicateKind::OtherCase : DuplicateKind::EmailOnly;
    }
    if (kind == DuplicateKind::OtherCase && !cased) {
        kind = DuplicateKind::PhoneOnly;
    }
    // A name without a space cannot be turned around.
    if (kind == DuplicateKind::ReorderedName && !spaced) {
        kind = DuplicateKind::EmailOnly;
    }
    // Stored after the fallbacks, so it names the change really made rather than the one first
    // drawn.
    person.kind = kind;

    switch (kind) {
    case DuplicateKind::ReorderedName: {
        // Splits at the last space: "Anna M. Schmidt" becomes "Schmidt, Anna M.". The comma is
        // part of the text, and vCard() escapes it.
        const int space = of.formattedName.lastIndexOf(QLatin1Char(' '));
        person.formattedName = of.formattedName.mid(space + 1) + QStringLiteral(", ") + of.formattedName.left(space);
        if (!person.emails.isEmpty()) {
            // Keeps a single address, spelled in another case, so that an exact comparison of the
            // text does not find it.
            person.emails = QStringList{emailInOtherCase(person.emails.first())};
        }
        person.phones.clear();
        break;
    }
    case DuplicateKind::StrippedAccents:
        person.formattedName = withoutAccents(of.formattedName);
        person.given = withoutAccents(of.given);
        person.family = withoutAccents(of.family);
        // Keeps just the first number, in the same spelling as in the source, along with all
        // e-mail addresses.
        person.phones = person.phones.mid(0, 1);
        break;
    case DuplicateKind::OtherCase:
        // Changes the displayed name alone; the given and family fields keep their case.
        person.formattedName = random.chance(50) ? of.formattedName.toUpper() : of.formattedName.toLower();
        person.emails = person.emails.mid(0, 1);
        // The same number as the source's first phone, but in the other spelling.
        person.phones = QStringList{of.firstPhoneAgain};
        break;
    case DuplicateKind::EmailOnly:
        // Cuts the name down to the first given name and an initial: "Anna Maria" and "Schmidt"
        // become "Anna S.". A name without spaces leaves just the given name. The link to the
        // source is then the e-mail address.
        person.formattedName = spaced ? of.given.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') + of.family.left(1) + QLatin1Char('.')
                                      : of.given;
        // Any of the source's addresses may be taken, not just the first. The list must not be
        // empty, since bounded(0) would divide by zero.
        person.emails = QStringList{emailInOtherCase(of.emails.at(random.bounded(of.emails.size())))};
        person.phones.clear();
        break;
    case DuplicateKind::PhoneOnly:
        // Like the e-mail case but without the dot, as in "Anna S", and here the phone number is
        // the link.
        person.formattedName = spaced ? of.given.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') + of.family.left(1) : of.given;
        person.emails.clear();
        person.phones = QStringList{of.firstPhoneAgain};
        break;
    case DuplicateKind::NameOnly:
        // With addresses and numbers gone, the full name is the main thing left to compare.
        person.emails.clear();
        person.phones.clear();
        person.addresses.clear();
        break;
    case DuplicateKind::None:
        break;
    }
    return person;
}

// Puts a backslash before the characters that separate values in a vCard, so "Schmidt, Anna"
// becomes "Schmidt\, Anna". The backslash itself is included, or a reader could not tell an escape
// from a backslash in the text. It is meant for single values; separators between them have to be
// added afterwards.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size() + 4);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';')) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    return out;
}

// Folds at 75 octets without splitting a UTF-8 sequence.
void appendLine(QByteArray &card, const QString &line)
{
    const QByteArray data = line.toUtf8();
    int start = 0;
    // The limit counts bytes, not characters, which is why the line is converted to UTF-8 before
    // it is measured.
    int limit = 75;
    while (data.size() - start > limit) {
        int cut = start + limit;
        // A byte of the form 10xxxxxx continues a character, so the cut moves back to where that
        // character begins: a two-byte "ü" on bytes 74 and 75 goes to the next line whole. At
        // least one byte is always taken, so the outer loop makes progress whatever the bytes are.
        while (cut > start + 1 && (quint8(data.at(cut)) & 0xc0) == 0x80) {
            --cut;
        }
        card.append(data.constData() + start, cut - start);
        card.append("\r\n ");
        start = cut;
        // The space that opens a continuation line counts towards its 75 bytes and leaves 74 for
        // data.
        limit = 74;
    }
    card.append(data.constData() + start, data.size() - start);
    card.append("\r\n");
}

// vCard() picks one by a hash modulo 4, so that number has to follow the length of this list.
const char *const s_revisions[] = {"2019-03-14T09:26:53Z", "2021-11-02T18:04:11Z", "2023-06-30T07:45:00Z", "2024-01-15T12:00:00Z"};
}

namespace AddressBook
{
// Person i depends on the seed, on i and on the people before it, but not on the count. A book of
// 100 is therefore the start of a book of 1000 with the same seed.
QVector<Person> generate(int count, quint64 seed)
{
    QVector<Person> people;
    people.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Mixed first, so that neighbouring people do not draw overlapping sequences.
        Random random(Random(seed ^ (quint64(i) * 0xd1342543de82ef95ULL)).next());
        // About one person in twenty repeats an earlier one. The first cannot, as there is nobody
        // before it and bounded(0) would fail.
        if (i > 0 && random.chance(5)) {
            const int of = random.bounded(i);
            // A duplicate of a duplicate is a duplicate of the original.
            const int original = people.at(of).duplicateOf >= 0 ? people.at(of).duplicateOf : of;
            // The index passed on is that of the original, so duplicateOf leads to the source in
            // one step and groups of duplicates need no chain to be followed.
            people.append(duplicate(people.at(original), original, random));
        } else {
            people.append(ZelvoBench::original(i, random));
        }
    }
    return people;
}

// Writes one person as vCard 3.0 or 4.0, depending on the version field. The two differ here in
// how they write the UID, types, the preferred address and the photo. Optional properties are left
// out when their value is empty.
QByteArray vCard(const Person &person)
{
    const bool four = person.version == 4;
    QByteArray card;
    // Base64 turns 3 bytes into 4, and 512 is room for the text lines. It is only a reservation;
    // the array grows if the card needs more.
    card.reserve(512 + person.photoPng.size() * 4 / 3);
    card.append("BEGIN:VCARD\r\n");
    card.append(four ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n");
    card.append(person.book == QLatin1String("phone") ? "PRODID:-//Handset//Contacts 12.1//EN\r\n" : "PRODID:-//Zelvo//bench//EN\r\n");
    appendLine(card, (four ? QStringLiteral("UID:urn:uuid:") : QStringLiteral("UID:")) + person.uid);
    appendLine(card, QStringLiteral("FN:") + escaped(person.formattedName));
    // The field has five parts separated by semicolons. Family and given name are escaped one by
    // one, so that just the separators stay bare; the last three parts are left empty.
    appendLine(card, QStringLiteral("N:") + escaped(person.family) + QLatin1Char(';') + escaped(person.given) + QStringLiteral(";;;"));
    if (!person.organisation.isEmpty()) {
        appendLine(card, QStringLiteral("ORG:") + escaped(person.organisation));
    }
    // Cards of the phone book count as HOME, like personal ones.
    const QString kind = person.book == QLatin1String("work") ? QStringLiteral("WORK") : QStringLiteral("HOME");
    for (int i = 0; i < person.emails.size(); ++i) {
        if (four) {
            // The first address is the preferred one. Version 4 says so with PREF=1, while version
            // 3 uses a further TYPE value.
            appendLine(card, QStringLiteral("EMAIL;TYPE=") + kind.toLower() + (i == 0 ? QStringLiteral(";PREF=1:") : QStringLiteral(":")) + person.emails.at(i));
        } else {
            appendLine(card, QStringLiteral("EMAIL;TYPE=INTERNET;TYPE=") + kind + (i == 0 ? QStringLiteral(";TYPE=PREF:") : QStringLiteral(":")) + person.emails.at(i));
        }
    }
    for (int i = 0; i < person.phones.size(); ++i) {
        // The first number is marked as a mobile phone whatever its area code; a second one gets
        // the type of the book.
        const QString type = i == 0 ? QStringLiteral("CELL") : kind;
        appendLine(card, QStringLiteral("TEL;TYPE=") + (four ? type.toLower() : type) + QLatin1Char(':') + person.phones.at(i));
    }
    for (const Address &address : person.addresses) {
        // The structure has seven parts. The first two and the region between city and postcode
        // are empty, so the semicolons must keep their number for the rest to land in the right
        // place.
        appendLine(card, QStringLiteral("ADR;TYPE=") + (four ? kind.toLower() : kind) + QStringLiteral(":;;") + escaped(address.street) + QLatin1Char(';')
                + escaped(address.city) + QStringLiteral(";;") + escaped(address.postcode) + QLatin1Char(';') + escaped(address.country));
    }
    if (!person.groups.isEmpty()) {
        QStringList groups;
        for (const QString &group : person.groups) {
            groups << escaped(group);
        }
        // The groups are escaped before they are joined, so that a comma inside a name is told
        // apart from the commas between them.
        appendLine(card, QStringLiteral("CATEGORIES:") + groups.join(QLatin1Char(',')));
    }
    if (!person.photoPng.isEmpty()) {
        const QString data = QString::fromLatin1(person.photoPng.toBase64());
        // The whole picture is one logical line, which appendLine() folds into rows of at most 75
        // bytes.
        appendLine(card, four ? QStringLiteral("PHOTO:data:image/png;base64,") + data : QStringLiteral("PHOTO;ENCODING=b;TYPE=PNG:") + data);
    }
    card.append("REV:");
    // Derived from the uid instead of drawn, so that the card of a given person comes out with the
    // same revision each time.
    card.append(s_revisions[qHash(person.uid) % 4]);
    card.append("\r\nEND:VCARD\r\n");
    return card;
}

// Offers the same people as property maps, without a detour through vCards. The first e-mail
// address and phone number appear twice, alone and in the full list. Missing values get no key at
// all, so a lookup has to allow for that. The map is sorted by key, hence by uid, and not in the
// order of generation.
QMap<QString, QVariantMap> fakeContacts(const QVector<Person> &people)
{
    QMap<QString, QVariantMap> contacts;
    for (const Person &person : people) {
        QVariantMap properties;
        properties.insert(QStringLiteral("name"), person.formattedName);
        if (!person.emails.isEmpty()) {
            properties.insert(QStringLiteral("email"), person.emails.first());
            properties.insert(QStringLiteral("all-email"), person.emails);
        }
        if (!person.phones.isEmpty()) {
            properties.insert(QStringLiteral("phoneNumber"), person.phones.first());
            properties.insert(QStringLiteral("all-phoneNumber"), person.phones);
        }
        if (!person.groups.isEmpty()) {
            properties.insert(QStringLiteral("all-groups"), person.groups);
        }
        if (!person.photoPng.isEmpty()) {
            properties.insert(QStringLiteral("picture"), person.photoPng);
        }
        contacts.insert(QStringLiteral("fake://") + person.uid, properties);
    }
    return contacts;
}

// Joins with a colon and escapes nothing, so the folder paths must not contain one.
QString vcardDirs(const QStringList &folders)
{
    return folders.join(QLatin1Char(':'));
}

// Returns the three book folders, or an empty list after a failure, with the reason in error
// unless that pointer is null. The people are expected to be the ones generated from this seed:
// the stamp holds the seed and their number, and their content is not compared.
QStringList writeFolders(const QVector<Person> &people, quint64 seed, const QString &root, QString *error)
{
    const QStringList books = {QStringLiteral("personal"), QStringLiteral("work"), QStringLiteral("phone")};
    QStringList folders;
    for (const QString &book : books) {
        folders << QDir(root).filePath(book);
    }
    // Bump when the book changes, so that an old folder is written anew.
    const QByteArray stamp = "zelvo-bench-book 1 " + QByteArray::number(seed) + ' ' + QByteArray::number(people.size()) + '\n';
    const QString stampPath = QDir(root).filePath(QStringLiteral(".book"));
    QFile existing(stampPath);
    // On a match the folders are taken as they are, without looking at the cards in them.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == stamp) {
        return folders;
    }
    existing.close();
    for (const QString &folder : qAsConst(folders)) {
        QDir dir(folder);
        // Each folder is removed whole before it is made again, so cards of an earlier book with
        // other uids do not stay behind. This deletes everything under the three names in root.
        if ((dir.exists() && !dir.removeRecursively()) || !QDir().mkpath(folder)) {
            if (error) {
                *error = QStringLiteral("cannot make the folder ") + folder;
            }
            return {};
        }
    }
    for (const Person &person : people) {
        // Sorted into folders by book and named by uid, so each person gets a file of their own.
        QFile file(QDir(root).filePath(person.book + QLatin1Char('/') + person.uid + QStringLiteral(".vcf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(vCard(person)) < 0) {
            if (error) {
                *error = QStringLiteral("cannot write ") + file.fileName() + QStringLiteral(": ") + file.errorString();
            }
            return {};
        }
    }
    // Written after the last card. If something above fails, this book has no stamp yet, and the
    // next call with the same people starts over.
    QFile stampFile(stampPath);
    if (!stampFile.open(QIODevice::WriteOnly) || stampFile.write(stamp) != stamp.size()) {
        if (error) {
            *error = QStringLiteral("cannot write ") + stampPath;
        }
        return {};
    }
    return folders;
}
}
}
