// The .xlsx reader: minizip walks the zip (from memory, so files and fuzzers share one path)
// and expat parses, chunk by chunk as they are inflated, the workbook's sheet list and its
// relations, the shared strings, the cell formats (to tell dates from numbers) and the first
// worksheet. Cells arrive sparse and become a dense table within the caller's limits.
// Invariant: no XML part is held whole in memory, no external entity is loaded, and every
// size that comes from the file is checked against ReadLimits before memory follows it.
#include <expat.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_map>

#include "workbook.h"
#include "workbook_internal.h"

namespace kest::workbook {

namespace {

// Stores the message only when the caller asked for one, and always returns false so that a
// failure path can end in a single statement.
bool fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

// ---- The zip, read from a byte range.

struct Memory {
    // The zip bytes are borrowed and must outlive the Zip that reads them. pos is the read cursor
    // that every callback below shares.
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

// minizip hands opaque back as the stream to every other callback, so the Memory itself serves as
// the stream. The file name is ignored, and each open rewinds to the start.
voidpf ZCALLBACK memOpen(voidpf opaque, const void*, int) {
    static_cast<Memory*>(opaque)->pos = 0;
    return opaque;
}
uLong ZCALLBACK memRead(voidpf, voidpf stream, void* buf, uLong size) {
    auto* m = static_cast<Memory*>(stream);
    // Clamped to the bytes that remain, so a read at the end returns 0 rather than running past
    // the buffer.
    const size_t n = std::min<size_t>(size, m->size - m->pos);
    std::memcpy(buf, m->data + m->pos, n);
    m->pos += n;
    return static_cast<uLong>(n);
}
// The range is read-only, so every write reports zero bytes.
uLong ZCALLBACK memWrite(voidpf, voidpf, const void*, uLong) {
    return 0;
}
ZPOS64_T ZCALLBACK memTell(voidpf, voidpf stream) {
    return static_cast<Memory*>(stream)->pos;
}
long ZCALLBACK memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* m = static_cast<Memory*>(stream);
    // Any origin other than CUR or END counts from 0, which is the SEEK_SET case.
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        base = m->pos;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        base = m->size;
    }
    // offset is tested on its own first, so a huge value cannot wrap base + offset round to a
    // small sum that passes the second test. Landing exactly on size is allowed, and a refused
    // seek leaves pos unchanged.
    if (offset > m->size || base + offset > m->size) {
        return -1;
    }
    m->pos = static_cast<size_t>(base + offset);
    return 0;
}
// A byte range has nothing to release and no error state to report.
int ZCALLBACK memClose(voidpf, voidpf) {
    return 0;
}
int ZCALLBACK memError(voidpf, voidpf) {
    return 0;
}

// Owns one minizip handle over a borrowed byte range. Entries are found by name and read one at a
// time, because the handle keeps a single current entry.
class Zip {
  public:
    Zip(const uint8_t* data, size_t size) : mem_{data, size} {
        zlib_filefunc64_def f{};
        f.zopen64_file = memOpen;
        f.zread_file = memRead;
        f.zwrite_file = memWrite;
        f.ztell64_file = memTell;
        f.zseek64_file = memSeek;
        f.zclose_file = memClose;
        f.zerror_file = memError;
        f.opaque = &mem_;
        // memOpen never uses the name. A null handle means no zip directory was found, so ok()
        // must be checked before has or parse.
        zip_ = unzOpen2_64("", &f);
    }
    ~Zip() {
        if (zip_) {
            unzClose(zip_);
        }
    }
    bool ok() const { return zip_ != nullptr; }
    // The flag 0 leaves name comparison to minizip's default. This moves the current entry, so it
    // must not be called while another entry is open.
    bool has(const std::string& name) { return unzLocateFile(zip_, name.c_str(), 0) == UNZ_OK; }

