// The vCard source's pictures as a persons model shows them: decoded on a worker, the default
// avatar until then, and one change of the decoration when the picture is there.
#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"
#include "lib/threadsafetestlog.h"

using namespace Zelvo;

namespace
{
QStringList s_sourceWarnings;
QtMessageHandler s_nextHandler = nullptr;

void keepSourceWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && qstrcmp(context.category, "org.vantle.zelvo.vcard") == 0) {
        s_sourceWarnings.append(message);
    }
    s_nextHandler(type, context, message);
}

// A gradient, so that a large picture still makes a small file.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = qRgb(x * 255 / width, y * 255 / height, 128);
        }
    }
    return image;
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

QByteArray card(const QByteArray &name, const QByteArray &photoLine)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + name.toLower() + "\r\nFN:" + name + "\r\n" + photoLine + "END:VCARD\r\n";
}

QImage shown(const QModelIndex &index)
{
    const QVariant decoration = index.data(Qt::DecorationRole);
    return decoration.canConvert<QPixmap>() ? decoration.value<QPixmap>().toImage() : decoration.value<QImage>();
}

// Counts the times the person's decoration, as the model reports it, becomes another image,
// from the default avatar (what a person without a picture shows) on. Made with the model, so
// that no report comes before it listens.
class DecorationChanges : public QObject
{
public:
    DecorationChanges(PersonsModel *model, const QString &personUri, const QString &withoutPicture)
        : m_model(model)
        , m_personUri(personUri)
        , m_withoutPicture(withoutPicture)
    {
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to, const QVector<int> &roles) {
            const QModelIndex person = m_model->indexForPersonUri(m_personUri);
            if ((!roles.isEmpty() && !roles.contains(Qt::DecorationRole)) || !person.isValid() || from.parent() != person.parent()
                || person.row() < from.row() || person.row() > to.row()) {
                return;
            }
            if (m_last.isNull()) {
                m_last = avatar();
            }
            const QImage now = shown(person);
            if (now != m_last) {
                m_last = now;
                ++count;
            }
        });
    }

    QImage avatar() const
    {
        return shown(m_model->indexForPersonUri(m_withoutPicture));
    }

    int count = 0;

private:
    PersonsModel *m_model;
    QString m_personUri;
    QString m_withoutPicture;
    QImage m_last;
};
}

class TestVCardPictures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void pictureReplacesTheAvatarOnce_data();
    void pictureReplacesTheAvatarOnce();
    void recordsThatChangeOrGoWhileDecoding();

private:
    QString folder() const
    {
        return m_dir->path();
    }

    QTemporaryDir m_storeDir;
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestVCardPictures::initTestCase()
{
    ZelvoTest::sendOtherThreadsMessagesToStandardError();
    s_nextHandler = qInstallMessageHandler(keepSourceWarnings);
    QVERIFY(m_storeDir.isValid());
    PersonManager::instance(m_storeDir.filePath(QStringLiteral("persondb")));
    QVERIFY(PersonPluginManager::dataSource(QStringLiteral("vcard")));
}

void TestVCardPictures::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Each model makes the source read the folder again.
    qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(folder()));
    s_sourceWarnings.clear();
}

void TestVCardPictures::pictureReplacesTheAvatarOnce_data()
{
    QTest::addColumn<QByteArray>("photo"); // the PHOTO line
    QTest::addColumn<QSize>("size"); // of the picture shown in the end; invalid for the avatar
    QTest::addColumn<QString>("warning");

    const QByteArray base64 = png(picture(24, 16)).toBase64();
    QTest::newRow("base64") << "PHOTO;ENCODING=b;TYPE=PNG:" + base64 + "\r\n" << QSize(24, 16) << QString();
    QTest::newRow("data: URI") << "PHOTO:data:image/png;base64," + base64 + "\r\n" << QSize(24, 16) << QString();
    QTest::newRow("file beside the card") << QByteArray("PHOTO:pictures/ann.png\r\n") << QSize(24, 16) << QString();
    QTest::newRow("not an image") << QByteArray("PHOTO;ENCODING=b:bm90IGFuIGltYWdl\r\n") << QSize() << "not a readable image";
    QTest::newRow("file that is not an image") << QByteArray("PHOTO:notes.png\r\n") << QSize() << "not a readable image";
    QTest::newRow("too many pixels") << "PHOTO;ENCODING=b:" + png(picture(5000, 2)).toBase64() + "\r\n" << QSize() << "5000 x 2 pixels";
}

