/*
 * Reads the identification's keys over a copy of the previous settings and hands their timing part
 * to the scheduler as a Policy. The worded keys and the callsign are checked here, and a refused
 * one is logged and leaves the copied value standing; the numbers are taken as the config getters
 * return them. The name functions serve both ways: they write the words and, through named(),
 * recognise them.
 */
#include "ident/settings.h"

#include "config/keys.h"
#include "ident/callsign.h"

#include <QDebug>

#include <optional>

namespace {

// The value whose name is the text; nothing for an unknown text.
template <typename T, typename NameOf>
std::optional<T> named(const QString &text, std::initializer_list<T> values, NameOf nameOf)
{
    // Compares with the exact name, so "CW" does not match "cw". The list must hold each value
    // that is to be accepted.
    for (T value : values) {
        if (text == nameOf(value))
            return value;
    }
    return std::nullopt;
}

void refuse(const char *key, const QString &value, const QString &why, const QString &kept)
{
    qWarning() << "[Ident]" << key << value << "refused:" << qPrintable(why) << "— keeping" << kept;
}

} // namespace

QString identModeName(IdentMode mode)
{
    // There is no default label, so a compiler that checks enum switches can point out a new mode
    // that lacks a name.
    switch (mode) {
    case IdentMode::Cw:
        return QStringLiteral("cw");
    case IdentMode::Voice:
        return QStringLiteral("voice");
    case IdentMode::Off:
        break;
    }
    return QStringLiteral("off");
}

IdentScheduler::Policy IdentSettings::policy() const
{
    // Widened before multiplying: in 32 bits, 2147484 s times 1000 would already overflow.
    return {mode != IdentMode::Off, qint64(intervalS) * 1000, afterTxOnly};
}

bool IdentSettings::operator==(const IdentSettings &o) const
{
    return mode == o.mode && callsign == o.callsign && intervalS == o.intervalS &&
           afterTxOnly == o.afterTxOnly && cwWpm == o.cwWpm && cwHz == o.cwHz && levelDb == o.levelDb &&
           courtesy == o.courtesy;
}

IdentSettings readIdentSettings(const QJsonObject &cfg, const IdentSettings &previous)
{
    // Starting from the copy is what lets a refused key keep its old value without further code.
    IdentSettings s = previous;

    const QString mode = getIdentMode(cfg);
    if (const auto m = named(mode, {IdentMode::Off, IdentMode::Cw, IdentMode::Voice}, identModeName))
        s.mode = *m;
    else
        refuse("ident_mode", mode, QStringLiteral("not \"off\", \"cw\" or \"voice\""), identModeName(s.mode));

    const QString callsign = getIdentCallsign(cfg);
    // An empty problem text means the callsign can be used.
    const QString problem = callsignProblem(callsign);
    if (problem.isEmpty())
        s.callsign = callsign;
    else
        refuse("ident_callsign", callsign, problem,
               s.callsign.isEmpty() ? QStringLiteral("the login callsign") : s.callsign);

    const QString courtesy = getCourtesyTone(cfg);
    if (const auto c =
            named(courtesy, {CourtesyTone::Off, CourtesyTone::Network, CourtesyTone::Both}, courtesyToneName))
        s.courtesy = *c;
    else
        refuse("courtesy_tone", courtesy, QStringLiteral("not \"off\", \"network\" or \"both\""),
               courtesyToneName(s.courtesy));

    s.intervalS = getIdentIntervalS(cfg);
    s.afterTxOnly = getIdentAfterTxOnly(cfg);
    s.cwWpm = getIdentCwWpm(cfg);
    s.cwHz = getIdentCwHz(cfg);
    s.levelDb = getIdentLevelDb(cfg);
    return s;
}
