#pragma once

#include "history/store.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The history's writer: a thread of its own with its own connection. The
// event loop only enqueues (a lock held for a push); each over is one
// transaction on the thread, and nothing is written between overs.
class HistoryWriter
{
public:
    HistoryWriter(const QString &path, const HistoryStore::Limits &limits,
                  std::function<qint64()> clock = nullptr);
    ~HistoryWriter(); // writes what is queued, then stops
    HistoryWriter(const HistoryWriter &) = delete;
    HistoryWriter &operator=(const HistoryWriter &) = delete;

    void start();
    void enqueue(const OverRecord &record);
    // Waits until everything enqueued so far is written or dropped; false
    // when the time ran out first (the stop on SIGTERM waits at most this).
    bool flush(int timeoutMs);
    void stop();

    // Counters for tests and the benchmark.
    qint64 written() const;
    bool paused() const;

private:
    void run();

    QString m_path;
    HistoryStore::Limits m_limits;
    std::function<qint64()> m_clock;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<OverRecord> m_queue;
    qint64 m_enqueued = 0;
    qint64 m_handled = 0;
    qint64 m_written = 0;
    bool m_paused = false;
    bool m_stopping = false;
};
