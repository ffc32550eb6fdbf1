#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The seam between the engine and the sound devices. The ALSA backend is
// the daemon's; tests put devices behind it that ALSA's plugins cannot
// express (fixed rates, stereo only, writes that fail).

enum class PcmStream { Playback, Capture };

enum class PcmState { Running, Xrun, Suspended, Other };

// One hardware-parameter negotiation on a set that starts from every
// configuration the device offers: interleaved S16_LE, channels and rate
// "near" the request, then buffer and period size "near" the given
// durations at the rate the device accepted (0 leaves them to the driver).
// The setters' own results are not examined; only installing the set fails.
struct HwRequest
{
    unsigned channels = 1;
    unsigned rate = 48000;
    unsigned bufferMs = 0;
    unsigned periodMs = 0;
};

// What the device accepted.
struct HwResult
{
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned long periodFrames = 0;
    unsigned long bufferFrames = 0;
};

// One of a device's poll descriptors: readable or writable (or both).
struct PcmPollFd
{
    int fd = -1;
    bool read = false;
    bool write = false;
    short revents = 0; // filled by the caller before pollReady
};

// An open PCM; closed when destroyed. Results are frame counts or negative
// error codes, as in ALSA.
class PcmHandle
{
public:
    virtual ~PcmHandle() = default;
    // Negotiates and installs; a negative code when installing failed.
    virtual int setHwParams(const HwRequest &request, HwResult &accepted) = 0;
    virtual int setSwParams(unsigned long startThreshold, unsigned long availMin,
                            unsigned long stopThreshold) = 0;
    virtual int prepare() = 0;
    virtual int start() = 0;
    virtual long avail() = 0;
    virtual long readFrames(void *buffer, unsigned long frames) = 0;
    virtual long writeFrames(const void *buffer, unsigned long frames) = 0;
    // Recovery from an error code, silently.
    virtual int recover(int code) = 0;
    virtual PcmState state() = 0;
    virtual int drain() = 0;
    // Stops at once, dropping what is queued; the device is prepared again
    // before the next write.
    virtual int drop() = 0;
    // Makes reads and writes return -EAGAIN instead of waiting.
    virtual int setNonBlocking(bool on) = 0;
    // Descriptors whose readiness says the device has room or data; none
    // for a device that must be polled by a timer.
    virtual std::vector<PcmPollFd> pollDescriptors() = 0;
    // Whether the descriptors' events mean the device is ready; also
    // consumes the wake-up of devices that signal through a pipe.
    virtual bool pollReady(std::vector<PcmPollFd> &fds) = 0;
};

class PcmBackend
{
public:
    virtual ~PcmBackend() = default;
    // Opens without waiting for a busy device, then serves it in blocking
    // mode; 0 and the handle, or a negative code.
    virtual int open(const QString &name, PcmStream stream, std::unique_ptr<PcmHandle> &handle) = 0;
    virtual QString errorText(int code) const = 0;
    // Top-level PCM ids that the backend's configuration defines.
    virtual QStringList definedNames() const = 0;
    // While set, the library's own messages about failed opens stay out of
    // the log (retries of a missing device, which say it once).
    virtual void setOpenErrorsQuiet(bool quiet) { (void)quiet; }
};

// The process-wide ALSA backend.
PcmBackend &alsaBackend();

// The device name the backend is asked for: "default" for an empty name.
QString effectiveDeviceName(const QString &name);

// Opens a device after checking that the name selects a sound device; a
// refused name is logged (when reporting) and opens nothing (-ENODEV).
int openDevice(PcmBackend &backend, const QString &name, PcmStream stream, std::unique_ptr<PcmHandle> &handle,
               bool report = true);
