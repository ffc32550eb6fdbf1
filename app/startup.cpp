#include "app/startup.h"

#include "app/arguments.h"
#include "app/audiostartup.h"
#include "app/connection.h"
#include "app/dispatch.h"
#include "app/history.h"
#include "app/instancelock.h"
#include "app/logging.h"
#include "app/monitoring.h"
#include "app/roster.h"
#include "app/routing.h"
#include "app/servicenotify.h"
#include "app/shutdown.h"
#include "app/timing.h"
#include "audio/alsalog.h"
#include "config/config.h"
#include "config/paths.h"
#include "control/tcpclient.h"
#include "exchange/exchange.h"
#include "exchange/logintrigger.h"
#include "exchange/publish.h"
#include "exchange/status.h"
#include "state/gateway.h"
#include "state/version.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <cstdio>
#include <vector>

void setupNetwork()
{
    tcpClient = new TcpClient;
    QObject::connect(tcpClient, &TcpClient::connected, onServerConnected);
    QObject::connect(tcpClient, &TcpClient::disconnected, onServerDisconnected);
    QObject::connect(tcpClient, &TcpClient::loginResult, onLoginResult);
    QObject::connect(tcpClient, &TcpClient::joinRoomResult, onJoinResult);
    QObject::connect(tcpClient, &TcpClient::leaveRoomResult, onLeaveResult);
    QObject::connect(tcpClient, &TcpClient::roomKeyReceived, onRoomKey);
    QObject::connect(tcpClient, &TcpClient::roomListReceived, onRoomList);
    QObject::connect(tcpClient, &TcpClient::roomUsersReceived,
                     [](const QList<QVariantMap> &users) { onRoomUsers(tcpClient->userListRoom(), users); });
    QObject::connect(tcpClient, &TcpClient::allUsersReceived, onAllUsers);
    QObject::connect(tcpClient, &TcpClient::adminMuteStatusChanged, onAdminMuteStatus);
    QObject::connect(tcpClient, &TcpClient::adminMuted, onAdminMuted);
    QObject::connect(tcpClient, &TcpClient::audioQualityReceived, onAudioQuality);
    QObject::connect(tcpClient, &TcpClient::onlineUsersReceived, onOnlineUsers);
    QObject::connect(tcpClient, &TcpClient::userInfoReceived, onUserInfo);
    // Failed connect attempts are retried with a growing delay.
    QObject::connect(tcpClient, &TcpClient::errorOccurred, onServerError);
}

namespace {

// The repeating timers live until the process ends; this list only keeps
// them reachable, so that the leak checker of a sanitized build sees no leak.
std::vector<QTimer *> &repeatingTimers()
{
    static auto *timers = new std::vector<QTimer *>; // never destroyed, like the timers
    return *timers;
}

QTimer *startRepeating(int ms, void (*action)())
{
    auto *timer = new QTimer; // lives until the process ends
    repeatingTimers().push_back(timer);
    QObject::connect(timer, &QTimer::timeout, action);
    timer->start(ms);
    return timer;
}

void firstConnect()
{
    if (!tcpClient || tcpClient->state() != QAbstractSocket::UnconnectedState)
        return;
    qDebug() << "[Server] Menghubungi server...";
    connectToConfiguredServer();
}

} // namespace

int runAppliance(int argc, char *argv[], void (*beforeLoop)())
{
    // Before the first line, so that every line carries its priority.
    installLogHandler();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    switch (parseArguments(args)) {
    case ArgumentAction::Run:
        break;
    case ArgumentAction::Version:
        std::fputs(versionText().toLocal8Bit().constData(), stdout);
        return 0;
    case ArgumentAction::Help:
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return 0;
    case ArgumentAction::Invalid:
        std::fputs(helpText().toLocal8Bit().constData(), stderr);
        return 2;
    }

    // A second daemon on the same radio and account stops here, before it
    // has touched the board, the sound card, the network or any other file.
    static InstanceLock instance = takeInstanceLock(instanceLockPath());
    if (instance.result == InstanceLock::Held) {
        qWarning() << "[Appliance] Already running as pid" << instance.holderPid << "— this instance exits";
        return 1;
    }
    if (instance.result == InstanceLock::Failed) {
        qWarning() << "[Appliance] Cannot take the instance lock" << instanceLockPath() << "—"
                   << instance.error;
        return 1;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));

    // The banner comes before the configuration, so it shows even when the
    // file is broken.
    const char *const rule = "============================================";
    qInfo().noquote() << rule;
    qInfo().noquote() << "  Vokar Dravel Linux Appliance v" << kAppVersion;
    qInfo().noquote() << "  Mode: Headless (Arduino COS/PTT)";
    qInfo().noquote() << rule;

    config();
    removeStaleExchangeTemps(exchangeDir());
    // Not in a room yet: the members of a room the last run was in are stale.
    clearRoomUsers();
    startHistory();
    setupNetwork();
    installAlsaLogHandler();
    setupAudioAndRadio();
    installTerminationHandler();

    // Nothing runs before every object, connection and timer exists.
    startRepeating(200, writeVuFile);
    startRepeating(2000, writeStatusFile);
    startRepeating(5000, [] {
        if (tcpClient && gw.serverConnected)
            tcpClient->sendPing();
    });
    QObject::connect(tcpClient, &TcpClient::pingUpdated, onPingUpdated);
    startRepeating(10000, refreshLists);
    startRepeating(2000, pollLoginTrigger);
    startRepeating(500, pollCommandFiles);
    startMonitoring();

    // The host is read once; it is also where the UDP link goes after a login.
    gw.serverAddress = getServerAddress(config());
    if (!gw.serverAddress.isEmpty())
        QTimer::singleShot(appTiming().firstConnectMs, firstConnect);

    qInfo() << "[Appliance] Vokar Dravel Appliance berjalan";
    startServiceNotify();
    if (beforeLoop)
        beforeLoop();
    return app.exec();
}
