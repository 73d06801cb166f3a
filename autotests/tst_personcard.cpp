/*
 * Runs the built personcard program without arguments and expects a normal exit with code 1 and a
 * usage message on standard error.
 */
#include <QProcess>
#include <QTest>

// The personcard program, run as a user would.
class PersonCardTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void missingArgument()
    {
        // ZELVO_BUILD_DIR has to be set in the environment, or the path starts at /bin.
        const QString program = qEnvironmentVariable("ZELVO_BUILD_DIR") + QStringLiteral("/bin/personcard");
        QProcess process;
        process.start(program, QStringList());
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString expected = QStringLiteral("Missing argument: \" ") + program + QStringLiteral("  <contact id>\"");
        QVERIFY2(QString::fromLocal8Bit(process.readAllStandardError()).contains(expected), qPrintable(expected));
    }
};

QTEST_GUILESS_MAIN(PersonCardTest)
#include "tst_personcard.moc"
