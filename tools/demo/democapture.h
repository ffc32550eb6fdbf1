#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// The receiver's audio for the test sound card: a FIFO in place of its
// capture file, kept full by a timer. A plain file would run out (the
// daemon reads it faster than real time) or grow without bound; the FIFO
// carries a tone while the squelch is open and silence otherwise, so the
// input meter follows the squelch with a fraction of a second of delay.
class CaptureFeed : public QObject
{
    Q_OBJECT
public:
    explicit CaptureFeed(QObject *parent = nullptr);
    ~CaptureFeed() override;

    // Creates the FIFO at path and fills it; false when the system refuses.
    bool open(const QString &path);
    // Closing the write side gives the reader end of file, never a stall.
    void close();
    void setTone(bool on) { m_tone = on; }

private:
    void fill();

    int m_fd = -1;
    bool m_tone = false;
    qint64 m_sample = 0;
    QTimer m_timer;
};
