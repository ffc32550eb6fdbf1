/*
 * Puts ALSA behind the PcmBackend and PcmHandle interfaces. openDevice checks a name against the
 * ids the backend defines and then asks the backend for a handle, which owns the PCM from there
 * on. A caller negotiates hardware parameters before moving frames, and ALSA's negative codes come
 * back unchanged, so errorText and recover can interpret them. Poll descriptors go out in a
 * neutral form while ALSA's own array stays in the handle, because ALSA needs it again to
 * translate the events.
 */
#include "audio/devices.h"

#include "audio/devicename.h"

#include <QDebug>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace {

snd_pcm_uframes_t framesFor(unsigned rate, unsigned ms)
{
    // Widened before multiplying so that a long duration cannot overflow 32 bits. The fraction is
    // cut: 48000 Hz and 20 ms give 960 frames, 44100 Hz and 1 ms give 44.
    return snd_pcm_uframes_t(quint64(rate) * ms / 1000);
}

class AlsaHandle : public PcmHandle
{
public:
    explicit AlsaHandle(snd_pcm_t *pcm) : m_pcm(pcm) {}
    ~AlsaHandle() override { snd_pcm_close(m_pcm); }

    int setHwParams(const HwRequest &request, HwResult &accepted) override
    {
        snd_pcm_hw_params_t *hw = nullptr;
        // Allocated on this call's stack: it needs no free, and the pointer must not be kept after
        // the return.
        snd_pcm_hw_params_alloca(&hw);
        snd_pcm_hw_params_any(m_pcm, hw);
        snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
        snd_pcm_hw_params_set_format(m_pcm, hw, SND_PCM_FORMAT_S16_LE);
        unsigned channels = request.channels;
        // Each setter narrows the same set, so the rate below is chosen among those still possible
        // with this channel count.
        snd_pcm_hw_params_set_channels_near(m_pcm, hw, &channels);
        snd_pcm_hw_params_get_channels(hw, &accepted.channels);
        unsigned rate = request.rate;
        snd_pcm_hw_params_set_rate_near(m_pcm, hw, &rate, nullptr);
        int dir = 0;
        snd_pcm_hw_params_get_rate(hw, &accepted.rate, &dir);
        // The period first: some devices (JACK's plugin) refuse a buffer
        // size that no period has been chosen for yet.
        if (request.periodMs > 0) {
            // Counted at the accepted rate: 20 ms asked at 48000 Hz but granted at 44100 Hz is 882
            // frames, not 960.
            snd_pcm_uframes_t period = framesFor(accepted.rate, request.periodMs);
            snd_pcm_hw_params_set_period_size_near(m_pcm, hw, &period, nullptr);
        }
        if (request.bufferMs > 0) {
            snd_pcm_uframes_t buffer = framesFor(accepted.rate, request.bufferMs);
            snd_pcm_hw_params_set_buffer_size_near(m_pcm, hw, &buffer);
        }
        // Installing also prepares the PCM. When it fails, accepted already holds the channels and
        // rate, but its frame counts are untouched.
        const int rc = snd_pcm_hw_params(m_pcm, hw);
        if (rc < 0)
            return rc;
        snd_pcm_uframes_t period = 0;
        snd_pcm_uframes_t buffer = 0;
        // Read back from the installed set, since the device may have rounded the sizes, or chosen
        // them itself when the request said 0.
        snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);
        accepted.periodFrames = period;
        accepted.bufferFrames = buffer;
        return 0;
    }

    int setSwParams(unsigned long startThreshold, unsigned long availMin,
                    unsigned long stopThreshold) override
    {
        snd_pcm_sw_params_t *sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        // Starts from the settings in force, so everything but the three values below is kept. All
        // three are in frames; the stream stops with an xrun once the available frames reach
        // stopThreshold.
        snd_pcm_sw_params_current(m_pcm, sw);
        snd_pcm_sw_params_set_start_threshold(m_pcm, sw, startThreshold);
        snd_pcm_sw_params_set_avail_min(m_pcm, sw, availMin);
        snd_pcm_sw_params_set_stop_threshold(m_pcm, sw, stopThreshold);
        return snd_pcm_sw_params(m_pcm, sw);
    }

    int prepare() override { return snd_pcm_prepare(m_pcm); }
    int start() override { return snd_pcm_start(m_pcm); }
    long avail() override { return snd_pcm_avail_update(m_pcm); }
    long readFrames(void *buffer, unsigned long frames) override
    {
        return snd_pcm_readi(m_pcm, buffer, frames);
    }
    long writeFrames(const void *buffer, unsigned long frames) override
    {
        return snd_pcm_writei(m_pcm, buffer, frames);
    }
    // Mends an interrupted call, an xrun and a suspend. Other codes are returned as they came, so
    // a negative result means the error still stands.
    int recover(int code) override { return snd_pcm_recover(m_pcm, code, 1); }
    PcmState state() override
    {
        switch (snd_pcm_state(m_pcm)) {
        case SND_PCM_STATE_RUNNING:
            return PcmState::Running;
        case SND_PCM_STATE_XRUN:
            return PcmState::Xrun;
        case SND_PCM_STATE_SUSPENDED:
            return PcmState::Suspended;
        // Prepared, draining and disconnected streams all end up here, so Other alone does not
        // tell a failure from a stream that has not started.
        default:
            return PcmState::Other;
        }
    }
    int drain() override { return snd_pcm_drain(m_pcm); }
    int drop() override { return snd_pcm_drop(m_pcm); }
    int setNonBlocking(bool on) override { return snd_pcm_nonblock(m_pcm, on ? 1 : 0); }

    std::vector<PcmPollFd> pollDescriptors() override
    {
        const int count = snd_pcm_poll_descriptors_count(m_pcm);
        if (count < 1)
            return {};
        m_pollFds.resize(size_t(count));
        const int filled = snd_pcm_poll_descriptors(m_pcm, m_pollFds.data(), unsigned(count));
        std::vector<PcmPollFd> fds;
        for (int i = 0; i < filled; ++i) {
            PcmPollFd fd;
            fd.fd = m_pollFds[size_t(i)].fd;
            fd.read = m_pollFds[size_t(i)].events & POLLIN;
            fd.write = m_pollFds[size_t(i)].events & POLLOUT;
            fds.push_back(fd);
        }
        // Cut to the entries really filled, and to none on an error code, so that this array
        // matches the returned list index by index, as pollReady requires.
        m_pollFds.resize(size_t(std::max(filled, 0)));
        return fds;
    }

    bool pollReady(std::vector<PcmPollFd> &fds) override
    {
        // Lists of different length cannot be paired by index. Answering ready lets the caller try
        // the device, which then reports its own state.
        if (fds.size() != m_pollFds.size())
            return true;
        for (size_t i = 0; i < fds.size(); ++i)
            m_pollFds[i].revents = fds[i].revents;
        unsigned short revents = 0;
        // The raw events may not match the stream's direction, as a plugin can signal playback
        // room through a readable descriptor; ALSA translates them.
        if (snd_pcm_poll_descriptors_revents(m_pcm, m_pollFds.data(), unsigned(m_pollFds.size()), &revents) <
            0)
            return true;
        // An error counts as ready, so the caller goes on to the device and meets the error code
        // there.
        return revents & (POLLIN | POLLOUT | POLLERR);
    }

