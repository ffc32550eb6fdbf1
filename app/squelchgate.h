#pragma once

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

#include <optional>

// The uplink's rule over the squelch, without any I/O: from the squelch's
// edges and a monotonic clock in milliseconds, when a transmission into the
// room starts and ends, which captured frames wait and which go.
//
// - An opening shorter than `minMs` (anti-kerchunk) sends nothing; a longer
//   one starts once it has lasted `minMs`, and the frames captured since the
//   opening go first, so the over arrives whole.
// - A closing shorter than `hangMs` does not end the over (squelch flutter).
// - An over that has lasted `timeoutMs` (0: no limit) is cut: the gateway
//   stays silent towards the room until the squelch has been closed for
//   kPenaltyMs, and says so again once an hour while it stays open.

struct SquelchTiming
{
    qint64 timeoutMs = 180000;
    qint64 minMs = 0;
    qint64 hangMs = 0;
};

class SquelchGate
{
public:
    static constexpr qint64 kPenaltyMs = 2000;
    static constexpr qint64 kWarningRepeatMs = 3600000;
    // Frames kept while an opening qualifies: more than the longest `minMs`
    // at the shortest frame.
    static constexpr int kMaxHeldFrames = 512;

    enum class Phase {
        Closed,     // idle
        Qualifying, // open, shorter than minMs: frames are held
        Open,       // an over runs
        Hanging,    // an over runs across a closing shorter than hangMs
        TimedOut,   // cut by the time-out; silent until closed for kPenaltyMs
    };
    enum class Action {
        None,
        Start,     // the over begins: TX_START, then the held frames
        Stop,      // the over ends: TX_STOP
        TimeOut,   // the over was cut: TX_STOP, the warning
        WarnAgain, // still open an hour after the last warning
        Cleared,   // the penalty is over; the next opening transmits again
    };

    void setTiming(const SquelchTiming &timing) { m_timing = timing; }
    const SquelchTiming &timing() const { return m_timing; }

    Action squelch(bool open, qint64 nowMs);
    // The deadline reached or passed: what follows from it.
    Action tick(qint64 nowMs);
    // When tick() has something to do next; nothing when no time counts.
    std::optional<qint64> nextDeadline() const;

    // A captured frame while the opening qualifies is kept (true); at any
    // other time it is not the gate's (false).
    bool hold(const QByteArray &data);
    // The frames held until the over started, oldest first; taken once.
    QVector<QByteArray> takeHeld();

    Phase phase() const { return m_phase; }
    // The capture has to be encoded: an over runs or may start.
    bool wantsFrames() const;
    bool inOver() const { return m_phase == Phase::Open || m_phase == Phase::Hanging; }
    bool timedOut() const { return m_phase == Phase::TimedOut; }
    bool squelchOpen() const { return m_open; }
    // How long the current over (or the opening that was cut) has lasted.
    qint64 overMs(qint64 nowMs) const { return m_phase == Phase::Closed ? 0 : nowMs - m_overStart; }

private:
    Action startOver();
    Action cut(qint64 nowMs);

    SquelchTiming m_timing;
    Phase m_phase = Phase::Closed;
    bool m_open = false;
    qint64 m_overStart = 0;  // the opening that began the over
    qint64 m_closedAt = 0;   // the last closing
    qint64 m_lastWarned = 0; // the time-out's last warning
    QVector<QByteArray> m_held;
};
