#include "tests/long/chaos/schedule.h"

namespace {

struct Weighted
{
    Action action;
    const char *name;
    int weight;
};

// Traffic and the operator most of the time, a fault every half minute or
// so, a restart of the daemon rarely enough that it lives for minutes.
const Weighted kActions[] = {
    {Action::TalkStart, "talk_start", 60},
    {Action::TalkStop, "talk_stop", 45},
    {Action::MemberMoves, "member_moves", 12},
    {Action::MemberList, "member_list", 8},
    {Action::VoiceConditions, "voice_conditions", 6},
    {Action::KickGateway, "kick", 2},
    {Action::MoveGateway, "move", 3},
    {Action::AudioQuality, "audio_quality", 3},
    {Action::Squelch, "squelch", 30},
    {Action::Command, "command", 40},
    {Action::LoginTrigger, "login_trigger", 3},
    {Action::ConfigEdit, "config_edit", 10},
    {Action::StrayComma, "stray_comma", 2},
    {Action::ServerClose, "server_close", 2},
    {Action::ServerRefuse, "server_refuse", 2},
    {Action::TcpSilent, "tcp_silent", 2},
    {Action::UdpSilent, "udp_silent", 2},
    {Action::ServerGarbage, "server_garbage", 2},
    {Action::BoardUnplug, "board_unplug", 2},
    {Action::BoardReset, "board_reset", 2},
    {Action::BoardGarbage, "board_garbage", 3},
    {Action::SoundCardMissing, "sound_card_missing", 2},
    {Action::ExchangeRemoved, "exchange_removed", 2},
    {Action::Terminate, "sigterm", 1},
    {Action::Kill, "sigkill", 1},
};

} // namespace

QString actionName(Action action)
{
    for (const Weighted &w : kActions)
        if (w.action == action)
            return QString::fromLatin1(w.name);
    return QStringLiteral("?");
}

bool isFault(Action action)
{
    return action >= Action::ServerClose;
}

int Schedule::nextDelayMs()
{
    // About two actions a second on average, never two in the same instant.
    return 100 + int(std::exponential_distribution<double>(1.0 / 400.0)(m_random));
}

Action Schedule::nextAction()
{
    int total = 0;
    for (const Weighted &w : kActions)
        if (!m_disabled.contains(w.action))
            total += w.weight;
    int at = between(0, total - 1);
    for (const Weighted &w : kActions) {
        if (m_disabled.contains(w.action))
            continue;
        if (at < w.weight)
            return w.action;
        at -= w.weight;
    }
    return Action::MemberList;
}
