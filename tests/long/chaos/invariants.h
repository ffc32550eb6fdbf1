#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

class Rig;
class Report;

// A command file waits up to one intake period before the daemon reads it.
constexpr qint64 kCommandIntakeMs = 600;

// Invariant 1: PTT on the board is keyed exactly while the rule says, within
// a second of each change.
class PttCheck
{
public:
    PttCheck(Rig &rig, Report &report) : m_rig(rig), m_report(report) {}

    // What the rule says now, from the server's view of the rooms and the
    // operator's mute; `why` tells which part decided.
    bool expected(QString *why);
    void setSpeakerMuted(bool muted);
    // The operator's emergency stop during an over releases PTT until nobody talks.
    void emergencyStop();
    void daemonRestarted()
    {
        m_speakerMuted = false;
        m_emergencyHold = false;
        disturbed();
    }

    // The downlink time-out as the daemon keeps it: an over is the frames of
    // one member that reach the gateway less than 500 ms apart, timed against
    // the limit in force when it began; past the limit that member keys
    // nothing until his over ends or a list shows him quiet. An over that a
    // fault, a restart, a room change or a change of the limit overlapped
    // is not judged near its limit: the daemon may have seen it begin later.
    void frameDelivered(int userId, qint64 nowMs);
    void limitChanged(int seconds, qint64 nowMs);
    void disturbed() { m_over.certain = false; }
    // Overs that ran past their limit undisturbed.
    int timeOuts() const { return m_timeOuts; }
    // Called every few tens of milliseconds.
    void sample(qint64 nowMs);
    // After the daemon ended and the stop hook ran.
    void checkReleasedAfterStop();

    double agreement() const { return m_samples ? 100.0 * m_agree / m_samples : 100.0; }
    int changes() const { return m_changes; }

private:
    struct Over
    {
        int userId = -1;
        qint64 startMs = 0;
        qint64 lastMs = 0;
        int limitSeconds = 0;
        bool certain = true;
        bool expired = false;
        // The expiry's hold on keying, which a list showing him quiet ends.
        bool holds = false;
    };

    Rig &m_rig;
    Report &m_report;
    QStringList talkers() const;
    void followOver(qint64 nowMs);
    // The time-out may or may not have struck the over by now.
    bool overUncertain(qint64 nowMs) const;
    bool emergencyUncertain(qint64 nowMs);
    QString callsignOf(int userId) const;

    Over m_over;
    int m_limitSeconds = 0;
    qint64 m_limitChangedMs = -1000000;
    int m_timeOuts = 0;
    QString m_room;

    bool m_speakerMuted = false;
    bool m_emergencyHold = false;
    bool m_emergencyUncertain = false;
    QString m_holdRoom;
    qint64 m_commandAtMs = -1000000;
    qint64 m_mismatchSinceMs = -1;
    bool m_reported = false;
    bool m_lastExpected = false;
    qint64 m_samples = 0;
    qint64 m_agree = 0;
    int m_changes = 0;
};

// Invariant 3: the uplink. The server never sees the gateway transmit
// longer than the uplink time-out (a squelch held open never holds the room),
// judged where no fault overlapped the transmission; and every emergency
// stop writes "PTT:0" to a present board, keyed or not.
class UplinkCheck
{
public:
    UplinkCheck(Rig &rig, Report &report) : m_rig(rig), m_report(report) {}

    void emergencyStop(qint64 nowMs);
    // Called every few tens of milliseconds; `disturbed` while a fault runs.
    void sample(qint64 nowMs, bool disturbed);
    int cuts() const { return m_cuts; }

private:
    // A daemon that holds the board open and configured gets the line.
    bool boardListening() const;

    Rig &m_rig;
    Report &m_report;
    qint64 m_txSinceMs = -1;
    bool m_txCertain = false;
    bool m_txReported = false;
    int m_cuts = 0;
    qint64 m_stopAtMs = -1;
    int m_releasesAtStop = 0;
};

// Invariant 2: after the faults end the gateway is whole again within 90 s.
class HealthCheck
{
public:
    HealthCheck(Rig &rig, Report &report) : m_rig(rig), m_report(report) {}

    // Empty when whole, else what is missing.
    QString missing() const;
    void setOperatorLeft(bool left) { m_operatorLeft = left; }

    void faultStarted(const QString &name);
    void faultEnded(qint64 nowMs);
    int activeFaults() const { return m_active; }
    bool waiting() const { return !m_pending.isEmpty(); }
    // Called about once a second; true at the moment the gateway healed.
    bool sample(qint64 nowMs);
    double slowest() const { return m_slowest; }

private:
    Rig &m_rig;
    Report &m_report;
    bool m_operatorLeft = false;
    int m_active = 0;
    QStringList m_pending;
    qint64 m_endedAtMs = -1;
    bool m_reported = false;
    double m_slowest = 0.0;
};