    // Feeds entry `name` to `parser` as it inflates. False with a reason on any fault.
    bool parse(const std::string& name, XML_Parser parser, std::string& reason) {
        if (unzLocateFile(zip_, name.c_str(), 0) != UNZ_OK) {
            reason = name + " is missing";
            return false;
        }
        if (unzOpenCurrentFile(zip_) != UNZ_OK) {
            reason = name + " cannot be opened";
            return false;
        }
        // Reads 64 KiB at a time, so an inflated part is never held whole: only this buffer and
        // whatever expat keeps are in memory.
        std::vector<char> buf(1 << 16);
        bool ok = true;
        for (;;) {
            const int n = unzReadCurrentFile(zip_, buf.data(), static_cast<unsigned>(buf.size()));
            if (n < 0) {
                reason = name + " is damaged";
                ok = false;
                break;
            }
            // A zero count marks the final chunk, so expat can still report unclosed elements. A
            // handler that stops the parser also ends up here as a failure.
            if (XML_Parse(parser, buf.data(), n, n == 0) != XML_STATUS_OK) {
                // A reason already in the string is kept, so callers must pass an empty one when
                // only this part's fault should be reported.
                if (reason.empty()) {
                    reason = name + ": " + XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
                             std::to_string(XML_GetCurrentLineNumber(parser));
                }
                ok = false;
                break;
            }
            if (n == 0) {
                break;
            }
        }
        // The entry is closed on every path. A checksum fault replaces only a success, so an
        // earlier reason is never overwritten.
        if (unzCloseCurrentFile(zip_) == UNZ_CRCERROR && ok) {
            reason = name + " fails its checksum";
            ok = false;
        }
        return ok;
    }

