/*
 * Turns the demo's readings into text and audio bytes without keeping any state: each function
 * declared in the header works from its arguments and returns a new value. renderView lays out one
 * snapshot for the terminal, with levelBar drawing the meters, and renderSummary writes the
 * closing counts. The other three deal in signed 16-bit samples: toneSamples makes a tone, wavFile
 * puts a header before recorded samples, and audibleSeconds measures how much of a recording is
 * louder than a floor. Samples are accessed through qint16 pointers, so a little-endian host is
 * assumed.
 */
#include "tools/demo/demoview.h"

#include <cmath>

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

// Shifts out the lowest byte first, whatever the host's byte order: 44100 (0xAC44) in 4 bytes
// becomes 44 AC 00 00.
void appendLe(QByteArray &out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

} // namespace

QString levelBar(int level, int width)
{
    const int clamped = qBound(0, level, 100);
    // The added 50 rounds to the nearest cell: at width 20, level 52 gives 1090 / 100 = 10 cells
    // and level 53 gives 1110 / 100 = 11. Clamping first keeps the result within 0..width, so
    // neither run of characters gets a negative length.
    const int filled = (clamped * width + 50) / 100;
    return QStringLiteral("[%1%2] %3")
        .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')))
        .arg(clamped, 3);
}

QString renderView(const DemoSnapshot &s)
{
    // A key that is absent reads as an empty string, false or 0, so an empty status object still
    // renders the full view.
    const QJsonObject &st = s.status;
    QString out;
    out += QStringLiteral("== vokar demo  t=%1 s  %2\n").arg(seconds(s.elapsedMs), s.phase);
    // The multi-string arg() fills %1 to %3 together; each later arg() takes the lowest number
    // left, so the calls have to stay in the order of the placeholders.
    out += QStringLiteral(
               "gateway   %1  connected: %2  room: \"%3\"  users online: %4  in room: %5  ping: %6 ms\n")
               .arg(st.value("callsign").toString(), yesNo(st.value("connected").toBool()),
                    st.value("room").toString())
               .arg(st.value("users").toInt())
               .arg(st.value("users_in_room").toInt())
               .arg(st.value("ping_ms").toInt());
    out += QStringLiteral("          transmitting: %1  mic muted: %2  speaker muted: %3  admin muted: %4\n")
               .arg(yesNo(st.value("transmitting").toBool()), yesNo(st.value("muted_mic").toBool()),
                    yesNo(st.value("muted_spk").toBool()), yesNo(st.value("admin_muted").toBool()));
    out += QStringLiteral("radio     COS: %1  PTT: %2\n")
               .arg(s.cosOpen ? QStringLiteral("open (squelch)") : QStringLiteral("closed"),
                    s.pttKeyed ? QStringLiteral("KEYED") : QStringLiteral("released"));
    out += QStringLiteral("levels    input  %1\n          output %2\n")
               .arg(levelBar(s.levels.value("input").toInt()), levelBar(s.levels.value("output").toInt()));
    out += QStringLiteral("room members (%1):\n").arg(s.members.size());
    for (const QJsonValue &v : s.members) {
        const QJsonObject m = v.toObject();
        // Negative widths pad on the right. Longer callsigns are not cut, they only push their row
        // out of line.
        out += QStringLiteral("  %1 id %2%3%4\n")
                   .arg(m.value("callsign").toString(), -10)
                   .arg(m.value("user_id").toInt(), -5)
                   .arg(m.value("is_transmitting").toBool() ? QStringLiteral("  talking") : QString(),
                        m.value("is_muted").toBool() ? QStringLiteral("  muted") : QString());
    }
    const DemoCounters &c = s.counters;
    out += QStringLiteral("uplink    overs %1  frames at the server %2\n")
               .arg(c.uplinkOvers)
               .arg(c.framesFromGateway);
    out += QStringLiteral("downlink  overs %1  PTT keyings %2  frames to the gateway %3  time-outs %4\n")
               .arg(c.memberOvers)
               .arg(c.pttKeyings)
               .arg(c.framesToGateway)
               .arg(c.timeouts);
    out += QStringLiteral("log:\n");
    // Log lines are concatenated rather than passed through arg(), so a percent sign in them is
    // left alone.
    for (const QString &line : s.feed)
        out += QStringLiteral("  ") + line + QLatin1Char('\n');
    return out;
}

