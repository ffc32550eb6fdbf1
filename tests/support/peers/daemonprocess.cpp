/*
 * Starts the daemon on a configuration root in the build tree, follows its standard error as a log
 * and ends it by signal. A run goes prepareRoot(), start(), waits on the log, then terminate() or
 * kill(). onStderr() is the one place that fills m_log; waitForLog() and indexOf() search that
 * list. The waits spin the event loop, since the output arrives through signals.
 */
#include "tests/support/peers/daemonprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QtTest>

#include <csignal>

DaemonProcess::DaemonProcess(QObject *parent) : QObject(parent), m_program(QStringLiteral(VOKAR_DAEMON_LOCAL))
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&m_process, &QProcess::readyReadStandardError, this, &DaemonProcess::onStderr);
    // Standard output is read and dropped so that it doesn't pile up in QProcess's buffer.
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
            [this] { m_process.readAllStandardOutput(); });
}

DaemonProcess::~DaemonProcess()
{
    kill();
}

QString DaemonProcess::root()
{
    return QStringLiteral(VOKAR_LOCAL_ROOT);
}

bool DaemonProcess::prepareRoot(const QJsonObject &config)
{
    QDir r(root());
    r.removeRecursively();
    if (!QDir().mkpath(root() + QStringLiteral("/config")) ||
        !QDir().mkpath(root() + QStringLiteral("/tmp")) || !QDir().mkpath(root() + QStringLiteral("/sounds")))
        return false;
    QFile f(configPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(QJsonDocument(config).toJson());
    return true;
}

QJsonObject DaemonProcess::readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// True means only that the program was launched; use waitForLog() to learn that it is ready.
bool DaemonProcess::start(const QStringList &extraEnv, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : extraEnv) {
        // Splits at the first '=', so a value may hold more of them: "A=b=c" sets A to "b=c".
        const int eq = kv.indexOf(QLatin1Char('='));
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    m_process.setProcessEnvironment(env);
    m_process.start(m_program, m_arguments + args);
    return m_process.waitForStarted(5000);
}

int DaemonProcess::waitForExit(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (m_process.state() != QProcess::NotRunning && t.elapsed() < timeoutMs)
        QTest::qWait(20);
    // Takes output that came with the exit, so the log is complete up to the last full line.
    onStderr();
    if (m_process.state() != QProcess::NotRunning)
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

// A process that has already ended gets no signal; its stored exit code is returned at once.
int DaemonProcess::terminate(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitCode();
    ::kill(pid_t(m_process.processId()), SIGTERM);
    return waitForExit(timeoutMs);
}

void DaemonProcess::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void DaemonProcess::onStderr()
{
    // Bytes are kept until their line feed arrives, so a line or a UTF-8 character split between
    // two reads is decoded whole.
    m_partial += m_process.readAllStandardError();
    int nl;
    while ((nl = m_partial.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_partial.left(nl));
        m_partial.remove(0, nl + 1);
        m_log.append(line);
        emit logLine(line);
    }
}

bool DaemonProcess::waitForLog(const QString &text, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        for (int i = m_mark; i < m_log.size(); ++i) {
            if (m_log.at(i).contains(text)) {
                // The next wait starts behind this match; lines skipped on the way are not
                // searched again.
                m_mark = i + 1;
                return true;
            }
        }
        if (t.elapsed() >= timeoutMs)
            return false;
        QTest::qWait(10);
    }
}

int DaemonProcess::indexOf(const QString &text) const
{
    for (int i = 0; i < m_log.size(); ++i)
        if (m_log.at(i).contains(text))
            return i;
    return -1;
}
