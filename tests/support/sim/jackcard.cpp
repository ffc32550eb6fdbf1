/*
 * Provides a sound card for tests by running a private jackd with the dummy driver and joining it
 * as a client. start() writes the ALSA configuration, launches the server and waits until the
 * client can connect; stop() undoes this in reverse. From then on JACK calls process() for every
 * period, which records what is played and produces what is captured. Tests read copies of the
 * samples and stamps under a mutex shared with that callback, and usecOf() and measuredRate() turn
 * the stamps into times and clock speed.
 */
#include "tests/support/sim/jackcard.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <ctime>

namespace {

// The ALSA configuration names this client's ports, so both must use the same name.
constexpr const char *kClientName = "vokartest";

// Tells apart the cards of one process; the process id in the server name tells apart processes.
std::atomic<int> serverCounter{0};

jack_client_t *client(void *p)
{
    return static_cast<jack_client_t *>(p);
}
jack_port_t *port(void *p)
{
    return static_cast<jack_port_t *>(p);
}

// While the server starts, each failed attempt in waitForServer() would otherwise print messages.
void quietJackErrors(const char *) {}

// Tries each directory directly under /usr/lib, since the architecture directory differs between
// machines, and returns the first match or an empty string.
QString fakeTimeLibrary()
{
    for (const QString &dir : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = QStringLiteral("/usr/lib/%1/faketime/libfaketimeMT.so.1").arg(dir);
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}

} // namespace

JackCard::JackCard() = default;

JackCard::~JackCard()
{
    stop();
}

qint64 JackCard::nowUsec()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12345678; the rest below a microsecond is cut off.
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

QString JackCard::alsaConfigPath() const
{
    return m_dir.path() + QStringLiteral("/asound.conf");
}

QStringList JackCard::environment() const
{
    // The last entry makes a process fail to connect when this server is gone, not start another
    // one.
    return {QStringLiteral("JACK_DEFAULT_SERVER=") + m_serverName,
            QStringLiteral("ALSA_CONFIG_PATH=") + alsaConfigPath(), QStringLiteral("JACK_NO_START_SERVER=1")};
}

bool JackCard::start(const JackCardOptions &options)
{
    // Ends an earlier run first, so start() can be called again with other options.
    stop();
    m_options = options;
    if (!m_dir.isValid())
        return false;
    if (m_serverName.isEmpty())
        m_serverName =
            QStringLiteral("vokar-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serverCounter);

    // The jack plugin takes float samples and one port per channel; plug
    // converts from the S16 mono that applications ask for.
    QFile conf(alsaConfigPath());
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The directions cross: what an application plays arrives at the client's input port, and what
    // it captures comes from the output port. The port names must match those registered in
    // waitForServer().
    conf.write(QStringLiteral("pcm.vokar_jack_raw {\n"
                              "    type jack\n"
                              "    playback_ports { 0 %1:in }\n"
                              "    capture_ports { 0 %1:out }\n"
                              "}\n"
                              "pcm.vokar_jack {\n"
                              "    type plug\n"
                              "    slave.pcm vokar_jack_raw\n"
                              "}\n")
                   .arg(QLatin1String(kClientName))
                   .toUtf8());
    conf.close();

    // -T: the server ends with its last client, so a test that dies takes
    // its card with it.
    const QStringList args{QStringLiteral("-T"),
                           QStringLiteral("-n"),
                           m_serverName,
                           QStringLiteral("-d"),
                           QStringLiteral("dummy"),
                           QStringLiteral("-r"),
                           QString::number(options.rate),
                           QStringLiteral("-p"),
                           QString::number(options.periodFrames),
                           QStringLiteral("-C"),
                           QStringLiteral("1"),
                           QStringLiteral("-P"),
                           QStringLiteral("1")};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // At normal speed the server runs without the library, so libfaketime need not be installed.
    if (options.clockRate != 1.0) {
        // libfaketime preloaded into the server itself (not through its
        // wrapper, which would stand between the test and the server).
        const QString lib = fakeTimeLibrary();
        if (lib.isEmpty()) {
            qWarning("libfaketime not found");
            return false;
        }
        env.insert(QStringLiteral("LD_PRELOAD"), lib);
        // A rate of 1.01 becomes "+0 x1.0100": no offset, clock 1 % fast.
        env.insert(QStringLiteral("FAKETIME"), QStringLiteral("+0 x%1").arg(options.clockRate, 0, 'f', 4));
        env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
    }
    m_server.setProcessEnvironment(env);
    const QString program = QStringLiteral("jackd");
    // Error output joins the log file too, whose last 2000 bytes are shown if the server does not
    // come up.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(m_dir.path() + QStringLiteral("/jackd.log"));
    m_server.start(program, args);
    if (!m_server.waitForStarted(5000))
        return false;
    if (!waitForServer(8000)) {
        QFile log(m_dir.path() + QStringLiteral("/jackd.log"));
        if (log.open(QIODevice::ReadOnly))
            qWarning("jackd did not come up: %s", log.readAll().right(2000).constData());
        stop();
        return false;
    }
    return true;
}

// Tries to connect every 50 ms until it works, the time is up or the server process has ended, so
// a crash at startup is noticed early.
bool JackCard::waitForServer(int timeoutMs)
{
    jack_set_error_function(quietJackErrors);
    jack_set_info_function(quietJackErrors);
    const QByteArray server = m_serverName.toUtf8();
    QElapsedTimer t;
    t.start();
    jack_client_t *c = nullptr;
    while (!c && t.elapsed() < timeoutMs && m_server.state() == QProcess::Running) {
        jack_status_t status;
        // JackUseExactName makes a taken name fail; a name altered by JACK would no longer match
        // the ALSA configuration.
        c = jack_client_open(kClientName, JackOptions(JackNoStartServer | JackServerName | JackUseExactName),
                             &status, server.constData());
        if (!c)
            QThread::msleep(50);
    }
    if (!c)
        return false;
    // Stored before the ports are registered, so if a later step fails, stop() can still close the
    // client.
    m_client = c;
    m_in = jack_port_register(c, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    m_out = jack_port_register(c, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // The callback uses both ports, so it is activated only after both exist.
    jack_set_process_callback(c, &JackCard::process, this);
    return m_in && m_out && jack_activate(c) == 0;
}

// Deactivating ends the callbacks, after which the ports can be cleared without process() still
// using them. The server gets 3 s to end by itself before it is killed. Does nothing when nothing
// runs.
void JackCard::stop()
{
    if (m_client) {
        jack_deactivate(client(m_client));
        jack_client_close(client(m_client));
        m_client = nullptr;
        m_in = nullptr;
        m_out = nullptr;
    }
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(3000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }
}

int JackCard::process(unsigned frames, void *self)
{
    auto *card = static_cast<JackCard *>(self);
    const qint64 now = nowUsec();
    const auto *in = static_cast<const float *>(jack_port_get_buffer(port(card->m_in), frames));
    auto *out = static_cast<float *>(jack_port_get_buffer(port(card->m_out), frames));
    // If the lock is taken, this period is played as silence and neither recorded nor stamped.
    std::unique_lock<std::mutex> lock(card->m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Never wait on the card's thread; a reader holds the lock only to copy.
        std::fill(out, out + frames, 0.0f);
        return 0;
    }
    if (card->m_record) {
        // The stamp goes in before the samples, so its frame is the index of the period's first
        // sample: 0, 256, 512 with the default period.
        card->m_stamps.push_back({qint64(card->m_recording.size()), now});
        card->m_recording.insert(card->m_recording.end(), in, in + frames);
    }
    for (unsigned i = 0; i < frames; ++i)
        out[i] = card->m_signal ? card->m_signal(card->m_captured + i) : 0.0f;
    card->m_captured += frames;
    return 0;
}

void JackCard::setCaptureSignal(std::function<float(qint64)> signal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes effect from the next period; the sample number goes on counting and does not start
    // again at 0.
    m_signal = std::move(signal);
}

std::vector<float> JackCard::recording() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recording;
}

std::vector<JackStamp> JackCard::stamps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stamps;
}

void JackCard::clearRecording()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording.clear();
    m_stamps.clear();
}

void JackCard::setRecording(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record = on;
    if (!on) {
        m_recording.clear();
        // clear() alone keeps the memory reserved, which after a long recording is large.
        m_recording.shrink_to_fit();
        m_stamps.clear();
        m_stamps.shrink_to_fit();
    }
}

bool JackCard::playbackConnected() const
{
    return m_in && jack_port_connected(port(m_in)) > 0;
}

bool JackCard::captureConnected() const
{
    return m_out && jack_port_connected(port(m_out)) > 0;
}

// Finds the two stamps around the frame and interpolates between them. With stamps (0, 1000) and
// (256, 6333), frame 128 gives 1000 + 5333 * 128 / 256 = 3666.
qint64 JackCard::usecOf(const std::vector<JackStamp> &stamps, qint64 frame, int rate)
{
    if (stamps.size() < 2 || frame < stamps.front().frame)
        return -1;
    auto it = std::upper_bound(stamps.begin(), stamps.end(), frame,
                               [](qint64 f, const JackStamp &s) { return f < s.frame; });
    // No later stamp to interpolate towards: samples of the last recorded period also give -1.
    if (it == stamps.end())
        return -1;
    const JackStamp &b = *it;
    // There is an earlier stamp, as the check above ruled out frames before the first.
    const JackStamp &a = *(it - 1);
    if (b.frame == a.frame)
        return a.usec;
    Q_UNUSED(rate);
    return a.usec + (b.usec - a.usec) * (frame - a.frame) / (b.frame - a.frame);
}

// Uses only the first and last stamp, so jitter in between does not matter and a longer recording
// gives a better figure. 484800 frames in 10 s give 48480, a 48000 Hz card 1 % fast. Returns 0
// when no time span can be formed.
double JackCard::measuredRate(const std::vector<JackStamp> &stamps)
{
    if (stamps.size() < 2 || stamps.back().usec <= stamps.front().usec)
        return 0.0;
    return double(stamps.back().frame - stamps.front().frame) * 1e6 /
           double(stamps.back().usec - stamps.front().usec);
}