QString renderSummary(const DemoCounters &c, qint64 elapsedMs, int daemonExit, const DemoPlayed &played)
{
    QString out;
    out += QStringLiteral("== summary\n");
    out += QStringLiteral("run time s: %1\n").arg(seconds(elapsedMs));
    out += QStringLiteral("uplink overs: %1\n").arg(c.uplinkOvers);
    out += QStringLiteral("frames sent by the gateway, received by the peer: %1\n").arg(c.framesFromGateway);
    out += QStringLiteral("frames opened with the room key and decoded: %1\n").arg(c.framesOpened);
    out += QStringLiteral("frames with sound: %1\n").arg(c.framesAudible);
    out += QStringLiteral("downlink overs: %1\n").arg(c.memberOvers);
    out += QStringLiteral("PTT keyings: %1\n").arg(c.pttKeyings);
    out += QStringLiteral("frames the gateway received: %1\n").arg(c.framesToGateway);
    out += QStringLiteral("time-outs: %1\n").arg(c.timeouts);
    out += QStringLiteral("daemon exit code: %1\n").arg(daemonExit);
    // Without a file the length and audibility lines are left out altogether, so a script must not
    // count on finding them.
    if (played.path.isEmpty()) {
        out += QStringLiteral("played audio: none\n");
    } else {
        out += QStringLiteral("played audio: %1\n").arg(played.path);
        out += QStringLiteral("played audio s: %1 (%2 Hz, %3 channel(s), %4 bytes)\n")
                   .arg(played.seconds, 0, 'f', 1)
                   .arg(played.rate)
                   .arg(played.channels)
                   .arg(played.bytes);
        out += QStringLiteral("audible s: %1\n").arg(played.audibleSeconds, 0, 'f', 1);
    }
    return out;
}

QByteArray wavFile(const QByteArray &pcm, int rate, int channels)
{
    // Two bytes per sample; qMax keeps the modulo below from dividing by zero. Ten bytes of stereo
    // have 4-byte frames, so 8 bytes are kept.
    const int frameBytes = 2 * qMax(1, channels);
    const quint32 dataBytes = quint32(pcm.size() - pcm.size() % frameBytes);
    QByteArray out;
    out.reserve(44 + int(dataBytes));
    out.append("RIFF", 4);
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of format chunk and 8 of
    // data chunk header make 36.
    appendLe(out, 36 + dataBytes, 4);
    out.append("WAVEfmt ", 8);
    // Length of the six fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    appendLe(out, 16, 4);
    appendLe(out, 1, 2); // PCM
    appendLe(out, quint32(channels), 2);
    appendLe(out, quint32(rate), 4);
    appendLe(out, quint32(rate) * quint32(frameBytes), 4);
    appendLe(out, quint32(frameBytes), 2);
    appendLe(out, 16, 2);
    out.append("data", 4);
    appendLe(out, dataBytes, 4);
    out.append(pcm.constData(), int(dataBytes));
    return out;
}

double audibleSeconds(const QByteArray &pcm, int rate, int channels, double rmsFloor)
{
    if (rate < 1 || channels < 1)
        return 0;
    // At 48000 Hz a block is 960 frames. The minimum of 1 matters for rates below 50, where a
    // block of 0 would keep the loop from advancing.
    const int block = qMax(1, rate / 50);
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qint64 frames = pcm.size() / (2 * channels);
    int audible = 0;
    // A tail shorter than one block is not measured.
    for (qint64 start = 0; start + block <= frames; start += block) {
        double sum = 0;
        for (int i = 0; i < block; ++i) {
            const double v = samples[(start + i) * channels];
            sum += v * v;
        }
        if (std::sqrt(sum / block) > rmsFloor)
            ++audible;
    }
    // Each counted block stands for block / rate seconds: 75 blocks at 48000 Hz are 75 * 960 /
    // 48000 = 1.5 s.
    return audible * double(block) / rate;
}

QByteArray toneSamples(qint64 first, int count, int rate, double hz, double swellHz, double amplitude)
{
    QByteArray pcm(count * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < count; ++i) {
        // Time comes from the absolute sample index, so a call whose `first` is the previous
        // `first` plus its count continues the wave without a jump in phase.
        const double t = double(first + i) / rate;
        const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * swellHz * t);
        // Bounding before the conversion makes an excessive amplitude clip instead of overflowing
        // the 16-bit sample.
        out[i] = qint16(qBound(-32767.0, amplitude * swell * std::sin(2 * M_PI * hz * t), 32767.0));
    }
    return pcm;
}
