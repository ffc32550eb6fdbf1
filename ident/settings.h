#pragma once

#include "ident/courtesy.h"
#include "ident/scheduler.h"

#include <QJsonObject>
#include <QString>

enum class IdentMode { Off, Cw, Voice };

// The identification's keys as the daemon uses them; the defaults are what
// a configuration without them reads.
struct IdentSettings
{
    IdentMode mode = IdentMode::Off;
    QString callsign; // as configured; empty: the login callsign
    int intervalS = 600;
    bool afterTxOnly = true;
    int cwWpm = 18;
    int cwHz = 800;
    int levelDb = -12;
    CourtesyTone courtesy = CourtesyTone::Off;

    IdentScheduler::Policy policy() const;
    bool operator==(const IdentSettings &other) const;
};

// The keys of cfg. A mode, a courtesy tone or a callsign that cannot be used
// is refused with a warning and the value of previous is kept, so that a
// typing error neither silences a station that identified nor keys one
// that did not; numbers are clamped to their ranges.
IdentSettings readIdentSettings(const QJsonObject &cfg, const IdentSettings &previous);

// "off", "cw", "voice": the words of the key and of the status file.
QString identModeName(IdentMode mode);
