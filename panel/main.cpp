// vokar-panel: the operator's web panel of the gateway. It serves its pages
// and a small JSON interface, and speaks to the daemon only through the
// configuration file and the exchange directory.
#include "panel/checks.h"
#include "panel/httpbinding.h"
#include "panel/listener.h"
#include "panel/panelconfig.h"
#include "panel/password.h"
#include "panel/root.h"

#include <QFile>
#include <QFileInfo>

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#ifndef VOKAR_PANEL_WWW_DIR
#error "VOKAR_PANEL_WWW_DIR must be set by the build"
#endif

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: vokar-panel [--config FILE] [--set-password]\n"
                 "  --config FILE    the panel's configuration (default %s)\n"
                 "  --set-password   read a new panel password from standard input and store its hash\n",
                 defaultPanelConfigPath);
}

// One line from standard input, without its line end; at end of input it is empty. Echo is
// switched off only when the input is a terminal, so a password piped in by a script leaves
// terminal settings alone.
std::string readLine(bool echo)
{
    termios saved{};
    const bool tty = ::isatty(STDIN_FILENO) == 1;
    if (tty && !echo) {
        ::tcgetattr(STDIN_FILENO, &saved);
        // The unchanged copy stays in saved, so the terminal later gets back exactly the settings
        // it had.
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    // Same condition as above, so only settings that were read are put back. Without this step the
    // operator's shell would stay silent after the program ends.
    if (tty && !echo) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The Enter key was not echoed either; this moves the cursor to a new line before the next
        // message.
        std::fputc('\n', stderr);
    }
    return line;
}

// Returns the process's exit code. Until writePasswordFile succeeds, each way out leaves the
// stored password as it was.
int setPassword(const PanelConfig &config)
{
    const bool tty = ::isatty(STDIN_FILENO) == 1;
    if (tty)
        std::fputs("New panel password: ", stderr);
    const std::string first = readLine(false);
    // Only a person at a terminal types blind and is asked twice; piped input needs the password
    // on a single line.
    if (tty) {
        std::fputs("Again: ", stderr);
        if (readLine(false) != first) {
            std::fputs("vokar-panel: the two passwords differ; nothing changed\n", stderr);
            return 1;
        }
    }
    const QString why = checkPanelPassword(QString::fromStdString(first));
    if (!why.isEmpty()) {
        std::fprintf(stderr, "vokar-panel: %s\n", qPrintable(why));
        return 1;
    }
    const std::optional<std::string> hash = hashPanelPassword(QByteArray::fromStdString(first));
    QString error;
    // With onlyIfMissing false this command replaces an existing password, which is how a
    // forgotten one is reset.
    if (!hash || !writePasswordFile(config.passwordFile, *hash, false, &error)) {
        std::fprintf(stderr, "vokar-panel: %s\n", qPrintable(error));
        return 1;
    }
    // Run by root, the file still goes to the panel's user: the owner of its directory.
    struct stat dir = {};
    const QByteArray path = QFile::encodeName(config.passwordFile);
    // The new file has mode 0600 and belongs to whoever ran the command, so one left to root would
    // be unreadable for the panel's user. A failing chown only warns: the hash is stored by then,
    // and the exit code stays 0.
    if (::geteuid() == 0 &&
        ::stat(QFile::encodeName(QFileInfo(config.passwordFile).absolutePath()).constData(), &dir) == 0 &&
        ::chown(path.constData(), dir.st_uid, dir.st_gid) != 0)
        std::fprintf(stderr, "vokar-panel: cannot hand %s to its directory's owner\n", path.constData());
    std::fprintf(stderr, "vokar-panel: the panel password is set (%s)\n", qPrintable(config.passwordFile));
    return 0;
}

} // namespace

// Exit codes: 2 for a bad command line or configuration, 1 when something needed at run time
// fails, 0 after a normal stop, a stored password or --help.
int main(int argc, char **argv)
{
    QString configPath = QLatin1String(defaultPanelConfigPath);
    bool settingPassword = false;
    for (int i = 1; i < argc; ++i) {
        // A --config without a value after it fails this test and ends in the usage text with code
        // 2.
        if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            configPath = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--set-password") == 0) {
            settingPassword = true;
        } else {
            usage();
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    // Must come before the other libsodium calls. It returns 1 when the library is initialised
    // already, so only a negative result is a failure.
    if (sodium_init() < 0) {
        std::fputs("vokar-panel: libsodium failed to initialise\n", stderr);
        return 1;
    }
    QString error;
    const std::optional<PanelConfig> config =
        loadPanelConfig(configPath, QStringLiteral(VOKAR_PANEL_WWW_DIR), &error);
    if (!config) {
        std::fprintf(stderr, "vokar-panel: %s: %s\n", qPrintable(configPath), qPrintable(error));
        return 2;
    }
    // Needs the configuration for the password file's path, but comes before the check for pages,
    // so a password can be set before the pages are installed.
    if (settingPassword)
        return setPassword(*config);
    if (!QFileInfo::exists(config->wwwDir + QStringLiteral("/index.html"))) {
        std::fprintf(stderr, "vokar-panel: no pages in %s\n", qPrintable(config->wwwDir));
        return 1;
    }
    setPanelRoot(config->root);

    // Termination signals end the server from a thread of their own, never
    // from a signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // New threads inherit this mask, so it is set before the server and the stopper thread start.
    // A thread that left SIGTERM unblocked could receive it with its default action, which ends
    // the process at once, and sigwait would never see it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that closes its connection during the answer then causes a failed write instead of
    // ending the whole panel.
    std::signal(SIGPIPE, SIG_IGN);

    // Plain HTTP goes through the panel's own listener (listener.h); the
    // library serves TLS itself.
    std::unique_ptr<httplib::Server> server;
    if (config->tls())
        server = std::make_unique<httplib::SSLServer>(config->tlsCert.toLocal8Bit().constData(),
                                                      config->tlsKey.toLocal8Bit().constData());
    else
        server = std::make_unique<PanelServer>();
    // The constructor of SSLServer does not throw over a bad certificate or key; this is where it
    // shows.
    if (!server->is_valid()) {
        std::fputs("vokar-panel: the TLS certificate or key cannot be used\n", stderr);
        return 1;
    }
    installRoutes(*server, *config);

    const std::string address = config->address.toStdString();
    // From here on port is the one really bound: with 0 configured, the line printed below names
    // the port the system chose. After a failure it is -1, so the error message prints the
    // configured value instead.
    int port = config->port;
    if (!config->tls())
        port = bindListener(address, port);
    else if (port == 0)
        port = server->bind_to_any_port(address);
    else if (!server->bind_to_port(address, port))
        port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "vokar-panel: cannot listen on %s port %d\n", address.c_str(), config->port);
        return 1;
    }
    std::fprintf(stderr, "[Panel] Listening on %s://%s:%d/\n", config->tls() ? "https" : "http",
                 address.c_str(), port);
    std::fflush(stderr);

    std::atomic<bool> stopping{false};
    std::thread stopper([&server, &stopping, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Each way of serving has its own end: runListener watches the flag, while
        // listen_after_bind returns after stop().
        stopping = true;
        server->stop();
    });
    stopper.detach();
    // The cast in the second branch holds because the same tls() test chose the server's type
    // above, and the configuration is const.
    if (config->tls())
        server->listen_after_bind();
    else
        runListener(static_cast<PanelServer &>(*server), ListenerLimits(), stopping);
    return 0;
}
