// The journal's priority prefixes and when they are used.
#include "app/logging.h"

#include <QtTest>

// Checks two functions against tables: the prefix for each Qt message type, and whether a
// JOURNAL_STREAM value names the given stream. The tests call them directly with fixed arguments,
// so neither the process's real environment nor its stderr plays a part.
class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    void prefixes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("<7>");
        QTest::newRow("info") << int(QtInfoMsg) << QByteArray("<6>");
        QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("<4>");
        QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("<3>");
        QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("<2>");
    }
    void prefixes()
    {
        QFETCH(int, type);
        QTEST(priorityPrefix(QtMsgType(type)), "prefix");
    }

    void journalStream_data()
    {
        QTest::addColumn<QByteArray>("variable"); // "<unset>": not in the environment
        QTest::addColumn<bool>("journal");
        QTest::newRow("this stream") << QByteArray("8:4711") << true;
        QTest::newRow("unset (a terminal)") << QByteArray("<unset>") << false;
        QTest::newRow("inherited, another stream") << QByteArray("8:4712") << false;
        QTest::newRow("another device") << QByteArray("9:4711") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("one number") << QByteArray("4711") << false;
        QTest::newRow("not numbers") << QByteArray("a:b") << false;
        QTest::newRow("three fields") << QByteArray("8:4711:1") << false;
    }
    void journalStream()
    {
        QFETCH(QByteArray, variable);
        // The variable has the form device:inode. A null pointer stands for an unset variable,
        // which the table keeps apart from an empty one.
        const char *value = variable == "<unset>" ? nullptr : variable.constData();
        // Both numbers must match, 8 and 4711, so of all the rows only "8:4711" counts as the
        // journal.
        QTEST(isJournalStream(value, dev_t(8), ino_t(4711)), "journal");
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "test_logging.moc"