private:
    snd_pcm_t *m_pcm;
    std::vector<pollfd> m_pollFds;
};

class AlsaBackend : public PcmBackend
{
public:
    int open(const QString &name, PcmStream stream, std::unique_ptr<PcmHandle> &handle) override
    {
        snd_pcm_t *pcm = nullptr;
        // A busy card would hold a blocking open, and the event loop with
        // it; the device is used in blocking mode once it is ours.
        const int rc =
            snd_pcm_open(&pcm, name.toUtf8().constData(),
                         stream == PcmStream::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                         SND_PCM_NONBLOCK);
        if (rc < 0)
            return rc;
        snd_pcm_nonblock(pcm, 0);
        handle = std::make_unique<AlsaHandle>(pcm);
        return 0;
    }

    QString errorText(int code) const override { return QString::fromUtf8(snd_strerror(code)); }

    QStringList definedNames() const override
    {
        QStringList names;
        // Loads the configuration, or reloads it when its files have changed. On failure the list
        // is empty, and openDevice then accepts only "default" and the card-addressing names.
        if (snd_config_update() < 0 || !snd_config)
            return names;
        snd_config_t *pcms = nullptr;
        if (snd_config_search(snd_config, "pcm", &pcms) < 0)
            return names;
        snd_config_iterator_t it, next;
        snd_config_for_each(it, next, pcms)
        {
            const char *id = nullptr;
            if (snd_config_get_id(snd_config_iterator_entry(it), &id) >= 0 && id)
                names << QString::fromUtf8(id);
        }
        return names;
    }

    void setOpenErrorsQuiet(bool quiet) override
    {
        // A second quiet call must not save silentHandler as the previous handler, or the later
        // restore would leave the library mute.
        if (quiet == m_quiet)
            return;
        m_quiet = quiet;
        if (quiet) {
            m_previous = snd_lib_error;
            snd_lib_error_set_handler(silentHandler);
        } else {
            snd_lib_error_set_handler(m_previous);
        }
    }

private:
    static void silentHandler(const char *, int, const char *, int, const char *, ...) {}

    bool m_quiet = false;
    snd_lib_error_handler_t m_previous = nullptr;
};

} // namespace

PcmBackend &alsaBackend()
{
    // Built on first use and kept until the process ends, so the reference can be held for as long
    // as needed. One instance also suits the error handler, which is global to the library.
    static AlsaBackend backend;
    return backend;
}

QString effectiveDeviceName(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("default") : name;
}

int openDevice(PcmBackend &backend, const QString &name, PcmStream stream, std::unique_ptr<PcmHandle> &handle,
               bool report)
{
    const QString device = effectiveDeviceName(name);
    // The ids are fetched on every call, and an empty name has already become "default" by now, so
    // it passes.
    if (!isSelectableDeviceName(device, backend.definedNames())) {
        if (report)
            qWarning() << "[Audio] Device name refused:" << device;
        return -ENODEV;
    }
    backend.setOpenErrorsQuiet(!report);
    const int rc = backend.open(device, stream, handle);
    // Restored whether or not the open succeeded, so the silence covers this one attempt only.
    backend.setOpenErrorsQuiet(false);
    return rc;
}
