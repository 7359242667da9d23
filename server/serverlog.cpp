/*
 * Writes timestamped lines to standard output and limits how many lines one source may produce.
 * logLine builds each line as UTC time with milliseconds, the area in brackets and the text, then
 * writes and flushes it. logDetail only forwards when the process-wide flag set by setVerbose is
 * on. LogThrottle keeps a counting window per key in a hash, and logLimited keys it by area and
 * source.
 */
#include "server/serverlog.h"

#include <QDateTime>
#include <chrono>
#include <cstdio>

namespace zv::server {

static bool g_verbose = false;

void setVerbose(bool on)
{
    g_verbose = on;
}

bool verbose()
{
    return g_verbose;
}

void logLine(const char *area, const QString &text)
{
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + " [" + area + "] "
                            + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    // Flushing after every line makes it visible at once even when standard output is a pipe or
    // file and would otherwise be buffered.
    std::fflush(stdout);
}

void logDetail(const char *area, const QString &text)
{
    if (g_verbose)
        logLine(area, text);
}

LogThrottle::LogThrottle(int perWindow, qint64 windowMs, Clock clock)
    : perWindow_(perWindow), windowMs_(windowMs), clock_(std::move(clock))
{
}

qint64 LogThrottle::now() const
{
    if (clock_)
        return clock_();
    // A steady clock is used so that changes to the wall clock cannot stretch or cut short a
    // window.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::optional<QString> LogThrottle::pass(const QString &key, const QString &text)
{
    const qint64 t = now();
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        // Eviction runs only when a new key arrives and the table is already full. Keys whose
        // window has ended go first. If all windows are still open, everything is cleared.
        if (entries_.size() >= kMaxKeys) {
            entries_.removeIf([&](const auto &e) { return t - e.value().windowStart >= windowMs_; });
            if (entries_.size() >= kMaxKeys)
                entries_.clear();
        }
        it = entries_.insert(key, Entry{t, 0, 0});
    }
    Entry &e = it.value();
    QString note;
    // When the window has ended, the held-back count goes into a note on this line and the entry
    // restarts at t. With 5 per window, a sixth and seventh line held back produce " (2 more like
    // lines …)" on the next window's first line.
    if (t - e.windowStart >= windowMs_) {
        if (e.heldBack > 0)
            note = QStringLiteral(" (%1 more like lines from this source held back)").arg(e.heldBack);
        e = Entry{t, 0, 0};
    }
    if (e.lines >= perWindow_) {
        ++e.heldBack;
        return std::nullopt;
    }
    ++e.lines;
    // The line that reaches the limit carries the warning, so the last line shown explains the
    // silence that follows.
    if (e.lines == perWindow_)
        note += QStringLiteral(" (further lines from this source held back for %1 s)").arg(windowMs_ / 1000);
    return text + note;
}

void logLimited(LogThrottle &throttle, const char *area, const QString &source, const QString &text)
{
    // The key is "area|source", so one sender is throttled separately in each area.
    if (const auto line = throttle.pass(QString::fromLatin1(area) + u'|' + source, text))
        logLine(area, *line);
}

} // namespace zv::server
