// The log writer: lines are escaped to one line each and serialised by one mutex so concurrent
// sessions never interleave; the per-address limiter of refusal lines.
#include "log.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace kestd {
namespace {
// Guards gSink and serialises every write, so lines from concurrent sessions never interleave.
std::mutex gMutex;
std::function<void(std::string_view)> gSink;

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
size_t utf8Sequence(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (b < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out as lead bytes because they could only start overlong two-byte
    // forms.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so each of its bytes is escaped one by
    // one.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

void appendHex(std::string& out, unsigned char b) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 15];
}

}  // namespace

// Valid UTF-8 passes through; any other byte becomes \xHH, e.g. 0xFF as "\xFF" and ESC as "\x1B".
std::string escapeForLog(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n = utf8Sequence(s, i);
        if (n == 0) {
            appendHex(out, b);
            ++i;
        } else if (n == 1) {
            if (b == '\n')
                out += "\\n";
            else if (b == '\r')
                out += "\\r";
            else if (b == '\t')
                out += "\\t";
            else if (b == '\\')
                out += "\\\\";
            else if (b < 0x20 || b == 0x7F)
                appendHex(out, b);
            else
                out += static_cast<char>(b);
            ++i;
        } else if (n == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
            // C1 control characters U+0080..U+009F (NEL among them).
            out += "\\u00";
            static const char digits[] = "0123456789ABCDEF";
            auto c = static_cast<unsigned char>(s[i + 1]);
            out += digits[c >> 4];
            out += digits[c & 15];
            i += 2;
        } else if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            // The line and paragraph separators, which some viewers break lines at.
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 3;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

void setLogSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

void logLine(std::string_view raw) {
    // Escaping happens before taking the lock, so the mutex covers only the write itself.
    std::string line = escapeForLog(raw);
    std::lock_guard lock(gMutex);
    // A sink set by setLogSink receives the escaped line instead of stderr, with no time stamp
    // added.
    if (gSink) {
        gSink(line);
        return;
    }
    time_t now = time(nullptr);
    struct tm tm {};
    // localtime_r fills the local tm rather than sharing one static buffer between threads.
    localtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    fprintf(stderr, "%s kestd: %.*s\n", stamp, static_cast<int>(line.size()), line.data());
}

void LogLimiter::line(const std::string& key, std::string_view text) {
    // A limit of 0 or less turns the limiter off and every line is written.
    if (perMinute_ <= 0) {
        logLine(text);
        return;
    }
    int64_t suppressed = 0;
    bool write = true;
    std::vector<std::pair<std::string, int64_t>> forgotten;
    {
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        // Cleanup runs only once 4096 keys are held, and drops only keys untouched for over a
        // minute.
        if (buckets_.size() >= 4096) {
            // Forget the buckets that have filled up again (quiet keys), so the table stays small.
            for (auto it = buckets_.begin(); it != buckets_.end();) {
                if (now - it->second.refilled > std::chrono::minutes(1)) {
                    if (it->second.suppressed)
                        forgotten.emplace_back(it->first, it->second.suppressed);
                    it = buckets_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        auto [it, fresh] = buckets_.try_emplace(key);
        Bucket& b = it->second;
        if (fresh) {
            b.tokens = perMinute_;
            b.refilled = now;
        } else {
            double minutes =
                std::chrono::duration<double, std::ratio<60>>(now - b.refilled).count();
            // Tokens refill continuously up to perMinute_: at 60 a minute, an empty bucket holds
            // 30 after 30 seconds.
            b.tokens = std::min<double>(perMinute_, b.tokens + minutes * perMinute_);
            b.refilled = now;
        }
        if (b.tokens < 1) {
            ++b.suppressed;
            write = false;
        } else {
            b.tokens -= 1;
            suppressed = b.suppressed;
            b.suppressed = 0;
        }
    }
    // Count lines are written after the limiter's mutex is released, so it is never held while
    // logLine takes the log mutex.
    for (auto& [k, n] : forgotten)
        logLine(std::to_string(n) + " lines about " + k + " suppressed");
    if (!write)
        return;
    // The count of lines held back goes out first, so the reader sees the gap before the line that
    // ends it.
    if (suppressed)
        logLine(std::to_string(suppressed) + " lines about " + key + " suppressed");
    logLine(text);
}

void LogLimiter::flush() {
    std::vector<std::pair<std::string, int64_t>> pending;
    {
        std::lock_guard lock(mutex_);
        for (auto& [k, b] : buckets_) {
            if (b.suppressed)
                pending.emplace_back(k, b.suppressed);
            // Counts reset here so a later line for the key does not report them again.
            b.suppressed = 0;
        }
    }
    for (auto& [k, n] : pending)
        logLine(std::to_string(n) + " lines about " + k + " suppressed");
}

}  // namespace kestd
