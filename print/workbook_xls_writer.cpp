// The .xls writer: a Workbook as a BIFF8 "Workbook" stream (globals with fonts, formats, cell
// formats and the shared string table, then one substream per sheet) inside a compound file of
// our own (version 3, 512-byte sectors, the stream padded to the 4096-byte mini-stream cutoff
// so it lives in ordinary sectors; a DIFAT chain when the FAT outgrows the header).
// Invariant: every record body stays within BIFF8's 8224 bytes (the string table continues in
// CONTINUE records, never splitting a string's header), and a file is only renamed into place
// once it is complete.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "workbook.h"
#include "workbook_internal.h"

namespace kest::workbook {

namespace {

constexpr size_t kMaxRecordData = 8224;

// BIFF8 record identifiers.
enum : uint16_t {
    rtBof = 0x0809,
    rtEof = 0x000A,
    rtCodepage = 0x0042,
    rtDateMode = 0x0022,
    rtWindow1 = 0x003D,
    rtFont = 0x0031,
    rtFormat = 0x041E,
    rtXf = 0x00E0,
    rtStyle = 0x0293,
    rtBoundSheet = 0x0085,
    rtSst = 0x00FC,
    rtContinue = 0x003C,
    rtExtSst = 0x00FF,
    rtColInfo = 0x007D,
    rtDimensions = 0x0200,
    rtLabelSst = 0x00FD,
    rtNumber = 0x0203,
    rtWindow2 = 0x023E,
};

constexpr uint16_t kMoneyFormat = 164;  // our FORMAT record for "#,##0.00"
constexpr uint16_t kFirstCellXf = 15;   // 15 style XFs come first

class Bytes {
  public:
    std::vector<uint8_t> data;
    void u8(uint8_t v) { data.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(static_cast<uint32_t>(bits));
        u32(static_cast<uint32_t>(bits >> 32));
    }
    void append(const std::vector<uint8_t>& b) { data.insert(data.end(), b.begin(), b.end()); }
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            data[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    size_t size() const { return data.size(); }
};

void record(Bytes& out, uint16_t type, const Bytes& body) {
    out.u16(type);
    out.u16(static_cast<uint16_t>(body.size()));
    out.append(body.data);
}

bool compressible(const std::u16string& s) {
    for (char16_t c : s) {
        if (c > 0xFF) {
            return false;
        }
    }
    return true;
}

// Characters of a string in its stored width (1 byte when every unit fits, else UTF-16LE).
void chars(Bytes& b, const std::u16string& s, bool compressed) {
    for (char16_t c : s) {
        if (compressed) {
            b.u8(static_cast<uint8_t>(c));
        } else {
            b.u16(c);
        }
    }
}

// ShortXLUnicodeString: 8-bit count, flags, characters.
void shortString(Bytes& b, const std::u16string& s) {
    const bool compressed = compressible(s);
    b.u8(static_cast<uint8_t>(s.size()));
    b.u8(compressed ? 0 : 1);
    chars(b, s, compressed);
}

// XLUnicodeString: 16-bit count, flags, characters.
void longString(Bytes& b, const std::u16string& s) {
    const bool compressed = compressible(s);
    b.u16(static_cast<uint16_t>(s.size()));
    b.u8(compressed ? 0 : 1);
    chars(b, s, compressed);
}

void bof(Bytes& out, uint16_t kind) {
    Bytes b;
    b.u16(0x0600);  // BIFF8
    b.u16(kind);    // 0x0005 globals, 0x0010 worksheet
    b.u16(0x0DBB);  // build
    b.u16(0x07CC);  // year
    b.u32(0);       // file history
    b.u32(0x06);    // lowest BIFF version that can read it
    record(out, rtBof, b);
}

void eof(Bytes& out) {
    record(out, rtEof, Bytes{});
}

void font(Bytes& out, bool bold) {
    Bytes b;
    b.u16(200);  // 10 pt in twips
    b.u16(0);    // no italic, strike-out...
    b.u16(0x7FFF);
    b.u16(bold ? 700 : 400);
    b.u16(0);  // no super/subscript
    b.u8(0);   // no underline
    b.u8(0);   // family
    b.u8(0);   // charset: the strings are Unicode
    b.u8(0);
    shortString(b, u"Arial");
    record(out, rtFont, b);
}

void xf(Bytes& out, uint16_t fontIndex, uint16_t format, bool style) {
    Bytes b;
    b.u16(fontIndex);
    b.u16(format);
    b.u16(style ? 0xFFF5 : 0x0001);  // locked; a style XF has no parent
    b.u8(0x20);                      // general alignment, bottom
    b.u8(0);                         // no rotation
    b.u8(0);                         // no indent
    b.u8(style ? 0 : 0xFC);          // a cell XF uses its own attributes
    b.u32(0);                        // no borders
    b.u32(0);
    b.u16(0x20C0);  // pattern colours: automatic
    record(out, rtXf, b);
}

struct StringTable {
    std::unordered_map<std::string, uint32_t> index;
    std::vector<const std::string*> order;
    uint32_t total = 0;

