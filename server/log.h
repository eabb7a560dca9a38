// kestd's log: one line per event on standard error (journald picks it up), with the time.
// Lines never hold a password. Tests may redirect the lines to a sink of their own.
//
// Every line is one line: control characters, backslashes and bytes that are not UTF-8 are
// escaped (\n, \\, \xHH, \u2028) before the line is written, so no text a client sent (an
// employee number, a topic, a condition) can start a forged line or hide part of one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kestd {

void logLine(std::string_view line);
// Replaces where lines go (nullptr: standard error again).
void setLogSink(std::function<void(std::string_view)> sink);
// The line as logLine writes it: one line, every control character escaped.
std::string escapeForLog(std::string_view text);

// Limits the lines written about one key (a peer address) to a burst of `perMinute` lines,
// refilled at `perMinute` lines a minute. A line over the limit is counted instead of written;
// the next line the key may write is preceded by "N lines about KEY suppressed". 0 = no limit.
class LogLimiter {
  public:
    explicit LogLimiter(int perMinute) : perMinute_(perMinute) {}
    void line(const std::string& key, std::string_view text);
    // Writes the counts still pending (the server's stop).
    void flush();

  private:
    using Clock = std::chrono::steady_clock;
    struct Bucket {
        double tokens = 0;
        Clock::time_point refilled{};
        int64_t suppressed = 0;
    };
    int perMinute_;
    std::mutex mutex_;
    std::map<std::string, Bucket> buckets_;
};

}  // namespace kestd
