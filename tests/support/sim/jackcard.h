#pragma once

// A sound card with a real clock for tests: a private JACK server with the
// dummy driver (optionally run under libfaketime so that its clock runs
// faster or slower than the system's), reached through ALSA's jack plugin
// behind plug. A JACK client inside the test process feeds the card's
// capture side and records its playback side, stamping every period with
// the test process's monotonic clock.
//
//   JackCard card;
//   card.start({});                      // or {.clockRate = 1.01}
//   daemon.start(card.environment());    // ALSA and JACK of this card
//   ... config "audio_input": JackCard::deviceName()
//   card.recording(), card.stamps()

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct JackCardOptions
{
    int rate = 48000;
    int periodFrames = 256;
    // Speed of the card's clock against the system's (1.01: 1 % fast).
    double clockRate = 1.0;
};

// One period as the card played it: the index of its first sample in the
// recording and the test process's monotonic time (µs) when it was played.
struct JackStamp
{
    qint64 frame = 0;
    qint64 usec = 0;
};

class JackCard
{
public:
    JackCard();
    ~JackCard();
    JackCard(const JackCard &) = delete;
    JackCard &operator=(const JackCard &) = delete;

    // Starts the server and the client; false when either fails. A card
    // started again keeps its server's name, so that processes started
    // with its environment find it again.
    bool start(const JackCardOptions &options = {});
    void stop();
    bool isRunning() const { return m_client != nullptr; }

    // The ALSA device (capture and playback) of this card, mono S16_LE at
    // the card's rate, defined in alsaConfigPath().
    static QString deviceName() { return QStringLiteral("vokar_jack"); }
    QString alsaConfigPath() const;
    QString serverName() const { return m_serverName; }
    // Environment entries (KEY=value) that make a process see this card.
    QStringList environment() const;
    int rate() const { return m_options.rate; }

    // What the capture side plays, sample by sample from the start of the
    // card (silence when unset). Called on JACK's thread.
    void setCaptureSignal(std::function<float(qint64 sample)> signal);

    // Playback as recorded so far, full scale 1.0, and its stamps.
    std::vector<float> recording() const;
    std::vector<JackStamp> stamps() const;
    void clearRecording();
    // Off: the playback is not kept (a run of hours would fill the memory).
    void setRecording(bool on);
    // A client other than the test's own has its ports connected to the
    // card's playback and capture sides.
    bool playbackConnected() const;
    bool captureConnected() const;
    // Monotonic µs of a recorded sample, interpolated between stamps; -1
    // outside the recording.
    static qint64 usecOf(const std::vector<JackStamp> &stamps, qint64 frame, int rate);
    // Samples per second of the card's clock measured against the system's
    // over the recording.
    static double measuredRate(const std::vector<JackStamp> &stamps);

    static qint64 nowUsec();

private:
    static int process(unsigned frames, void *self);
    bool waitForServer(int timeoutMs);

    JackCardOptions m_options;
    QString m_serverName;
    QTemporaryDir m_dir;
    QProcess m_server;
    void *m_client = nullptr; // jack_client_t
    void *m_in = nullptr;     // jack_port_t: what the card plays
    void *m_out = nullptr;    // jack_port_t: what the card captures

    mutable std::mutex m_mutex;
    std::vector<float> m_recording;
    std::vector<JackStamp> m_stamps;
    std::function<float(qint64)> m_signal;
    qint64 m_captured = 0;
    bool m_record = true;
};
