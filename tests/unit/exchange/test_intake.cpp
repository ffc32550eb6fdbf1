// Command intake: which files are taken, in which order, and what happens to
// files that are malformed, unreadable, undeletable or not regular files.
// What a taken command does is the handlers' (tests/unit/app/test_commands).
#include "exchange/intake.h"

#include "tests/support/fakes/logcapture.h"
#include "tests/support/peers/webuipeer.h"
#include "tests/unit/exchange/exchangefixture.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

// A command told apart by its tag.
QByteArray tagged(const QString &tag)
{
    return QJsonDocument(QJsonObject{{"action", "admin_reset_hwid"}, {"callsign", tag}}).toJson();
}

} // namespace

class TestIntake : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    QStringList m_ran; // tags of the commands handed over, in order

    // One tick of the intake; the commands go to the list of tags.
    void poll()
    {
        takeCommandFiles(
            [this](const QJsonObject &command) { m_ran.append(command.value("callsign").toString()); });
    }

    QString rootPath() const { return m_root->path(); }
    QString dir() const { return rootPath() + "/tmp"; }
    QString path(const QString &name) const { return dir() + "/" + name; }
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }
    QStringList entries() const
    {
        return QDir(dir()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                     QDir::Name);
    }

private slots:
    void init()
    {
        resetGatewayState();
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(makeRoot(*m_root));
        m_ran.clear();
    }

    void files_data();
    void files();
    void specialFiles_data();
    void specialFiles();
    void unreadableKeptAndRetried();
    void undeletableRunsOnce();
    void listing();
};

void TestIntake::files_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("contents");
    QTest::addColumn<QStringList>("ran");
    QTest::addColumn<QStringList>("left");

    QTest::newRow("character-code order")
        << QStringList{"vokar-cmd-2.json", "vokar-cmd-10.json", "vokar-cmd-1.json"}
        << QList<QByteArray>{tagged("2"), tagged("10"), tagged("1")} << QStringList{"1", "10", "2"}
        << QStringList();
    QTest::newRow("capitals sort first")
        << QStringList{"vokar-cmd-b.json", "vokar-cmd-B.json"} << QList<QByteArray>{tagged("b"), tagged("B")}
        << QStringList{"B", "b"} << QStringList();
    QTest::newRow("pattern, any case")
        << QStringList{"vokar-cmd-x.JSON", "VOKAR-CMD-Y.JSON",      "vokar-cmd-.json",  "vokar-cmd.json",
                       "other.json",       "vokar-cmd-z.json.part", ".vokar-cmd-h.json"}
        << QList<QByteArray>{tagged("x"),  tagged("Y"),  tagged("empty"), tagged("no"),
                             tagged("no"), tagged("no"), tagged("no")}
        << QStringList{"Y", "empty", "x"}
        << QStringList{".vokar-cmd-h.json", "other.json", "vokar-cmd-z.json.part", "vokar-cmd.json"};
    QTest::newRow("empty, array, truncated, scalar: deleted, nothing run")
        << QStringList{"vokar-cmd-a.json", "vokar-cmd-b.json", "vokar-cmd-c.json", "vokar-cmd-d.json",
                       "vokar-cmd-e.json"}
        << QList<QByteArray>{"", "[" + tagged("b") + "]", tagged("c").left(30), "42", tagged("e")}
        << QStringList{"e"} << QStringList();
}

void TestIntake::files()
{
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, contents);
    QFETCH(QStringList, ran);
    QFETCH(QStringList, left);

    for (int i = 0; i < names.size(); ++i)
        write(names.at(i), contents.at(i));
    LogCapture log;
    poll();
    QCOMPARE(m_ran, ran);
    QCOMPARE(entries(), left);
    // The poll itself logs nothing.
    QCOMPARE(log.lines(), QStringList());
    poll();
    QCOMPARE(m_ran, ran);
}

void TestIntake::specialFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<bool>("stays");
    QTest::addColumn<QString>("warning");

    QTest::newRow("symlink to a command") << "symlink" << false << false << "not a regular file";
    QTest::newRow("FIFO") << "fifo" << false << false << "not a regular file";
    QTest::newRow("socket") << "socket" << false << false << "not a regular file";
    QTest::newRow("symlink to a directory") << "dirlink" << false << false << "not a regular file";
    QTest::newRow("one byte over 64 KiB") << "oversized" << false << false << "larger than 64 KiB";
    QTest::newRow("exactly 64 KiB") << "limit" << true << false << "";
    QTest::newRow("directory") << "directory" << false << true << "";
}

