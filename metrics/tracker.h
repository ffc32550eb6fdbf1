#pragma once

#include "metrics/figures.h"

#include <QString>

#include <functional>
#include <vector>

// Something that happened to the gateway, as the event stream tells it.
struct GatewayEvent
{
    enum class Kind {
        OverStart,
        OverEnd,
        Ptt,
        Squelch,
        Identification,
        Timeout,
        LinkLost,
        LinkHealed,
        EmergencyStop,
    };
    Kind kind = Kind::OverStart;
    Direction direction = Direction::Uplink; // overs and time-outs
    LinkKind link = LinkKind::Server;        // link events
    bool on = false;                         // PTT keyed, squelch open
    QString callsign;                        // overs: who talks (uplink: the gateway)
    QString room;
    double durationSeconds = 0; // over end
    QString how;                // over end: "squelch", "released", "timeout", "link_lost" ...
    qint64 atMs = 0;            // wall clock, ms since the epoch
};

// Follows what the sources report, keeps the figures, and tells listeners
// of each event and of each change of a state that the gauges show. A
// source may report a state it already reported; only changes count, so
// every place that learns a state can simply say it.
class Tracker
{
public:
    using EventListener = std::function<void(const GatewayEvent &)>;
    using StateListener = std::function<void()>;

    // Monotonic milliseconds for durations, the wall clock for event times.
    void setClocks(std::function<qint64()> monotonicMs, std::function<qint64()> wallMs);
    void addEventListener(EventListener listener) { m_eventListeners.push_back(std::move(listener)); }
    void addStateListener(StateListener listener) { m_stateListeners.push_back(std::move(listener)); }
    void clearListeners();

    void overStarted(Direction direction, const QString &callsign, const QString &room);
    void overEnded(Direction direction, const QString &how);
    void pttChanged(bool keyed);
    void squelchChanged(bool open);
    void linkChanged(LinkKind link, bool up);
    void timeoutOccurred(Direction direction);
    void identificationSent();
    void emergencyStopTaken();
    // A gauge's source changed without an event of its own (room members).
    void stateChanged();

    Figures &figures() { return m_figures; }
    const Figures &figures() const { return m_figures; }
    qint64 nowMs() const;
    bool overActive(Direction direction) const { return m_overs[int(direction)].active; }

private:
    struct Over
    {
        bool active = false;
        qint64 startMs = 0;
        QString callsign;
        QString room;
        bool timedOut = false;
    };

    void emitEvent(GatewayEvent event);
    void notifyState();

    Figures m_figures;
    Over m_overs[kDirections];
    bool m_squelch = false;
    bool m_linkUp[kLinkKinds] = {};
    bool m_linkSeen[kLinkKinds] = {};
    std::function<qint64()> m_monotonic;
    std::function<qint64()> m_wall;
    std::vector<EventListener> m_eventListeners;
    std::vector<StateListener> m_stateListeners;
};
