#pragma once

#include <QtGlobal>

#include <optional>

// When the station identifies itself, without I/O: the daemon reports the
// traffic with the monotonic clock in milliseconds, and starts or cancels
// the identification as the answers say. The scheduler never starts one
// while somebody talks, in the room or on the frequency.
class IdentScheduler
{
public:
    enum class Action {
        None,
        Start,  // play the identification now (in an over's tail: before PTT is released)
        Cancel, // stop the identification that plays
    };

    struct Policy
    {
        bool enabled = false;
        qint64 intervalMs = 600000;
        // Owed only when the transmitter was keyed since the last one.
        bool afterTxOnly = true;
    };

    // A gap this early before the deadline is taken, so that a long over
    // starting just before the deadline does not make it late.
    static constexpr qint64 kPoliteWindowMs = 60000;

    // The interval first counts from here.
    explicit IdentScheduler(qint64 nowMs);

    Action setPolicy(const Policy &policy, qint64 nowMs);
    const Policy &policy() const { return m_policy; }

    // Somebody in the room started talking; every member's over ended (the
    // tail, before PTT is released, is a gap).
    Action roomOverStarted(qint64 nowMs);
    Action roomOverEnded(qint64 nowMs);
    // The local squelch: another station on the frequency.
    Action squelchChanged(bool open, qint64 nowMs);
    // PTT keyed for anything but an identification (a talker, a courtesy
    // tone). Never starts one by itself: a talker's keying may come before
    // his over is reported.
    void transmitterKeyed(qint64 nowMs);
    // Drops what is owed; the interval counts from the stop.
    Action emergencyStop(qint64 nowMs);
    // The identification's audio has played out.
    void finished(qint64 nowMs);
    // Called about once a second: starts on an idle channel.
    Action tick(qint64 nowMs);

    bool playing() const { return m_playing; }
    // Until the deadline (0 once it passed); nothing when none is owed or
    // one plays.
    std::optional<qint64> dueInMs(qint64 nowMs) const;
    // How far past its deadline, or past the keying that made it owed when
    // that came later, the last identification started.
    qint64 lateMs() const { return m_lateMs; }

private:
    bool owed() const;
    qint64 deadline() const { return m_referenceMs + m_policy.intervalMs; }
    void track(qint64 nowMs);
    Action tryStart(qint64 nowMs);

    Policy m_policy;
    qint64 m_referenceMs;      // start of the last identification, or where counting began
    bool m_keyedSince = false; // keyed after m_referenceMs
    bool m_owed = false;       // owed() when last tracked
    qint64 m_owedAtMs = 0;     // when it last became owed
    bool m_roomTalking = false;
    bool m_squelchOpen = false;
    bool m_playing = false;
    qint64 m_lateMs = 0;
};
