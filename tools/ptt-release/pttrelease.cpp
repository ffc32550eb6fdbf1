/*
 * Sends the board the line that releases PTT, working from the configuration file alone.
 * runPttRelease reads the file, pttReleaseTarget takes the port and baud rate out of it, and
 * sendPttRelease opens and sets up the port, writes the line and waits for it to drain. Having no
 * board to release counts as success; a failed read or send is logged and gives exit status 1,
 * without another attempt here.
 */
#include "tools/ptt-release/pttrelease.h"

#include "config/keys.h"
#include "config/safefile.h"
#include "radio/boardlines.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// At 9600 baud with ten bits per byte on the wire, this is time for 960 bytes.
constexpr int kDrainMs = 1000;

// Closes the descriptor on every way out of the scope, so the early returns in sendPttRelease need
// no cleanup. It must not be copied, as both copies would close the same descriptor.
struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Monotonic time, so a change of the system clock cannot stretch or cut short the wait. Only
// differences between two readings mean anything.
qint64 nowMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until the driver has put every byte on the line, for at most
// timeoutMs: a wedged USB adapter must not hold up the service's restart.
bool waitUntilSent(int fd, int timeoutMs)
{
    const qint64 deadline = nowMs() + timeoutMs;
    for (;;) {
        int pending = 0;
        // TIOCOUTQ gives the bytes still queued in the driver. When the query itself fails there
        // is nothing to wait on, and the line counts as sent.
        if (::ioctl(fd, TIOCOUTQ, &pending) != 0 || pending <= 0)
            return true;
        // Tested after the queue, so even a timeout of 0 gets one look at it.
        if (nowMs() >= deadline)
            return false;
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

std::optional<PttReleaseTarget> pttReleaseTarget(const QByteArray &configContent)
{
    const QByteArray bytes = configContent.trimmed();
    if (bytes.isEmpty())
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    PttReleaseTarget target;
    // Missing or null takes the loader's default port; any other non-string
    // value means no port, exactly as in the daemon.
    const ConfigKey *portKey = findConfigKey(QStringLiteral("serial_port"));
    const QJsonValue port = object.value(QLatin1String(portKey->name));
    target.portName =
        port.isUndefined() || port.isNull() ? portKey->loaderDefault.toString() : getSerialPort(object);
    if (target.portName.isEmpty())
        return std::nullopt;
    target.baudRate = getBaudrate(object);
    return target;
}

std::optional<speed_t> termiosSpeed(int baudRate)
{
    // termios speeds are constants that need not equal the rate, hence the table. The match is
    // exact: 9601 finds nothing rather than the nearest speed.
    static const std::pair<int, speed_t> speeds[] = {
        {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},
        {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},
        {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {2000000, B2000000},
    };
    for (const auto &[rate, speed] : speeds) {
        if (rate == baudRate)
            return speed;
    }
    return std::nullopt;
}

bool sendPttRelease(const PttReleaseTarget &target, int drainMs, QString *error)
{
    const std::optional<speed_t> speed = termiosSpeed(target.baudRate);
    // Checked before the port is opened, so an unsupported rate leaves the device untouched.
    if (!speed) {
        *error = QStringLiteral("unsupported baud rate %1").arg(target.baudRate);
        return false;
    }
    // The port name comes from a file the web UI may edit: whatever it names,
    // only a terminal device gets the line, never a file or another device.
    Fd port;
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming this process's controlling terminal.
    port.fd =
        ::open(QFile::encodeName(target.portName).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port.fd < 0) {
        *error = systemErrorText(errno);
        return false;
    }
    struct stat info = {};
    termios settings{};
    // tcgetattr is both the terminal test and the source of the settings that are modified below.
    if (::fstat(port.fd, &info) != 0 || !S_ISCHR(info.st_mode) || ::tcgetattr(port.fd, &settings) != 0) {
        *error = QStringLiteral("not a serial port");
        return false;
    }
    ::cfmakeraw(&settings);
    // The CSIZE bits have to be cleared before CS8 is set, or an earlier character size could mix
    // with it. CLOCAL then ignores the modem status lines.
    settings.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    ::cfsetispeed(&settings, *speed);
    ::cfsetospeed(&settings, *speed);
    // The settings must be in force before the write, or the line would go out at the port's
    // previous speed.
    if (::tcsetattr(port.fd, TCSANOW, &settings) != 0) {
        *error = systemErrorText(errno);
        return false;
    }
    const QByteArray line = pttLine(false);
    if (writeFully(port.fd, line) != line.size()) {
        *error = systemErrorText(errno);
        return false;
    }
    // Runs before the descriptor closes on return. Success means that the driver's queue is empty,
    // not that the board has answered.
    if (!waitUntilSent(port.fd, drainMs)) {
        *error = QStringLiteral("line not sent within %1 ms").arg(drainMs);
        return false;
    }
    return true;
}

int runPttRelease(const QString &configPath)
{
    const std::optional<QByteArray> content = readPlainFile(configPath);
    if (!content) {
        // No configuration: the daemon opened no board either.
        if (errno == ENOENT)
            return 0;
        qWarning() << "[Arduino] Cannot read config for PTT release:" << configPath << "—"
                   << systemErrorText(errno);
        return 1;
    }
    const std::optional<PttReleaseTarget> target = pttReleaseTarget(*content);
    // Content that is not a JSON object ends here too, since no port can be taken from it.
    if (!target)
        return 0;
    QString error;
    if (!sendPttRelease(*target, kDrainMs, &error)) {
        qWarning() << "[Arduino] PTT release failed:" << target->portName << "—" << error;
        return 1;
    }
    qInfo() << "[Arduino] PTT released on" << target->portName << "@" << target->baudRate;
    return 0;
}
