// One process per radio: the arguments the daemon answers or refuses, and
// the lock that keeps a second instance off the radio.
#include "app/arguments.h"
#include "app/instancelock.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class TestInstance : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");

        QTest::newRow("none runs") << QStringList() << int(ArgumentAction::Run);
        QTest::newRow("--version") << QStringList{"--version"} << int(ArgumentAction::Version);
        QTest::newRow("--help") << QStringList{"--help"} << int(ArgumentAction::Help);
        QTest::newRow("-h is not an option") << QStringList{"-h"} << int(ArgumentAction::Invalid);
        QTest::newRow("junk") << QStringList{"junk"} << int(ArgumentAction::Invalid);
        QTest::newRow("empty argument") << QStringList{""} << int(ArgumentAction::Invalid);
        QTest::newRow("help with more") << QStringList{"--help", "x"} << int(ArgumentAction::Invalid);
        QTest::newRow("case counts") << QStringList{"--VERSION"} << int(ArgumentAction::Invalid);
    }
    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QCOMPARE(int(parseArguments(args)), action);
    }

    void texts()
    {
        QCOMPARE(versionText(), QString("Vokar-Dravel-Appliance 4.1.7\n"));
        QVERIFY(helpText().contains("config/config.json"));
        QVERIFY(helpText().contains("systemctl status vokar-appliance"));
    }

    void secondLockIsRefusedWithThePid()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/run/vokar-appliance.lock";
        InstanceLock first = takeInstanceLock(path);
        QCOMPARE(int(first.result), int(InstanceLock::Acquired));
        // flock locks belong to the open file, so a second open in this
        // process is refused as another process would be.
        InstanceLock second = takeInstanceLock(path);
        QCOMPARE(int(second.result), int(InstanceLock::Held));
        QCOMPARE(second.holderPid, qint64(::getpid()));
        QCOMPARE(second.fd, -1);

        // Released (as by the end of the process), it can be taken again.
        releaseInstanceLock(first);
        InstanceLock third = takeInstanceLock(path);
        QCOMPARE(int(third.result), int(InstanceLock::Acquired));
        releaseInstanceLock(third);
    }

    void lockInAnUnusableDirectoryFails()
    {
        QTemporaryDir dir;
        QFile blocker(dir.path() + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        const InstanceLock lock = takeInstanceLock(dir.path() + "/file/vokar-appliance.lock");
        QCOMPARE(int(lock.result), int(InstanceLock::Failed));
        QVERIFY(!lock.error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInstance)
#include "test_instance.moc"
