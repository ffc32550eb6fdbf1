#pragma once

#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QStringList>

// Runs the real daemon executable (the build's local variant, whose root lies
// in the build tree) for end-to-end tests and the demo, and follows its log.
class DaemonProcess : public QObject
{
    Q_OBJECT
public:
    explicit DaemonProcess(QObject *parent = nullptr);
    ~DaemonProcess() override;

    static QString root();
    static QString exchangeDir() { return root() + QStringLiteral("/tmp"); }
    static QString configPath() { return root() + QStringLiteral("/config/config.json"); }

    // Empties the root and writes a fresh configuration file.
    static bool prepareRoot(const QJsonObject &config);
    static QJsonObject readJson(const QString &path);
    static QJsonObject statusFile() { return readJson(exchangeDir() + QStringLiteral("/vokar-status.json")); }

    // `args` follow the command's own arguments.
    bool start(const QStringList &extraEnv = {}, const QStringList &args = {});
    // Waits for the process to end by itself; its exit code, or -1 (still
    // running, or killed by a signal).
    int waitForExit(int timeoutMs);
    // Runs another command instead of the local daemon (a wrapper that
    // starts a daemon executable in the end, under the same process id).
    void setCommand(const QString &program, const QStringList &arguments)
    {
        m_program = program;
        m_arguments = arguments;
    }
    // SIGTERM, then waits for the exit; returns the exit code (-1: did not exit).
    int terminate(int timeoutMs = 5000);
    void kill();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

    QStringList log() const { return m_log; }
    // Waits for a log line containing the text, after the last line matched
    // by an earlier wait.
    bool waitForLog(const QString &text, int timeoutMs);
    int indexOf(const QString &text) const;

signals:
    void logLine(const QString &line);

private:
    void onStderr();

    QProcess m_process;
    QString m_program; // the local daemon unless setCommand() says otherwise
    QStringList m_arguments;
    QByteArray m_partial;
    QStringList m_log;
    int m_mark = 0;
};
