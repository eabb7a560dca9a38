// UTF conversions and the all-or-nothing file write of the workbook module.
// Invariant: writeFileAtomically leaves either the complete new file or the old state.
#include "workbook_internal.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kest::workbook {

// Decodes one sequence per step. The lead byte's range sets the expected length, and cont() checks
// both that the byte exists and that it is a continuation byte. On a bad lead byte or a missing
// continuation, only one byte is consumed and U+FFFD is emitted, so decoding picks up again at the
// next byte. Starting two-byte leads at 0xC2 refuses overlong two-byte forms.
std::u16string utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        auto cont = [&](size_t k) {
            return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        };
        auto bits = [&](size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3Fu; };
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
            cp = ((b0 & 0x1Fu) << 6) | bits(1);
            len = 2;
        } else if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
            cp = ((b0 & 0x0Fu) << 12) | (bits(1) << 6) | bits(2);
            len = 3;
            // A well-formed three-byte sequence that encodes an overlong value or a surrogate
            // still consumes its three bytes, but yields one U+FFFD.
            if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) {
                cp = 0xFFFD;
            }
        } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
            cp = ((b0 & 0x07u) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) {
                cp = 0xFFFD;
            }
        }
        i += len;
        // Code points above the BMP become a surrogate pair. Example: U+1F600 minus 0x10000 is
        // 0xF600, giving a high unit of 0xD800 + 0x3D = 0xD83D and a low unit of 0xDC00 + 0x200 =
        // 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // A high surrogate counts only when a low surrogate follows it. Any unpaired surrogate,
        // high or low, is written as U+FFFD, so the output is always valid UTF-8.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            // Inverse of the split in utf16: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool writeFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                         std::string* error) {
    // The temporary name carries the process id, so two processes writing the same path use
    // different files. It sits next to `path`, so the rename stays on one filesystem.
    const std::string temp = path + ".part" + std::to_string(getpid());
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        if (error) {
            *error = "cannot create " + path + ": " + std::strerror(errno);
        }
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    // errno is saved right after fwrite because fclose can overwrite it. The report then names the
    // first failure.
    int savedErrno = errno;
    // fclose flushes buffered data, so its failure also means the file is incomplete. Its errno
    // replaces the saved one only when the write itself had succeeded.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // The rename happens only after a complete write and close, so `path` is either untouched or
    // holds every byte. On any failure the temporary is removed.
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        std::remove(temp.c_str());
        if (error) {
            *error = "cannot write " + path + ": " + std::strerror(savedErrno);
        }
    }
    return ok;
}

DateKind builtinDateKind(int id) {
    // Only these built-in ids are known: 14 to 17 show a date, and 22 a date with a time. Every
    // other id, including time-only ones, reads as a plain number.
    if (id >= 14 && id <= 17) {
        return {true, false};
    }
    if (id == 22) {
        return {true, true};
    }
    return {};
}

// Scans the code once. A double quote toggles quoted text, a backslash skips the next character,
// and [ ] marks a bracketed part. Outside all of these, d or y marks a date and h or s a time; m
// alone marks neither. Example: "yyyy/mm/dd hh:mm" gives date and time, and "0.00\"d\"" gives
// neither because its d is quoted.
DateKind customDateKind(const std::string& code) {
    DateKind k;
    bool quoted = false;
    bool bracket = false;
    bool hasDay = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == '\\') {
            ++i;
        } else if (c == '[') {
            bracket = true;
        } else if (c == ']') {
            bracket = false;
        } else if (!bracket) {
            // OR-ing in 0x20 lowercases ASCII letters, so 'D' and 'd' count alike. Among all byte
            // values, only the four letters compared here can match.
            const char l = static_cast<char>(c | 0x20);
            if (l == 'd' || l == 'y') {
                hasDay = true;
            } else if (l == 'h' || l == 's') {
                k.time = true;
            }
        }
    }
    k.date = hasDay;
    return k;
}

}  // namespace kest::workbook
