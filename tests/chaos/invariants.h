#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

class Rig;
class Report;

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
    }
    // Called every few tens of milliseconds.
    void sample(qint64 nowMs);
    // After the daemon ended and the stop hook ran.
    void checkReleasedAfterStop();

    double agreement() const { return m_samples ? 100.0 * m_agree / m_samples : 100.0; }
    int changes() const { return m_changes; }

private:
    Rig &m_rig;
    Report &m_report;
    QStringList talkers() const;

    bool m_speakerMuted = false;
    bool m_emergencyHold = false;
    QString m_holdRoom;
    qint64 m_commandAtMs = -1000000;
    qint64 m_mismatchSinceMs = -1;
    bool m_reported = false;
    bool m_lastExpected = false;
    qint64 m_samples = 0;
    qint64 m_agree = 0;
    int m_changes = 0;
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