  private:
    Memory mem_;
    unzFile zip_ = nullptr;
};

// ---- XML helpers.

// The element name without its namespace prefix.
const char* local(const XML_Char* name) {
    // Namespace processing is off, so names arrive as written, such as x:sheet or r:id. Taking
    // what follows the last colon lets prefixed and bare names match alike.
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// expat gives attributes as a null-terminated list of name and value pairs. With localName set the
// prefix is ignored, so "id" finds r:id. The first match wins, and nullptr means the attribute is
// absent.
const char* attr(const XML_Char** atts, const char* wanted, bool localName = false) {
    for (int i = 0; atts[i]; i += 2) {
        if (std::strcmp(localName ? local(atts[i]) : atts[i], wanted) == 0) {
            return atts[i + 1];
        }
    }
    return nullptr;
}

// An expat parser that frees itself. External entities are never loaded, and expat's own
// amplification guard bounds what internal entities can expand to.
class Parser {
  public:
    // Created without namespace processing, which local() relies on. user is passed back to every
    // handler registered on this parser.
    explicit Parser(void* user) : p_(XML_ParserCreate("UTF-8")) { XML_SetUserData(p_, user); }
    ~Parser() { XML_ParserFree(p_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    // Converts implicitly, so a Parser can be passed straight to expat calls and to Zip::parse.
    operator XML_Parser() const { return p_; }

  private:
    XML_Parser p_;
};

// ---- Parts.

struct WorkbookPart {
    // Relation id of the first sheet in workbook order, empty until one is found. A sheet without
    // an id leaves it empty, so the next sheet's id is taken instead.
    std::string firstSheetRel;
    bool inSheets = false;
    static void start(void* u, const XML_Char* name, const XML_Char** atts) {
        auto* w = static_cast<WorkbookPart*>(u);
        if (std::strcmp(local(name), "sheet") == 0 && w->firstSheetRel.empty()) {
            const char* id = attr(atts, "id", true);
            w->firstSheetRel = id ? id : "";
        }
    }
};

struct RelsPart {
    // Maps each relation id to its Target as written in the part. A repeated Id keeps the later
    // Target.
    std::map<std::string, std::string> targets;
    static void start(void* u, const XML_Char* name, const XML_Char** atts) {
        if (std::strcmp(local(name), "Relationship") == 0) {
            const char* id = attr(atts, "Id");
            const char* target = attr(atts, "Target");
            if (id && target) {
                static_cast<RelsPart*>(u)->targets[id] = target;
            }
        }
    }
};

// Rebuilds each shared string by joining the text of all its runs, so strings[i] is the string
// that a cell holding index i refers to.
struct StringsPart {
    // Kept so that the text handler can stop its own parser once the budget runs out.
    XML_Parser parser = nullptr;
    std::vector<std::string> strings;
    std::string current;
    int64_t budget = 0;  // bytes of text still allowed
    // Counts the rPh elements that are open, so text inside phonetic runs is left out of the
    // string.
    int depthPhonetic = 0;
    bool inText = false;
    bool overBudget = false;
    static void start(void* u, const XML_Char* name, const XML_Char**) {
        auto* s = static_cast<StringsPart*>(u);
        const char* n = local(name);
        if (std::strcmp(n, "si") == 0) {
            s->current.clear();
        } else if (std::strcmp(n, "rPh") == 0) {
            ++s->depthPhonetic;
        } else if (std::strcmp(n, "t") == 0) {
            // A t inside phonetic guidance is skipped. A t directly under si or inside a run is
            // collected.
            s->inText = s->depthPhonetic == 0;
        }
    }
    static void end(void* u, const XML_Char* name) {
        auto* s = static_cast<StringsPart*>(u);
        const char* n = local(name);
        if (std::strcmp(n, "si") == 0) {
            // Pushed at the end tag even when empty, so the indices stay aligned with the order of
            // the si elements.
            s->strings.push_back(std::move(s->current));
            s->current.clear();
        } else if (std::strcmp(n, "rPh") == 0) {
            --s->depthPhonetic;
        } else if (std::strcmp(n, "t") == 0) {
            s->inText = false;
        }
    }
    static void text(void* u, const XML_Char* t, int len) {
        auto* s = static_cast<StringsPart*>(u);
        if (!s->inText) {
            return;
        }
        // The length is charged before appending, so a string never grows past the budget.
        // Stopping makes XML_Parse fail, and overBudget then tells readXlsxBytes why.
        s->budget -= len;
        if (s->budget < 0) {
            s->overBudget = true;
            XML_StopParser(s->parser, XML_FALSE);
            return;
        }
        s->current.append(t, static_cast<size_t>(len));
    }
};

struct StylesPart {
    // Maps numFmtId to the format code for the workbook's own formats. In kindOfStyle these take
    // precedence over a built-in id with the same number.
    std::unordered_map<int, std::string> customFormats;
    std::vector<int> xfFormats;  // cellXfs in order
    bool inCellXfs = false;
    static void start(void* u, const XML_Char* name, const XML_Char** atts) {
        auto* s = static_cast<StylesPart*>(u);
        const char* n = local(name);
        if (std::strcmp(n, "numFmt") == 0) {
            const char* id = attr(atts, "numFmtId");
            const char* code = attr(atts, "formatCode");
            if (id && code) {
                s->customFormats[std::atoi(id)] = code;
            }
        } else if (std::strcmp(n, "cellXfs") == 0) {
            s->inCellXfs = true;
        } else if (std::strcmp(n, "xf") == 0 && s->inCellXfs) {
            const char* id = attr(atts, "numFmtId");
            s->xfFormats.push_back(id ? std::atoi(id) : 0);
        }
    }
    static void end(void* u, const XML_Char* name) {
        if (std::strcmp(local(name), "cellXfs") == 0) {
            static_cast<StylesPart*>(u)->inCellXfs = false;
        }
    }
    // Any index outside cellXfs, which is every index when styles.xml is absent, gives a
    // value-initialized DateKind. The cell then takes the plain-number path.
    DateKind kindOfStyle(int s) const {
        if (s < 0 || s >= static_cast<int>(xfFormats.size())) {
            return {};
        }
        const int id = xfFormats[s];
        if (auto it = customFormats.find(id); it != customFormats.end()) {
            return customDateKind(it->second);
        }
        return builtinDateKind(id);
    }
};

// One non-empty cell as parsed, kept until the sheet's extent is known.
struct SparseCell {
    int64_t row;
    int col;
    std::string text;
};

// "BC12" → column 54, row 11 (0-based). False for anything else.
bool parseRef(const char* ref, int64_t& row, int& col) {
    int64_t c = 0;
    const char* p = ref;
    while (*p >= 'A' && *p <= 'Z') {
        c = c * 26 + (*p - 'A' + 1);
        // The caps keep the arithmetic far from overflow and keep the column within int. The
        // tighter ReadLimits are applied by the caller.
        if (c > 1'000'000) {
            return false;
        }
        ++p;
    }
    // Letters must be uppercase and the row must start with 1 to 9, so "A0", "a1", "$A$1" and a
    // bare "12" are all refused.
    if (p == ref || *p < '1' || *p > '9') {
        return false;
    }
    int64_t r = 0;
    while (*p >= '0' && *p <= '9') {
        r = r * 10 + (*p - '0');
        if (r > 100'000'000) {
            return false;
        }
        ++p;
    }
    // Anything left after the digits rejects the whole reference.
    if (*p) {
        return false;
    }
    row = r - 1;
    col = static_cast<int>(c - 1);
    return true;
}

std::string numberText(double v) {
    char buf[64];
    // %.15g prints at most 15 significant digits, so 0.1+0.2 shows as 0.3 and 1e20 as 1e+20.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// Walks the worksheet's rows and cells. Each finished cell becomes display text through the shared
// strings and styles that readXlsxBytes sets, and only non-empty cells are kept, together with the
// extent they span. Every fault goes through stop, which aborts the parse.
struct SheetPart {
    XML_Parser parser = nullptr;
    const std::vector<std::string>* strings = nullptr;
    const StylesPart* styles = nullptr;
    ReadLimits limits;
    std::vector<SparseCell> cells;
    std::string problem;
    int64_t row = -1;  // current row (0-based)
    int64_t maxRow = -1;
    int maxCol = -1;
    int nextCol = 0;
    // Bytes of v text and inline t text still allowed for the whole sheet.
    int64_t textBudget = 0;
    // The cell being read.
    bool inCell = false;
    int col = 0;
    std::string type;
    int style = 0;
    std::string value;
    bool collecting = false;  // inside <v> or an inline <t>
    bool inInline = false;

    // Only the first reason is kept, so a later stop cannot replace the fault that ended the
    // parse.
    void stop(const std::string& why) {
        if (problem.empty()) {
            problem = why;
        }
        XML_StopParser(parser, XML_FALSE);
    }

    static void start(void* u, const XML_Char* name, const XML_Char** atts) {
        auto* s = static_cast<SheetPart*>(u);
        const char* n = local(name);
        if (std::strcmp(n, "row") == 0) {
            const char* r = attr(atts, "r");
            // r is 1-based. Without r, the row follows the previous one, so the first such row is
            // 0. A non-numeric r reads as 0 and is refused as row 0.
            const int64_t next = r ? std::atoll(r) - 1 : s->row + 1;
            if (next < 0 || next >= s->limits.maxRows) {
                s->stop(std::string(kTooLarge) + "row " + std::to_string(next + 1) +
                        " is beyond the " + std::to_string(s->limits.maxRows) + " rows allowed");
                return;
            }
            s->row = next;
            s->nextCol = 0;
        } else if (std::strcmp(n, "c") == 0) {
            s->inCell = true;
            s->value.clear();
            const char* t = attr(atts, "t");
            s->type = t ? t : "n";
            const char* st = attr(atts, "s");
            s->style = st ? std::atoi(st) : 0;
            // These defaults apply when the cell has no reference: the current row (0 before any
            // row element) and the next column. A sheet without r attributes therefore fills in
            // order.
            int64_t r = s->row < 0 ? 0 : s->row;
            int c = s->nextCol;
            if (const char* ref = attr(atts, "r"); ref && !parseRef(ref, r, c)) {
                s->stop(std::string("bad cell reference ") + ref);
                return;
            }
            // Checked against the caller's limits before anything is stored.
            if (r >= s->limits.maxRows || c >= s->limits.maxCols) {
                s->stop(std::string(kTooLarge) + "cell at row " + std::to_string(r + 1) +
                        ", column " + std::to_string(c + 1) + " is beyond the sheet size allowed");
                return;
            }
            // A cell that comes before any row element starts the row count at its own row.
            if (s->row < 0) {
                s->row = r;
            }
            s->col = c;
            s->nextCol = c + 1;
            // A reference naming another row moves the current row, so later cells without a
            // reference follow it.
            if (r != s->row) {
                s->row = r;
            }
        } else if (s->inCell && std::strcmp(n, "v") == 0) {
            s->collecting = true;
        } else if (s->inCell && std::strcmp(n, "is") == 0) {
            // Inline text lives in is and its t elements. Every t inside is, including those in
            // runs, is collected, so rich inline text is joined.
            s->inInline = true;
        } else if (s->inInline && std::strcmp(n, "t") == 0) {
            s->collecting = true;
        }
    }

    static void end(void* u, const XML_Char* name) {
        auto* s = static_cast<SheetPart*>(u);
        const char* n = local(name);
        // Any closing v or t ends collection.
        if (std::strcmp(n, "v") == 0 || std::strcmp(n, "t") == 0) {
            s->collecting = false;
        } else if (std::strcmp(n, "is") == 0) {
            s->inInline = false;
        } else if (std::strcmp(n, "c") == 0 && s->inCell) {
            s->inCell = false;
            // The cell is converted only when its element closes, once its type, style and whole
            // value are known.
            s->finishCell();
        }
    }

    static void text(void* u, const XML_Char* t, int len) {
        auto* s = static_cast<SheetPart*>(u);
        if (!s->collecting) {
            return;
        }
        // Charged before appending, so the value never passes the budget. This budget is separate
        // from the shared strings' budget.
        s->textBudget -= len;
        if (s->textBudget < 0) {
            s->stop(std::string(kTooLarge) + "the worksheet holds more text than allowed");
            return;
        }
        s->value.append(t, static_cast<size_t>(len));
    }

    void finishCell() {
        std::string shown;
        // The value must be a whole non-negative decimal below the number of shared strings read,
        // or the whole read fails. Without sharedStrings.xml, every such cell fails.
        if (type == "s") {
            char* end = nullptr;
            const long idx = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || idx < 0 || idx >= static_cast<long>(strings->size())) {
                stop("cell at row " + std::to_string(row + 1) + ", column " +
                     std::to_string(col + 1) + " names a missing shared string");
                return;
            }
            shown = (*strings)[idx];
        } else if (type == "inlineStr" || type == "str" || type == "e") {
            shown = value;
        } else if (type == "b") {
            // Any value other than "1", including an empty one, shows as FALSE.
            shown = value == "1" ? "TRUE" : "FALSE";
        } else if (!value.empty()) {
            char* end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            // Text that is not wholly a number, or that parses to infinity or NaN, is shown as
            // written.
            if (*end || !std::isfinite(v)) {
                shown = value;
            } else if (const DateKind k = styles->kindOfStyle(style); k.date || k.time) {
                // A time-only style keeps just the day fraction and cuts off the date. For 0.5 the
                // full text is "1899/12/31 12:00", and substr(11) leaves "12:00", because the date
                // part is always ten characters plus a space.
                shown = k.date ? serialDateText(v, k.time)
                               : serialDateText(v - std::floor(v), true).substr(11);
            } else {
                shown = numberText(v);
            }
        }
        // Empty results are dropped and do not widen the extent, so blank trailing cells do not
        // grow the table.
        if (shown.empty()) {
            return;
        }
        maxRow = std::max(maxRow, row);
        maxCol = std::max(maxCol, col);
        // The limit applies to the dense box from the first row and column to the farthest cell,
        // because that is what readXlsxBytes allocates. A single cell at row 1000, column 10
        // counts as 10,000.
        if ((maxRow + 1) * static_cast<int64_t>(maxCol + 1) > limits.maxCells) {
            stop(std::string(kTooLarge) + "the worksheet is larger than the " +
                 std::to_string(limits.maxCells) + " cells allowed");
            return;
        }
        cells.push_back({row, col, std::move(shown)});
    }
};

// Targets are relative to xl/, the folder of workbook.xml, unless they start with /, which means
// the package root. "worksheets/sheet2.xml" gives "xl/worksheets/sheet2.xml", "/xl/a.xml" gives
// "xl/a.xml" and "../a.xml" gives "a.xml".
std::string resolveTarget(const std::string& target) {
    if (!target.empty() && target[0] == '/') {
        return target.substr(1);
    }
    std::string t = target;
    std::string base = "xl";
    while (t.rfind("../", 0) == 0) {
        t = t.substr(3);
        const size_t slash = base.rfind('/');
        base = slash == std::string::npos ? "" : base.substr(0, slash);
    }
    return base.empty() ? t : base + "/" + t;
}

}  // namespace

std::string serialDateText(double serial, bool withTime) {
    // Outside 1900-01-01 .. 9999-12-31 a serial is no date: it shows as the number it is.
    if (!(serial >= 0 && serial < 2958466)) {
        return numberText(serial);
    }
    // Serial 1 is 1900-01-01; 60 is the fictitious 1900-02-29, so days after it are one less.
    double whole = std::floor(serial);
    // Seconds are rounded, and a fraction that rounds to a full day carries into the next date, so
    // 0.999999999 becomes the following midnight.
    int seconds = static_cast<int>(std::lround((serial - whole) * 86400.0));
    if (seconds >= 86400) {
        whole += 1;
        seconds -= 86400;
    }
    int days = static_cast<int>(whole);
    // Adding one here puts earlier serials on the same scale as later ones, so 1 gives 1900/01/01,
    // 59 gives 1900/02/28 and 61 gives 1900/03/01.
    if (days < 60) {
        days += 1;
    }
    // Days since 1899-12-30 to a civil date (Howard Hinnant's algorithm, from 0000-03-01).
    const int z = days - 25569 + 719468;
    const int era = z / 146097;
    const int doe = z - era * 146097;
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int d = doy - (153 * mp + 2) / 5 + 1;
    const int m = mp < 10 ? mp + 3 : mp - 9;
    const int y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char buf[128];
    const int h = seconds / 3600, mi = seconds / 60 % 60, sec = seconds % 60;
    // Seconds are printed only when they are non-zero, so whole minutes show as HH:MM.
    if (!withTime) {
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", y, m, d);
    } else if (sec) {
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", y, m, d, h, mi, sec);
    } else {
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d", y, m, d, h, mi);
    }
    return buf;
}

// Reads the first sheet of an .xlsx held in memory. out is replaced only on success, and on
// failure error gets one reason. The workbook and its relations are read first to find the sheet,
// then the shared strings and styles that the sheet's cells look up.
bool readXlsxBytes(const uint8_t* data, size_t size, Table& out, std::string* error,
                   const ReadLimits& limits) {
    Zip zip(data, size);
    if (!zip.ok()) {
        return fail(error, "not a readable .xlsx workbook (no zip directory)");
    }
    std::string reason;

    // The first sheet: workbook.xml names its relation, the relations give the part.
    std::string sheetPart = "xl/worksheets/sheet1.xml";
    {
        WorkbookPart w;
        Parser p(&w);
        XML_SetStartElementHandler(p, WorkbookPart::start);
        if (!zip.parse("xl/workbook.xml", p, reason)) {
            return fail(error, "not a readable .xlsx workbook (" + reason + ")");
        }
        RelsPart rels;
        Parser rp(&rels);
        XML_SetStartElementHandler(rp, RelsPart::start);
        // The relations are optional. If they are missing, unreadable or lack the id, sheetPart
        // keeps its default path.
        if (!w.firstSheetRel.empty() && zip.has("xl/_rels/workbook.xml.rels") &&
            zip.parse("xl/_rels/workbook.xml.rels", rp, reason)) {
            if (auto it = rels.targets.find(w.firstSheetRel); it != rels.targets.end()) {
                sheetPart = resolveTarget(it->second);
            }
        }
        // A failed relations parse leaves its reason behind. Clearing it matters because
        // Zip::parse keeps any reason already present.
        reason.clear();
    }

    // Given separately to the shared strings and to the sheet. With maxCells at 1,000,000, each
    // may carry 64,000,000 bytes of text.
    const int64_t textBudget = limits.maxCells * 64;  // bytes of text the whole file may carry
    StringsPart strings;
    if (zip.has("xl/sharedStrings.xml")) {
        Parser p(&strings);
        // Set after construction because the text handler needs this handle to stop its own
        // parser.
        strings.parser = p;
        strings.budget = textBudget;
        XML_SetElementHandler(p, StringsPart::start, StringsPart::end);
        XML_SetCharacterDataHandler(p, StringsPart::text);
        if (!zip.parse("xl/sharedStrings.xml", p, reason)) {
            // An over-budget stop also fails the parse, so the flag decides which message is
            // given.
            return fail(error, strings.overBudget
                                   ? "the shared strings are larger than allowed"
                                   : "not a readable .xlsx workbook (" + reason + ")");
        }
    }

    StylesPart styles;
    // Without styles.xml, every kindOfStyle lookup is out of range and no number is shown as a
    // date.
    if (zip.has("xl/styles.xml")) {
        Parser p(&styles);
        XML_SetElementHandler(p, StylesPart::start, StylesPart::end);
        if (!zip.parse("xl/styles.xml", p, reason)) {
            return fail(error, "not a readable .xlsx workbook (" + reason + ")");
        }
    }

    SheetPart sheet;
    {
        Parser p(&sheet);
        sheet.parser = p;
        sheet.strings = &strings.strings;
        sheet.styles = &styles;
        sheet.limits = limits;
        sheet.textBudget = textBudget;
        XML_SetElementHandler(p, SheetPart::start, SheetPart::end);
        XML_SetCharacterDataHandler(p, SheetPart::text);
        // A stop makes the parse fail, and the sheet's own reason is preferred over expat's
        // generic one.
        if (!zip.parse(sheetPart, p, reason) || !sheet.problem.empty()) {
            if (!sheet.problem.empty()) {
                return fail(error, sheet.problem);
            }
            return fail(error, "not a readable .xlsx workbook (" + reason + ")");
        }
    }

    Table t;
    // maxRow and maxCol are set together. Either both are -1 for an empty sheet, which gives an
    // empty table, or both index a stored cell. The box was checked against maxCells before any
    // cell was pushed.
    if (sheet.maxRow >= 0) {
        t.rows.assign(static_cast<size_t>(sheet.maxRow + 1),
                      std::vector<std::string>(static_cast<size_t>(sheet.maxCol + 1)));
        // Cells are filled in document order, so two cells at the same position leave the later
        // text.
        for (SparseCell& c : sheet.cells) {
            t.rows[c.row][c.col] = std::move(c.text);
        }
    }
    out = std::move(t);
    return true;
}

// Loads the whole file into memory, then reads it through the same byte path as every other
// caller.
bool readXlsx(const std::string& path, Table& out, std::string* error, const ReadLimits& limits) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(error, "cannot open " + path);
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return readXlsxBytes(bytes.data(), bytes.size(), out, error, limits);
}

bool readWorkbook(const std::string& path, Table& out, std::string* error,
                  const ReadLimits& limits) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(error, "cannot open " + path);
    }
    char magic[4] = {};
    in.read(magic, 4);
    // The first four bytes choose the reader. A file shorter than four bytes, or one that starts
    // any other way, is refused without further parsing.
    if (in.gcount() == 4 && std::memcmp(magic, "\xD0\xCF\x11\xE0", 4) == 0) {
        return readXls(path, out, error, limits);
    }
    if (in.gcount() == 4 && std::memcmp(magic, "PK\x03\x04", 4) == 0) {
        return readXlsx(path, out, error, limits);
    }
    return fail(error, "not a workbook (neither an .xls nor an .xlsx file)");
}

}  // namespace kest::workbook