void TestIntake::specialFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, runs);
    QFETCH(bool, stays);
    QFETCH(QString, warning);

    const QString name = "vokar-cmd-special.json";
    const QString target = rootPath() + "/outside.json";
    if (kind == "symlink") {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(tagged("special"));
        f.close();
        QVERIFY(QFile::link(target, path(name)));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path(name)).constData(), 0644), 0);
    } else if (kind == "socket") {
        QVERIFY(bindSocketAt(path(name)));
    } else if (kind == "dirlink") {
        QVERIFY(QDir().mkpath(rootPath() + "/outside"));
        QVERIFY(QFile::link(rootPath() + "/outside", path(name)));
    } else if (kind == "oversized" || kind == "limit") {
        QByteArray bytes = tagged("special");
        bytes.append(QByteArray(int(64 * 1024 + (kind == "oversized" ? 1 : 0)) - bytes.size(), ' '));
        write(name, bytes);
    } else {
        QVERIFY(QDir().mkpath(path(name)));
    }

    LogCapture log;
    poll(); // a FIFO opened for a blocking read would hang here
    QCOMPARE(m_ran, runs ? QStringList{"special"} : QStringList());
    QCOMPARE(QFileInfo(path(name)).exists() || QFileInfo(path(name)).isSymLink(), stays);
    poll(); // refused once, not at every tick
    const QStringList warnings = log.matching("W [Appliance] Command file refused");
    if (warning.isEmpty()) {
        QVERIFY(warnings.isEmpty());
    } else {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(warning), qPrintable(warnings.first()));
        QVERIFY(warnings.first().endsWith("\"vokar-cmd-special.json\""));
    }
    if (kind == "symlink")
        QVERIFY(QFile::exists(target)); // the link is removed, never what it points to
}

void TestIntake::unreadableKeptAndRetried()
{
    QVERIFY(QFile::setPermissions(rootPath(), QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(dir(), QFileDevice::Permissions(0x7755)));
    write("vokar-cmd-1.json", tagged("late"));
    QVERIFY(QFile::setPermissions(path("vokar-cmd-1.json"), QFileDevice::Permissions()));

    LogCapture log;
    {
        AsNobody nobody;
        poll();
        poll();
    }
    QCOMPARE(m_ran, QStringList());
    QCOMPARE(log.lines(), QStringList()); // no message for an unreadable file
    QCOMPARE(entries(), QStringList{"vokar-cmd-1.json"});

    QVERIFY(QFile::setPermissions(path("vokar-cmd-1.json"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    poll();
    QCOMPARE(m_ran, QStringList{"late"});
    QCOMPARE(entries(), QStringList());
}

void TestIntake::undeletableRunsOnce()
{
    QVERIFY(QFile::setPermissions(rootPath(), QFileDevice::Permissions(0x7755)));
    write("vokar-cmd-1.json", tagged("once"));
    QVERIFY(QFile::setPermissions(path("vokar-cmd-1.json"), QFileDevice::Permissions(0x6644)));
    // Readable, but the directory refuses the deletion.
    QVERIFY(QFile::setPermissions(dir(), QFileDevice::Permissions(0x5555)));

    LogCapture log;
    {
        AsNobody nobody;
        for (int tick = 0; tick < 3; ++tick)
            poll();
    }
    QCOMPARE(m_ran, QStringList{"once"});
    QCOMPARE(log.count("W [Appliance] Cannot delete command file"), 1);
    QCOMPARE(entries(), QStringList{"vokar-cmd-1.json"});

    // Rewritten in place, it is a new command.
    QVERIFY(QFile::setPermissions(dir(), QFileDevice::Permissions(0x7755)));
    write("vokar-cmd-1.json", tagged("again"));
    {
        QFile f(path("vokar-cmd-1.json"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    QVERIFY(QFile::setPermissions(dir(), QFileDevice::Permissions(0x5555)));
    {
        AsNobody nobody;
        poll();
        poll();
    }
    QCOMPARE(m_ran, (QStringList{"once", "again"}));
    QVERIFY(QFile::setPermissions(dir(), QFileDevice::Permissions(0x7755)));
}

void TestIntake::listing()
{
    // Files appearing between two ticks wait for the next one; two commands
    // dropped in the same interval both run, in name order.
    WebUiPeer webui(dir());
    const QString first = webui.dropCommand(QJsonDocument::fromJson(tagged("one")).object());
    const QString second = webui.dropCommand(QJsonDocument::fromJson(tagged("two")).object());
    QVERIFY(!first.isEmpty() && first < second);
    QCOMPARE(commandFileNames(dir()), (QStringList{first, second}));
    poll();
    QCOMPARE(m_ran, (QStringList{"one", "two"}));
    QVERIFY(webui.pendingCommands().isEmpty());
}

QTEST_MAIN(TestIntake)
#include "test_intake.moc"