    uint32_t add(const std::string& s) {
        ++total;
        auto [it, inserted] = index.try_emplace(s, static_cast<uint32_t>(order.size()));
        if (inserted) {
            order.push_back(&it->first);
        }
        return it->second;
    }
};

// The SST record and its CONTINUE records, then EXTSST, appended to `out` at its current end.
void sharedStrings(Bytes& out, const StringTable& table) {
    const uint16_t bucket = static_cast<uint16_t>(
        std::max<size_t>(8, (table.order.size() + 127) / 128));  // at most 128 buckets
    struct Mark {
        uint32_t streamPos;
        uint16_t recordOffset;
    };
    std::vector<Mark> marks;

    Bytes rec;
    uint16_t type = rtSst;
    size_t recordStart = out.size();  // where the current record's header goes
    auto flush = [&] {
        out.u16(type);
        out.u16(static_cast<uint16_t>(rec.size()));
        out.append(rec.data);
        rec.data.clear();
        type = rtContinue;
        recordStart = out.size();
    };
    rec.u32(table.total);
    rec.u32(static_cast<uint32_t>(table.order.size()));
    for (size_t i = 0; i < table.order.size(); ++i) {
        const std::u16string s = utf16(*table.order[i]);
        const bool compressed = compressible(s);
        const size_t unit = compressed ? 1 : 2;
        // The header and the first character stay in one record.
        if (rec.size() + 3 + (s.empty() ? 0 : unit) > kMaxRecordData) {
            flush();
        }
        if (i % bucket == 0) {
            marks.push_back({static_cast<uint32_t>(recordStart + 4 + rec.size()),
                             static_cast<uint16_t>(4 + rec.size())});
        }
        rec.u16(static_cast<uint16_t>(s.size()));
        rec.u8(compressed ? 0 : 1);
        size_t done = 0;
        while (done < s.size()) {
            size_t room = (kMaxRecordData - rec.size()) / unit;
            if (room == 0) {
                flush();
                rec.u8(compressed ? 0 : 1);  // a continued string repeats its width flag
                room = (kMaxRecordData - rec.size()) / unit;
            }
            const size_t n = std::min(room, s.size() - done);
            chars(rec, s.substr(done, n), compressed);
            done += n;
        }
    }
    flush();

    Bytes ext;
    ext.u16(bucket);
    for (const Mark& m : marks) {
        if (ext.size() + 8 > kMaxRecordData) {
            break;  // readers use the table only as a hint
        }
        ext.u32(m.streamPos);
        ext.u16(m.recordOffset);
        ext.u16(0);
    }
    record(out, rtExtSst, ext);
}

uint16_t cellXf(const CellStyle& s) {
    return static_cast<uint16_t>(kFirstCellXf + (s.bold ? 1 : 0) + (s.money ? 2 : 0));
}

void worksheet(Bytes& out, const Sheet& sheet, const std::vector<std::vector<uint32_t>>& sst,
               bool first) {
    bof(out, 0x0010);
    const auto& widths = sheet.columnWidths();
    for (size_t c = 0; c < widths.size() && c < static_cast<size_t>(kXlsMaxCols); ++c) {
        if (widths[c] <= 0) {
            continue;
        }
        Bytes b;
        b.u16(static_cast<uint16_t>(c));
        b.u16(static_cast<uint16_t>(c));
        b.u16(static_cast<uint16_t>(std::min(255.0, widths[c]) * 256));
        b.u16(kFirstCellXf);
        b.u16(0);
        b.u16(0);
        record(out, rtColInfo, b);
    }
    {
        Bytes b;
        b.u32(0);
        b.u32(static_cast<uint32_t>(sheet.rowCount()));
        b.u16(0);
        b.u16(static_cast<uint16_t>(sheet.colCount()));
        b.u16(0);
        record(out, rtDimensions, b);
    }
    for (int r = 0; r < sheet.rowCount(); ++r) {
        for (int c = 0; c < sheet.colCount(); ++c) {
            const Cell& cell = sheet.cell(r, c);
            // An empty text is no cell (some readers refuse empty shared strings).
            if (cell.kind == Cell::Kind::Empty ||
                (cell.kind == Cell::Kind::Text && cell.text.empty())) {
                continue;
            }
            Bytes b;
            b.u16(static_cast<uint16_t>(r));
            b.u16(static_cast<uint16_t>(c));
            b.u16(cellXf(cell.style));
            if (cell.kind == Cell::Kind::Text) {
                b.u32(sst[r][c]);
                record(out, rtLabelSst, b);
            } else {
                b.f64(cell.number);
                record(out, rtNumber, b);
            }
        }
    }
    {
        Bytes b;
        b.u16(first ? 0x06B6 : 0x02B6);  // gridlines, headers, zeros, outline; first: selected
        b.u16(0);                        // top row
        b.u16(0);                        // left column
        b.u32(64);                       // header colour: automatic
        b.u16(0);
        b.u16(0);
        b.u32(0);
        record(out, rtWindow2, b);
    }
    eof(out);
}

bool fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

bool checkLimits(const Workbook& book, std::string* error) {
    if (book.sheets.empty()) {
        return fail(error, "the workbook has no sheet");
    }
    for (const Sheet& s : book.sheets) {
        if (s.rowCount() > kXlsMaxRows) {
            return fail(error, "sheet '" + s.name() + "' has " + std::to_string(s.rowCount()) +
                                   " rows; an .xls sheet holds at most 65536");
        }
        if (s.colCount() > kXlsMaxCols) {
            return fail(error, "sheet '" + s.name() + "' has " + std::to_string(s.colCount()) +
                                   " columns; an .xls sheet holds at most 256");
        }
        if (utf16(s.name()).size() > 31 || s.name().empty()) {
            return fail(error, "sheet name '" + s.name() + "' is empty or over 31 characters");
        }
        for (int r = 0; r < s.rowCount(); ++r) {
            for (int c = 0; c < s.colCount(); ++c) {
                const Cell& cell = s.cell(r, c);
                if (cell.kind == Cell::Kind::Text && cell.text.size() > kMaxTextChars &&
                    utf16(cell.text).size() > kMaxTextChars) {
                    return fail(error, "cell text over 32767 characters at row " +
                                           std::to_string(r + 1) + ", column " +
                                           std::to_string(c + 1));
                }
            }
        }
    }
    return true;
}

// ---- Compound file

constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr size_t kSector = 512;

void dirEntry(Bytes& d, const std::u16string& name, uint8_t type, uint32_t child, uint32_t start,
              uint32_t size) {
    const size_t begin = d.size();
    for (char16_t c : name) {
        d.u16(c);
    }
    while (d.size() < begin + 64) {
        d.u8(0);
    }
    d.u16(name.empty() ? 0 : static_cast<uint16_t>((name.size() + 1) * 2));
    d.u8(type);
    d.u8(name.empty() ? 0 : 1);  // black
    d.u32(kNoStream);            // left
    d.u32(kNoStream);            // right
    d.u32(child);
    for (int i = 0; i < 16 + 4 + 8 + 8; ++i) {  // CLSID, state, times
        d.u8(0);
    }
    d.u32(start);
    d.u32(size);
    d.u32(0);
}

std::vector<uint8_t> compoundFile(std::vector<uint8_t> stream) {
    const uint32_t streamSize = static_cast<uint32_t>(std::max<size_t>(stream.size(), 4096));
    stream.resize((streamSize + kSector - 1) / kSector * kSector, 0);
    const uint32_t s = static_cast<uint32_t>(stream.size() / kSector);
    uint32_t fat = 1;
    uint32_t difat = 0;
    for (;;) {
        const uint32_t total = s + 1 + fat + difat;
        const uint32_t needFat = (total + 127) / 128;
        const uint32_t needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == fat && needDifat == difat) {
            break;
        }
        fat = needFat;
        difat = needDifat;
    }
    const uint32_t dirSector = s;
    const uint32_t firstFat = s + 1;
    const uint32_t firstDifat = firstFat + fat;

