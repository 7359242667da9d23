#pragma once
// One line per event on standard output: UTC time, area, text.
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace zv::server {

void setVerbose(bool on);
bool verbose();
void logLine(const char *area, const QString &text);
// Only with --verbose.
void logDetail(const char *area, const QString &text);

// Keeps one source from flooding the log: per key (an area and a sender's
// address) at most perWindow lines in each window; the lines held back are
// counted, and the first line of the next window says how many there were.
// At most kMaxKeys keys are tracked; past that, finished windows are
// forgotten, and when none is finished every key starts afresh.
class LogThrottle {
public:
    using Clock = std::function<qint64()>; // milliseconds
    static constexpr int kMaxKeys = 4096;

    explicit LogThrottle(int perWindow = 5, qint64 windowMs = 60'000, Clock clock = {});
    // The text to log, with the count of lines held back before it, or
    // nullopt when this line is held back.
    std::optional<QString> pass(const QString &key, const QString &text);
    qsizetype trackedKeys() const { return entries_.size(); }

private:
    struct Entry {
        qint64 windowStart = 0;
        int lines = 0;
        qint64 heldBack = 0;
    };
    qint64 now() const;
    int perWindow_;
    qint64 windowMs_;
    Clock clock_;
    QHash<QString, Entry> entries_;
};

// logLine through a throttle keyed by area and source.
void logLimited(LogThrottle &throttle, const char *area, const QString &source, const QString &text);

} // namespace zv::server
