/*
 * Moves history writes off the caller's thread: records go into a queue under a mutex, and one
 * thread takes them out in order and hands them to the store. One condition variable wakes that
 * thread for work or for the stop, the other tells waiting callers that a record has been dealt
 * with.
 */
#include "history/writer.h"

#include <QDateTime>

#include <chrono>

HistoryWriter::HistoryWriter(const QString &path, const HistoryStore::Limits &limits,
                             std::function<qint64()> clock)
    : m_path(path), m_limits(limits),
      m_clock(clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

HistoryWriter::~HistoryWriter()
{
    stop();
}

void HistoryWriter::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void HistoryWriter::enqueue(const OverRecord &record)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(record);
        ++m_enqueued;
    }
    m_wake.notify_one();
}

bool HistoryWriter::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Fixes the goal at the call: with 5 enqueued and 3 handled it waits for 5, and later records
    // do not prolong the wait.
    const qint64 target = m_enqueued;
    return m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_handled >= target; });
}

void HistoryWriter::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

qint64 HistoryWriter::written() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

bool HistoryWriter::paused() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paused;
}

void HistoryWriter::run()
{
    // Created on this thread because a Qt SQL connection may be used only from the thread that
    // made it.
    HistoryStore store(m_path, QStringLiteral("vokar-history-writer"));
    store.setLimits(m_limits);
    store.open(m_clock());
    std::unique_lock<std::mutex> lock(m_mutex);
    m_paused = store.paused();
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        // An empty queue after the wait means stopping, so records still queued are written before
        // the thread ends.
        if (m_queue.empty())
            break;
        const OverRecord record = m_queue.front();
        m_queue.pop_front();
        // The insert runs unlocked, so a slow disk does not hold up enqueue().
        lock.unlock();
        const bool ok = store.insert(record, m_clock());
        lock.lock();
        m_written += ok ? 1 : 0;
        m_paused = store.paused();
        ++m_handled;
        m_done.notify_all();
    }
}
