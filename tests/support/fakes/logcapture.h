#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects the messages the code under test logs, as "<level> <text>"
// (level one of D, I, W), while the object lives. Messages still go to
// standard error as well.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    // Lines containing the text.
    QStringList matching(const QString &text) const;
    int count(const QString &text) const { return matching(text).size(); }
    void clear();
};
