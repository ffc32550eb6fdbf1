/*
 * Builds the list of metric families for one scrape out of the daemon's state, its counters and
 * the process figures. gatewayFamilies() names each metric and picks a helper for it: gauge() and
 * counter() make a family with one unlabelled sample, labelled() one sample per entry of an array.
 * Nothing is kept between calls, and the result is ready for exposition().
 */
#include "metrics/families.h"

#include <QtGlobal>

// Half a decibel per step: 0 gives -50, 50 gives -25 and 100 gives 0 dBFS. A level outside the
// range is pulled to the nearer end first, so the result stays within -50 to 0.
double levelToDbfs(int level)
{
    return double(qBound(0, level, 100)) / 2.0 - 50.0;
}

namespace {

MetricFamily gauge(const char *name, const char *help, double value)
{
    // The innermost empty braces are the sample's label list. States passed as bool arrive here as
    // 0 or 1.
    return {QLatin1String(name), QLatin1String(help), MetricType::Gauge, {{{}, value}}};
}

MetricFamily counter(const char *name, const char *help, double value)
{
    // The value is the running total, not the increase since the last call; a scraper works out
    // rates from the difference between totals.
    return {QLatin1String(name), QLatin1String(help), MetricType::Counter, {{{}, value}}};
}

// Makes one family from an array that is indexed by an enum. labelOf turns the index into the
// label value, so the array's order must be that of the enum, and each index needs a label of its
// own: two samples with equal labels would be the same series.
template <typename Values, typename Label>
MetricFamily labelled(const char *name, const char *help, MetricType type, const char *labelName,
                      const Values &values, Label labelOf)
{
    MetricFamily family{QLatin1String(name), QLatin1String(help), type, {}};
    // Entries that are still 0 are written too, so a series exists before its first event and its
    // first increase can be seen.
    for (int i = 0; i < int(values.size()); ++i)
        family.samples.push_back(
            {{{QLatin1String(labelName), QLatin1String(labelOf(i))}}, double(values[size_t(i)])});
    return family;
}

const char *directionOf(int i)
{
    // Relies on the enumerators counting up from 0: index 0 is "uplink", index 1 "downlink".
    return directionLabel(Direction(i));
}

} // namespace

// nowMs must come from the clock that drives the stopwatches, because a stretch still running is
// counted up to it: keyed at 1000 and written at 3500, the PTT total already includes 2.5 s.
std::vector<MetricFamily> gatewayFamilies(const QString &version, const GaugeValues &g, const Figures &f,
                                          qint64 nowMs, const ProcessFigures &p)
{
    // Input comes first because Uplink is 0: the receiver's audio is what the gateway sends to the
    // room.
    const std::array<double, kDirections> levels{g.inputLevelDbfs, g.outputLevelDbfs};
    // The version travels as a label because a sample's value can only be a number. Metric names
    // and label values identify the series in a scraper's database, so renaming one ends the old
    // series and begins another.
    std::vector<MetricFamily> families = {
        {QStringLiteral("vokar_build_info"),
         QStringLiteral("The daemon's version; always 1."),
         MetricType::Gauge,
         {{{{QStringLiteral("version"), version}}, 1}}},
        gauge("vokar_server_connected", "1 while the control connection to the server is up.",
              g.serverConnected),
        gauge("vokar_logged_in", "1 while the gateway is logged in on the server.", g.loggedIn),
        gauge("vokar_voice_link_ready", "1 while the UDP voice link is ready.", g.voiceLinkReady),
        gauge("vokar_board_open", "1 while the interface board's serial port is open.", g.boardOpen),
        gauge("vokar_ptt_keyed", "1 while the transmitter is keyed.", g.pttKeyed),
        gauge("vokar_squelch_open", "1 while the receiver's squelch is open.", g.squelchOpen),
        gauge("vokar_transmitting", "1 while the gateway sends the receiver's audio to the room.",
              g.transmitting),
        gauge("vokar_mqtt_connected", "1 while the events broker is connected.", g.mqttConnected),
        gauge("vokar_room_members", "Members of the joined room.", g.roomMembers),
        gauge("vokar_rtt_seconds", "Round-trip time to the server at the last ping.", g.rttSeconds),
        gauge("vokar_playout_buffer_seconds", "Audio waiting in the playout buffer.", g.playoutBufferSeconds),
        labelled("vokar_audio_level_dbfs",
                 "Audio level: uplink is the receiver's audio, downlink the room's.", MetricType::Gauge,
                 "direction", levels, directionOf),
        counter("vokar_ptt_seconds_total", "Time the transmitter was keyed.", f.ptt.seconds(nowMs)),
        counter("vokar_uplink_seconds_total", "Time the gateway sent audio to the room.",
                f.uplink.seconds(nowMs)),
        labelled("vokar_overs_total", "Overs begun.", MetricType::Counter, "direction", f.overs, directionOf),
        labelled("vokar_timeouts_total", "Overs cut by a time-out.", MetricType::Counter, "direction",
                 f.timeouts, directionOf),
        counter("vokar_identifications_total", "Station identifications sent.", f.identifications),
        labelled("vokar_reconnects_total", "Links that came back after they were lost.", MetricType::Counter,
                 "link", f.reconnects, [](int i) { return linkLabel(LinkKind(i)); }),
        counter("vokar_board_resets_total", "Resets of the interface board.", f.boardResets),
        counter("vokar_frames_received_total", "Voice frames received from the room.", f.framesReceived),
        counter("vokar_frames_concealed_total", "Frames the playout had to conceal.", f.framesConcealed),
        labelled("vokar_frames_dropped_total", "Voice frames not sent or not played.", MetricType::Counter,
                 "reason", f.droppedFrames, [](int i) { return dropReasonLabel(DropReason(i)); }),
        labelled("vokar_clipped_frames_total", "Frames that reached full scale.", MetricType::Counter,
                 "direction", f.clippedFrames, directionOf),
        counter("vokar_emergency_stops_total", "Emergency stops taken.", f.emergencyStops),
        counter("vokar_mqtt_dropped_total", "Events dropped while the broker was away (oldest first).",
                f.mqttDropped),
        counter("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                p.cpuSeconds),
        gauge("process_resident_memory_bytes", "Resident memory size in bytes.", p.residentBytes),
        gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", p.virtualBytes),
        gauge("process_open_fds", "Number of open file descriptors.", p.openFds),
        gauge("process_max_fds", "Maximum number of open file descriptors.", p.maxFds),
        gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
              p.startTimeSeconds),
    };
    return families;
}