void TestVCardPictures::pictureReplacesTheAvatarOnce()
{
    QFETCH(QByteArray, photo);
    QFETCH(QSize, size);
    QFETCH(QString, warning);

    QVERIFY(QDir(folder()).mkpath(QStringLiteral("pictures")));
    QVERIFY(picture(24, 16).save(folder() + QLatin1String("/pictures/ann.png")));
    writeFile(folder() + QLatin1String("/notes.png"), "not an image");
    writeFile(folder() + QLatin1String("/ann.vcf"), card("Ann", photo));
    writeFile(folder() + QLatin1String("/carl.vcf"), card("Carl", QByteArray()));

    PersonsModel model;
    DecorationChanges changes(&model, QStringLiteral("vcard:ann"), QStringLiteral("vcard:carl"));
    QAbstractItemModelTester tester(&model);
    QTRY_VERIFY(model.isInitialized());
    QCOMPARE(model.rowCount(), 2);
    const QImage avatar = changes.avatar();
    QVERIFY(!avatar.isNull());

    // Until the worker is done the avatar shows; the picture may show before its report comes.
    const QImage first = shown(model.indexForPersonUri(QStringLiteral("vcard:ann")));
    QVERIFY(first == avatar || first.size() == size);
    if (size.isValid()) {
        QTRY_COMPARE(changes.count, 1);
        QCOMPARE(shown(model.indexForPersonUri(QStringLiteral("vcard:ann"))).size(), size);
        QCOMPARE(shown(model.index(0, 0, model.indexForPersonUri(QStringLiteral("vcard:ann")))).size(), size);
    } else {
        QTRY_COMPARE(s_sourceWarnings.size(), 1);
        QVERIFY2(s_sourceWarnings.first().contains(warning), qPrintable(s_sourceWarnings.first()));
    }
    // Neither decoded nor reported again, however often it is looked at.
    for (int i = 0; i < 3; ++i) {
        shown(model.indexForPersonUri(QStringLiteral("vcard:ann")));
        QTest::qWait(50);
    }
    QCOMPARE(changes.count, size.isValid() ? 1 : 0);
    QCOMPARE(s_sourceWarnings.size(), size.isValid() ? 0 : 1);
    if (!size.isValid()) {
        QCOMPARE(shown(model.indexForPersonUri(QStringLiteral("vcard:ann"))), avatar);
    }
}

void TestVCardPictures::recordsThatChangeOrGoWhileDecoding()
{
    const QByteArray large = "PHOTO;ENCODING=b;TYPE=PNG:" + png(picture(3000, 3000)).toBase64() + "\r\n";
    writeFile(folder() + QLatin1String("/ann.vcf"), card("Ann", large));
    writeFile(folder() + QLatin1String("/bob.vcf"), card("Bob", large));

    // The model, its source's monitor and records go while the pictures are decoded.
    for (int round = 0; round < 3; ++round) {
        PersonsModel model;
        QTRY_VERIFY(model.isInitialized());
        shown(model.indexForPersonUri(QStringLiteral("vcard:ann")));
        shown(model.indexForPersonUri(QStringLiteral("vcard:bob")));
    }

    // A card written again while its old picture is decoded shows the new one only.
    PersonsModel model;
    QAbstractItemModelTester tester(&model);
    QTRY_VERIFY(model.isInitialized());
    shown(model.indexForPersonUri(QStringLiteral("vcard:ann")));
    writeFile(folder() + QLatin1String("/ann.vcf"), card("Ann", "PHOTO;ENCODING=b;TYPE=PNG:" + png(picture(30, 20)).toBase64() + "\r\n"));
    QTRY_COMPARE(shown(model.indexForPersonUri(QStringLiteral("vcard:ann"))).size(), QSize(30, 20));
    QTest::qWait(500);
    QCOMPARE(shown(model.indexForPersonUri(QStringLiteral("vcard:ann"))).size(), QSize(30, 20));
    QVERIFY(s_sourceWarnings.isEmpty());
}

QTEST_MAIN(TestVCardPictures)

#include "tst_vcardpictures.moc"
