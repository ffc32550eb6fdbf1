#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

// The gateway's counters since the daemon started. Only label values from
// these small fixed sets are ever exposed: a callsign or a room would give a
// fleet's database one series per value.

enum class Direction { Uplink, Downlink };
enum class LinkKind { Server, Voice, Board };
enum class DropReason { VoiceLinkDown, KeyUnusable };

inline constexpr int kDirections = 2;
inline constexpr int kLinkKinds = 3;
inline constexpr int kDropReasons = 2;

const char *directionLabel(Direction direction); // "uplink", "downlink"
const char *linkLabel(LinkKind link);            // "server", "voice", "board"
const char *dropReasonLabel(DropReason reason);  // "voice_link_down", "key_unusable"

// Time spent in one state (PTT keyed, transmitting), including a stretch
// still running. Monotonic milliseconds from the caller.
class Stopwatch
{
public:
    void set(bool on, qint64 nowMs);
    bool isOn() const { return m_on; }
    double seconds(qint64 nowMs) const;
    qint64 startedMs() const { return m_sinceMs; }

private:
    bool m_on = false;
    qint64 m_sinceMs = 0;
    qint64 m_doneMs = 0;
};

struct Figures
{
    Stopwatch ptt;
    Stopwatch uplink;
    std::array<double, kDirections> overs{};
    std::array<double, kDirections> timeouts{};
    std::array<double, kDirections> clippedFrames{};
    std::array<double, kLinkKinds> reconnects{};
    std::array<double, kDropReasons> droppedFrames{};
    double identifications = 0;
    double boardResets = 0;
    double framesReceived = 0;
    double framesConcealed = 0;
    double emergencyStops = 0;
    double mqttDropped = 0;
};
