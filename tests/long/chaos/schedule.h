#pragma once

#include <QString>
#include <QVector>

#include <random>

// What the chaos run can do next: room traffic, the operator's actions and
// faults. Every choice comes from one seeded generator, so a seed replays
// the same schedule (the daemon's own timing still varies a little).
enum class Action {
    // Room traffic
    TalkStart,
    TalkStop,
    MemberMoves,
    MemberList,
    VoiceConditions,
    KickGateway,
    MoveGateway,
    AudioQuality,
    Squelch,
    // The operator
    Command,
    LoginTrigger,
    ConfigEdit,
    StrayComma,
    // Faults
    ServerClose,
    ServerRefuse,
    TcpSilent,
    UdpSilent,
    ServerGarbage,
    BoardUnplug,
    BoardReset,
    BoardGarbage,
    SoundCardMissing,
    ExchangeRemoved,
    Terminate,
    Kill,
};

QString actionName(Action action);
bool isFault(Action action);

class Schedule
{
public:
    explicit Schedule(quint32 seed) : m_random(seed) {}

    std::mt19937 &random() { return m_random; }
    // Milliseconds until the next action, and which.
    int nextDelayMs();
    Action nextAction();
    // Leaves an action out of the draw (its feature is missing).
    void disable(Action action) { m_disabled.append(action); }

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < p; }
    template <typename T> const T &pick(const QVector<T> &items)
    {
        return items.at(between(0, items.size() - 1));
    }

private:
    std::mt19937 m_random;
    QVector<Action> m_disabled;
};
