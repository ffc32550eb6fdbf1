#pragma once

#include <QByteArray>
#include <QString>

#include <deque>

// Messages held while the broker is away. Full, it lets the oldest go, so
// that what the broker gets when it is back is the latest.
struct QueuedMessage
{
    QString topic;
    QByteArray payload;
};

class BoundedQueue
{
public:
    explicit BoundedQueue(size_t capacity) : m_capacity(capacity) {}
    // The number of messages dropped to make room (0 or 1).
    int push(QueuedMessage message)
    {
        int dropped = 0;
        if (m_capacity == 0)
            return 1;
        if (m_items.size() >= m_capacity) {
            m_items.pop_front();
            dropped = 1;
        }
        m_items.push_back(std::move(message));
        return dropped;
    }
    bool empty() const { return m_items.empty(); }
    size_t size() const { return m_items.size(); }
    QueuedMessage take()
    {
        QueuedMessage m = std::move(m_items.front());
        m_items.pop_front();
        return m;
    }

private:
    size_t m_capacity;
    std::deque<QueuedMessage> m_items;
};
