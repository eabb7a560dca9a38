// The .xls reader: libfreexl opens the compound file and decodes the BIFF records; this file
// turns the first worksheet into texts within the caller's limits. libfreexl crashes on some
// damaged files, so it runs in a child process: the child reads, sends the table through a
// pipe and exits; a child that dies or hangs means a damaged file, never a dead client.
// Invariant: the freexl handle is closed on every path; nothing is added to `out` on failure;
// the child is always reaped.
#include <freexl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>

#include <cstdio>
#include <cstring>

#include "workbook.h"
#include "workbook_internal.h"

namespace kest::workbook {

namespace {

bool fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

struct Handle {
    const void* h = nullptr;
    ~Handle() {
        if (h) {
            freexl_close(h);
        }
    }
};

// freexl's "YYYY-MM-DD[ HH:MM:SS]" in the slashed form the rest of the module shows.
std::string slashedDate(const char* text) {
    std::string s(text ? text : "");
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        s[4] = '/';
        s[7] = '/';
    }
    if (s.size() == 19 && s.compare(16, 3, ":00") == 0) {
        s.resize(16);
    }
    return s;
}

std::string numberText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

}  // namespace

// Under AddressSanitizer (tests, fuzzers) a crash in the child must end the child quietly
// instead of running the fuzzer's crash handling there.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

static bool readXlsHere(const std::string& path, Table& out, std::string* error,
                        const ReadLimits& limits) {
    Handle x;
    const int rc = freexl_open(path.c_str(), &x.h);
    if (rc != FREEXL_OK) {
        return fail(error,
                    "not a readable .xls workbook (freexl error " + std::to_string(rc) + ")");
    }
    unsigned int sheets = 0;
    if (freexl_get_info(x.h, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0) {
        return fail(error, "the workbook has no worksheet");
    }
    unsigned int password = 0;
    if (freexl_get_info(x.h, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK &&
        password != FREEXL_BIFF_PLAIN) {
        return fail(error, "the workbook is password protected");
    }
    if (freexl_select_active_worksheet(x.h, 0) != FREEXL_OK) {
        return fail(error, "the first worksheet cannot be read");
    }
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(x.h, &rows, &cols) != FREEXL_OK) {
        return fail(error, "the first worksheet has no readable size");
    }
    if (rows > limits.maxRows || cols > limits.maxCols ||
        static_cast<int64_t>(rows) * cols > limits.maxCells) {
        return fail(error, std::string(kTooLarge) + "the first worksheet has " +
                               std::to_string(rows) + " rows, " + std::to_string(cols) +
                               " columns)");
    }
    Table t;
    t.rows.assign(rows, std::vector<std::string>(cols));
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(x.h, r, c, &v) != FREEXL_OK) {
                return fail(error, "cell at row " + std::to_string(r + 1) + ", column " +
                                       std::to_string(c + 1) + " cannot be read");
            }
            std::string& cell = t.rows[r][c];
            switch (v.type) {
                case FREEXL_CELL_INT:
                    cell = std::to_string(v.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    cell = numberText(v.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_TIME:
                    cell = v.value.text_value ? v.value.text_value : "";
                    break;
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                    cell = slashedDate(v.value.text_value);
                    break;
                default:
                    break;
            }
        }
    }
    while (!t.rows.empty()) {
        bool empty = true;
        for (const std::string& s : t.rows.back()) {
            empty = empty && s.empty();
        }
        if (!empty) {
            break;
        }
        t.rows.pop_back();
    }
    out = std::move(t);
    return true;
}

namespace {

// ---- The table (or the error) through the pipe: a flag, then length-prefixed texts.

void putNumber(std::string& b, uint64_t v) {
    b.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void putText(std::string& b, const std::string& s) {
    putNumber(b, s.size());
    b += s;
}

bool writeAll(int fd, const std::string& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

class Unpacker {
  public:
    explicit Unpacker(const std::string& b) : b_(b) {}
    bool number(uint64_t& v) {
        if (b_.size() - pos_ < sizeof v) {
            return false;
        }
        std::memcpy(&v, b_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return true;
    }
    bool text(std::string& s) {
        uint64_t n = 0;
        if (!number(n) || b_.size() - pos_ < n) {
            return false;
        }
        s.assign(b_, pos_, n);
        pos_ += n;
        return true;
    }

  private:
    const std::string& b_;
    size_t pos_ = 0;
};

constexpr int kChildSeconds = 60;

}  // namespace

bool readXls(const std::string& path, Table& out, std::string* error, const ReadLimits& limits) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return fail(error, "cannot start the .xls reader");
    }
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return fail(error, "cannot start the .xls reader");
    }
    if (child == 0) {
        close(fds[0]);
        if (__sanitizer_set_death_callback) {
            __sanitizer_set_death_callback([] { _exit(111); });
        }
        Table t;
        std::string why;
        std::string b;
        if (readXlsHere(path, t, &why, limits)) {
            putNumber(b, 1);
            putNumber(b, t.rows.size());
            putNumber(b, static_cast<uint64_t>(t.colCount()));
            for (const auto& row : t.rows) {
                for (const std::string& cell : row) {
                    putText(b, cell);
                }
            }
        } else {
            putNumber(b, 0);
            putText(b, why);
        }
        _exit(writeAll(fds[1], b) ? 0 : 1);
    }
    close(fds[1]);
    std::string bytes;
    std::vector<char> buf(1 << 16);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildSeconds);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
            timedOut = true;
            break;
        }
        const ssize_t n = read(fds[0], buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buf.data(), static_cast<size_t>(n));
    }
    close(fds[0]);
    if (timedOut) {
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        return fail(error, "the .xls file is damaged (its reader did not finish)");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail(error, "the .xls file is damaged (its reader stopped at it)");
    }
    Unpacker u(bytes);
    uint64_t ok = 0;
    if (!u.number(ok)) {
        return fail(error, "the .xls reader gave no answer");
    }
    if (!ok) {
        std::string why;
        u.text(why);
        return fail(error, why);
    }
    uint64_t rows = 0, cols = 0;
    // Every cell takes at least its 8-byte length in the answer.
    if (!u.number(rows) || !u.number(cols) || (cols && rows > bytes.size() / (8 * cols))) {
        return fail(error, "the .xls reader gave a broken answer");
    }
    Table t;
    t.rows.assign(rows, std::vector<std::string>(cols));
    for (auto& row : t.rows) {
        for (std::string& cell : row) {
            if (!u.text(cell)) {
                return fail(error, "the .xls reader gave a broken answer");
            }
        }
    }
    out = std::move(t);
    return true;
}

bool readXlsBytes(const uint8_t* data, size_t size, Table& out, std::string* error,
                  const ReadLimits& limits) {
    // freexl reads only named files: give it an anonymous in-memory one.
    const int fd = memfd_create("kest-xls", MFD_CLOEXEC);
    if (fd < 0) {
        return fail(error, "no memory file for the workbook");
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return fail(error, "no memory file for the workbook");
        }
        done += static_cast<size_t>(n);
    }
    const bool ok = readXls("/proc/self/fd/" + std::to_string(fd), out, error, limits);
    close(fd);
    return ok;
}

}  // namespace kest::workbook
