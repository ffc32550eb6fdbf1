#pragma once

#include "tests/long/chaos/configmodel.h"
#include "tests/long/chaos/invariants.h"
#include "tests/long/chaos/report.h"
#include "tests/long/chaos/resources.h"
#include "tests/long/chaos/rig.h"
#include "tests/long/chaos/schedule.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// The chaos run: the schedule's actions against the rig, the invariants
// checked all the time, the figures at the end.
class Chaos : public QObject
{
    Q_OBJECT
public:
    Chaos(quint32 seed, int minutes);

    void leaveOut(Action action) { m_schedule.disable(action); }
    // Runs the whole time; returns the number of violations (-1: no start).
    int run();

private:
    qint64 now() const { return m_clock.elapsed(); }
    void scheduleNext();
    void act(Action action);
    void onPttSample();
    void onSecond();
    void finish();

    // Room traffic and the operator (traffic.cpp).
    void talkStart();
    void talkStop();
    void memberMoves();
    void squelch();
    void command();
    // False when it could not be placed (the exchange directory is gone).
    bool dropCommand(const QString &action, const QJsonObject &fields = QJsonObject());
    // The operator's second step after a while: `when` decides, once the
    // command can be placed, whether it is still wanted; `placed` follows it.
    void dropLater(int ms, const QString &action, const QJsonObject &fields,
                   const std::function<bool()> &when, const std::function<void()> &placed);
    void configEdit();
    void strayComma();
    void loginTrigger();
    void moveGateway();

    // Faults (faults.cpp).
    bool faultAllowed();
    void fault(Action action);
    // The fault named ends after ms, with `end` run then.
    void faultFor(const QString &name, int ms, const std::function<void()> &end);
    void restart(bool kill);
    void startDaemon();

    quint32 m_seed;
    int m_minutes;
    QElapsedTimer m_clock;
    Schedule m_schedule;
    Report m_report;
    Rig m_rig;
    PttCheck m_ptt;
    HealthCheck m_health;
    UplinkCheck m_uplink;
    ConfigModel m_config;
    ResourceCheck m_resources;
    QTimer m_actionTimer;
    QTimer m_pttTimer;
    QTimer m_secondTimer;
    bool m_stopping = false;
    int m_voiceFaults = 0; // faults of the voice path going on
    bool m_cosOpen = false;
    qint64 m_lastBoardResetMs = -120000;
    qint64 m_daemonStartedMs = 0;
    qint64 m_lastPttSampleMs = 0;
};