    Bytes out;
    // Header.
    for (uint8_t b : {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) {
        out.u8(b);
    }
    for (int i = 0; i < 16; ++i) {
        out.u8(0);
    }
    out.u16(0x003E);
    out.u16(0x0003);
    out.u16(0xFFFE);
    out.u16(9);  // 512-byte sectors
    out.u16(6);  // 64-byte mini sectors
    for (int i = 0; i < 6; ++i) {
        out.u8(0);
    }
    out.u32(0);  // directory sectors (version 3: 0)
    out.u32(fat);
    out.u32(dirSector);
    out.u32(0);
    out.u32(4096);
    out.u32(kEndOfChain);  // no mini FAT
    out.u32(0);
    out.u32(difat ? firstDifat : kEndOfChain);
    out.u32(difat);
    for (uint32_t i = 0; i < 109; ++i) {
        out.u32(i < fat ? firstFat + i : kFreeSect);
    }
    // The stream.
    out.append(stream);
    // Directory: root, the workbook, two unused entries.
    dirEntry(out, u"Root Entry", 5, 1, kEndOfChain, 0);
    dirEntry(out, u"Workbook", 2, kNoStream, 0, streamSize);
    dirEntry(out, u"", 0, kNoStream, 0, 0);
    dirEntry(out, u"", 0, kNoStream, 0, 0);
    // FAT.
    const uint32_t fatEntries = fat * 128;
    for (uint32_t i = 0; i < fatEntries; ++i) {
        uint32_t v = kFreeSect;
        if (i < s) {
            v = i + 1 == s ? kEndOfChain : i + 1;
        } else if (i == dirSector) {
            v = kEndOfChain;
        } else if (i >= firstFat && i < firstFat + fat) {
            v = kFatSect;
        } else if (i >= firstDifat && i < firstDifat + difat) {
            v = kDifSect;
        }
        out.u32(v);
    }
    // DIFAT sectors: the FAT sectors beyond the header's 109, 127 per sector, then the next.
    for (uint32_t d = 0; d < difat; ++d) {
        for (uint32_t k = 0; k < 127; ++k) {
            const uint32_t n = 109 + d * 127 + k;
            out.u32(n < fat ? firstFat + n : kFreeSect);
        }
        out.u32(d + 1 < difat ? firstDifat + d + 1 : kEndOfChain);
    }
    return std::move(out.data);
}

}  // namespace

std::vector<uint8_t> xlsBytes(const Workbook& book, std::string* error) {
    if (!checkLimits(book, error)) {
        return {};
    }
    // Strings of every sheet, numbered in the order they first appear.
    StringTable table;
    std::vector<std::vector<std::vector<uint32_t>>> sst(book.sheets.size());
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        const Sheet& s = book.sheets[i];
        sst[i].assign(s.rowCount(), std::vector<uint32_t>(s.colCount(), 0));
        for (int r = 0; r < s.rowCount(); ++r) {
            for (int c = 0; c < s.colCount(); ++c) {
                const Cell& cell = s.cell(r, c);
                if (cell.kind == Cell::Kind::Text && !cell.text.empty()) {
                    sst[i][r][c] = table.add(cell.text);
                }
            }
        }
    }

