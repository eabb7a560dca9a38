// The .xls reader: libfreexl opens the compound file and decodes the BIFF records; this file
// turns the first worksheet into texts within the caller's limits.
// Invariant: the freexl handle is closed on every path; nothing is added to `out` on failure.
#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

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

bool readXls(const std::string& path, Table& out, std::string* error, const ReadLimits& limits) {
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
        return fail(error, "the first worksheet is too large (" + std::to_string(rows) + " rows, " +
                               std::to_string(cols) + " columns)");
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