    Bytes out;
    bof(out, 0x0005);
    {
        Bytes b;
        b.u16(1200);  // UTF-16
        record(out, rtCodepage, b);
    }
    {
        Bytes b;
        b.u16(0);  // 1900 date system
        record(out, rtDateMode, b);
    }
    {
        Bytes b;
        b.u16(0);
        b.u16(0);
        b.u16(0x4000);
        b.u16(0x2000);
        b.u16(0x0038);
        b.u16(0);  // active sheet
        b.u16(0);  // first visible tab
        b.u16(1);  // selected tabs
        b.u16(0x0258);
        record(out, rtWindow1, b);
    }
    // Fonts 0-3 are the normal font; index 4 is never used, so the bold font is index 5.
    for (int i = 0; i < 4; ++i) {
        font(out, false);
    }
    font(out, true);
    {
        Bytes b;
        b.u16(kMoneyFormat);
        longString(b, u"#,##0.00");
        record(out, rtFormat, b);
    }
    for (int i = 0; i < kFirstCellXf; ++i) {
        xf(out, 0, 0, true);
    }
    xf(out, 0, 0, false);             // 15: normal
    xf(out, 5, 0, false);             // 16: bold
    xf(out, 0, kMoneyFormat, false);  // 17: money
    xf(out, 5, kMoneyFormat, false);  // 18: bold money
    {
        Bytes b;
        b.u16(0x8000);  // built-in style of XF 0
        b.u8(0);        // Normal
        b.u8(0xFF);
        record(out, rtStyle, b);
    }
    std::vector<size_t> sheetOffsets;
    for (const Sheet& s : book.sheets) {
        Bytes b;
        b.u32(0);  // filled in below
        b.u8(0);   // visible
        b.u8(0);   // worksheet
        shortString(b, utf16(s.name()));
        sheetOffsets.push_back(out.size() + 4);
        record(out, rtBoundSheet, b);
    }
    sharedStrings(out, table);
    eof(out);

    for (size_t i = 0; i < book.sheets.size(); ++i) {
        out.put32(sheetOffsets[i], static_cast<uint32_t>(out.size()));
        worksheet(out, book.sheets[i], sst[i], i == 0);
    }
    return compoundFile(std::move(out.data));
}

bool writeXls(const Workbook& book, const std::string& path, std::string* error) {
    const std::vector<uint8_t> bytes = xlsBytes(book, error);
    if (bytes.empty()) {
        return false;
    }
    return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}

}  // namespace kest::workbook
