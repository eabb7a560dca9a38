// The .xls reader on files written by hand the way other programs write them: strings of the
// shared table cut across CONTINUE records (each continuation with its own compressed/UTF-16
// flag, rich-text runs and phonetic blocks cut too), every kind of cell record, dates by cell
// format in both date systems, a workbook stream kept in the compound file's mini stream, and
// damaged files refused with a reason.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "print/workbook.h"
#include "print/workbook_internal.h"

namespace wb = kest::workbook;

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putDouble(Bytes& b, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put32(b, static_cast<uint32_t>(bits));
    put32(b, static_cast<uint32_t>(bits >> 32));
}
// Characters one byte each (ASCII) or as UTF-16 (from UTF-8).
void putNarrow(Bytes& b, const std::string& ascii) {
    b.insert(b.end(), ascii.begin(), ascii.end());
}
void putWide(Bytes& b, const std::string& utf8) {
    for (char16_t c : wb::utf16(utf8)) {
        put16(b, c);
    }
}
// A string with a 16-bit count: its header and characters.
Bytes unicodeString(const std::string& text, bool wide) {
    Bytes b;
    put16(b, static_cast<uint32_t>(wb::utf16(text).size()));
    b.push_back(wide ? 1 : 0);
    wide ? putWide(b, text) : putNarrow(b, text);
    return b;
}

// A BIFF8 workbook stream: globals, then one worksheet whose records the test gives.
class Biff {
  public:
    Bytes out;
    void record(uint16_t type, const Bytes& body) {
        put16(out, type);
        put16(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    void bof(uint16_t kind, uint16_t version = 0x0600) {
        Bytes b;
        put16(b, version);
        put16(b, kind);
        b.resize(16, 0);
        record(0x0809, b);
    }
    // XF 0 general, 1 the built-in date format 14, 2 the format 164 "yyyy/mm/dd hh:mm".
    void formats() {
        Bytes f;
        put16(f, 164);
        const Bytes code = unicodeString("yyyy/mm/dd hh:mm;@", false);
        f.insert(f.end(), code.begin(), code.end());
        record(0x041E, f);
        for (uint16_t id : {0, 14, 164}) {
            Bytes x;
            put16(x, 0);
            put16(x, id);
            x.resize(20, 0);
            record(0x00E0, x);
        }
    }
    // BOUNDSHEET of the worksheet; its position is filled in by sheet().
    void boundSheet() {
        sheetPosAt_ = out.size() + 4;
        Bytes b;
        put32(b, 0);
        b.push_back(0);
        b.push_back(0);
        b.push_back(2);
        b.push_back(0);
        putNarrow(b, "S1");
        record(0x0085, b);
    }
    void eof() { record(0x000A, {}); }
    void sheetStart(uint16_t columns) {
        const auto pos = static_cast<uint32_t>(out.size());
        for (int i = 0; i < 4; ++i) {
            out[sheetPosAt_ + i] = static_cast<uint8_t>(pos >> (8 * i));
        }
        bof(0x0010);
        Bytes d;
        put32(d, 0);
        put32(d, 10);
        put16(d, 0);
        put16(d, columns);
        put16(d, 0);
        record(0x0200, d);
    }
    static Bytes cell(int row, int col, int xf) {
        Bytes b;
        put16(b, row);
        put16(b, col);
        put16(b, xf);
        return b;
    }
    void labelSst(int row, int col, uint32_t index) {
        Bytes b = cell(row, col, 0);
        put32(b, index);
        record(0x00FD, b);
    }
    void number(int row, int col, double v, int xf = 0) {
        Bytes b = cell(row, col, xf);
        putDouble(b, v);
        record(0x0203, b);
    }

  private:
    size_t sheetPosAt_ = 0;
};

// A whole workbook stream: globals with `sst` records (SST first, CONTINUEs after), then a
// sheet with the cells `cells` writes.
template <typename Cells>
Bytes workbookStream(const std::vector<Bytes>& sst, Cells cells, bool date1904 = false,
                     uint16_t columns = 3) {
    Biff w;
    w.bof(0x0005);
    if (date1904) {
        w.record(0x0022, {1, 0});
    }
    w.formats();
    w.boundSheet();
    for (size_t i = 0; i < sst.size(); ++i) {
        w.record(i == 0 ? 0x00FC : 0x003C, sst[i]);
    }
    w.eof();
    w.sheetStart(columns);
    cells(w);
    w.eof();
    return w.out;
}

bool readStream(const Bytes& stream, wb::Table& t, std::string& error) {
    return wb::readBiffWorkbook(stream.data(), stream.size(), t, &error, {});
}

// The shared table of three strings, cut where other writers cut: "ABC中文xyz" runs over three
// records and changes from one byte to UTF-16 and back at each cut; "台北" carries two
// rich-text runs and a phonetic block, the runs cut in the middle (no flag byte there).
std::vector<Bytes> cutStringTable() {
    Bytes sst;
    put32(sst, 3);
    put32(sst, 3);
    put16(sst, 8);
    sst.push_back(0x00);
    putNarrow(sst, "ABC");
    Bytes c1{0x01};
    putWide(c1, "中文");
    Bytes c2{0x00};
    putNarrow(c2, "xyz");
    put16(c2, 2);
    c2.push_back(0x0D);  // UTF-16, phonetic block, rich text
    put16(c2, 2);        // two runs
    put32(c2, 6);        // a phonetic block of 6 bytes
    putWide(c2, "台北");
    put32(c2, 0x00010000);  // run 1; the record ends between the runs
    Bytes c3;
    put32(c3, 0x00020001);                    // run 2, with no flag byte before it
    c3.insert(c3.end(), {1, 2, 3, 4, 5, 6});  // the phonetic block
    put16(c3, 3);
    c3.push_back(0x00);
    putNarrow(c3, "end");
    return {sst, c1, c2, c3};
}

}  // namespace

TEST(XlsReader, StringsCutAcrossContinueRecordsAndEveryCellKind) {
    const Bytes stream = workbookStream(
        cutStringTable(),
        [](Biff& w) {
            w.labelSst(0, 0, 0);
            w.labelSst(0, 1, 1);
            w.labelSst(0, 2, 2);
            {
                Bytes b = Biff::cell(1, 0, 0);
                const Bytes s = unicodeString("標籤", true);
                b.insert(b.end(), s.begin(), s.end());
                w.record(0x0204, b);  // LABEL
            }
            w.number(1, 1, 2.5);
            for (auto [col, rk] : {std::pair{2, (42u << 2) | 2}, std::pair{3, (1234u << 2) | 3}}) {
                Bytes b = Biff::cell(1, col, 0);
                put32(b, rk);
                w.record(0x027E, b);  // RK: an integer, an integer hundredths
            }
            {
                Bytes b;
                put16(b, 1);
                put16(b, 4);
                put16(b, 0);
                put32(b, (7u << 2) | 2);
                put16(b, 0);
                put32(b, 0x3FE00000);  // 0.5 as the upper half of a double
                put16(b, 5);
                w.record(0x00BD, b);  // MULRK of columns 4 and 5
            }
            w.number(2, 0, 46418, 1);    // 2027-01-31 as a date
            w.number(2, 1, 46418.5, 2);  // and with its time of day
            const auto formula = [&](int col, std::array<uint8_t, 8> value) {
                Bytes b = Biff::cell(2, col, 0);
                b.insert(b.end(), value.begin(), value.end());
                put16(b, 0);
                put32(b, 0);
                put16(b, 0);  // an empty expression
                w.record(0x0006, b);
            };
            formula(2, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF});  // its text follows in STRING
            {
                Bytes s;
                put16(s, 4);
                s.push_back(0x01);
                putWide(s, "公式");
                w.record(0x0207, s);
                Bytes c{0x00};
                putNarrow(c, "ok");
                w.record(0x003C, c);
            }
            formula(3, {1, 0, 1, 0, 0, 0, 0xFF, 0xFF});  // TRUE
            w.record(0x0205, [] {
                Bytes b = Biff::cell(2, 4, 0);
                b.push_back(0x2A);
                b.push_back(1);
                return b;
            }());  // #N/A
        },
        false, 7);
    wb::Table t;
    std::string error;
    ASSERT_TRUE(readStream(stream, t, error)) << error;
    ASSERT_EQ(t.rows.size(), 3u);
    ASSERT_EQ(t.colCount(), 7);
    const std::vector<std::vector<std::string>> expected = {
        {"ABC中文xyz", "台北", "end", "", "", "", ""},
        {"標籤", "2.5", "42", "12.34", "7", "0.5", ""},
        {"2027/01/31", "2027/01/31 12:00", "公式ok", "TRUE", "#N/A", "", ""},
    };
    EXPECT_EQ(t.rows, expected);
}

TEST(XlsReader, DatesOfThe1904SystemReadAsTheSameDay) {
    const Bytes stream = workbookStream(
        {}, [](Biff& w) { w.number(0, 0, 44956, 1); }, true, 1);
    wb::Table t;
    std::string error;
    ASSERT_TRUE(readStream(stream, t, error)) << error;
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.rows[0][0], "2027/01/31");
}

TEST(XlsReader, DamagedStreamsAreRefusedWithAReason) {
    struct Case {
        const char* what;
        Bytes stream;
        const char* reason;
    };
    std::vector<Bytes> shortTable = cutStringTable();
    shortTable.pop_back();  // "台北"'s runs end with the stream's records
    Biff biff5;
    biff5.bof(0x0005, 0x0500);
    Biff locked;
    locked.bof(0x0005);
    locked.record(0x002F, {0, 0});
    const Case cases[] = {
        {"a cell names a string the table lacks",
         workbookStream(cutStringTable(), [](Biff& w) { w.labelSst(0, 0, 3); }),
         "names string 4 of 3"},
        {"a string cut short", workbookStream(shortTable, [](Biff& w) { w.labelSst(0, 0, 0); }),
         "string 2 of its shared string table is cut short"},
        {"a cell beyond column 256", workbookStream({}, [](Biff& w) { w.number(0, 300, 1); }),
         "beyond column 256"},
        {"no end of the worksheet",
         [] {
             Bytes s = workbookStream({}, [](Biff& w) { w.number(0, 0, 1); });
             s.resize(s.size() - 4);
             return s;
         }(),
         "ends early"},
        {"an Excel 95 workbook", biff5.out, "Excel 5.0/95"},
        {"a password", locked.out, "password"},
    };
    for (const Case& c : cases) {
        wb::Table t;
        t.rows = {{"kept"}};
        std::string error;
        EXPECT_FALSE(readStream(c.stream, t, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(t.rows, std::vector<std::vector<std::string>>{{"kept"}}) << c.what;
    }
}

// A compound file (version 3) whose workbook stream, shorter than 4096 bytes, lives in the
// mini stream, in mini sectors that follow each other backwards.
TEST(XlsReader, SmallWorkbookStreamInTheMiniStream) {
    const Bytes stream = workbookStream(
        cutStringTable(), [](Biff& w) { w.labelSst(4, 1, 0); }, false, 2);
    ASSERT_LT(stream.size(), 4096u);
    const uint32_t miniSectors = static_cast<uint32_t>((stream.size() + 63) / 64);
    Bytes mini(miniSectors * 64, 0);
    // Mini sector k of the stream is stored at mini sector miniSectors - 1 - k.
    for (uint32_t k = 0; k < miniSectors; ++k) {
        const size_t n = std::min<size_t>(64, stream.size() - k * 64);
        std::memcpy(mini.data() + (miniSectors - 1 - k) * 64, stream.data() + k * 64, n);
    }
    const uint32_t dataSectors = static_cast<uint32_t>((mini.size() + 511) / 512);
    constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;
    Bytes file;
    // Header.
    const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    file.insert(file.end(), sig, sig + 8);
    file.resize(0x18, 0);
    put16(file, 0x3E);
    put16(file, 3);
    put16(file, 0xFFFE);
    put16(file, 9);
    put16(file, 6);
    file.resize(0x2C, 0);
    put32(file, 1);  // one FAT sector
    put32(file, 1);  // the directory at sector 1
    put32(file, 0);
    put32(file, 4096);  // mini stream cutoff
    put32(file, 2);     // the mini FAT at sector 2
    put32(file, 1);
    put32(file, kEnd);  // no DIFAT sectors
    put32(file, 0);
    put32(file, 0);  // the FAT at sector 0
    while (file.size() < 512) {
        put32(file, kFree);
    }
    // Sector 0: the FAT.
    Bytes fat;
    put32(fat, 0xFFFFFFFD);
    put32(fat, kEnd);
    put32(fat, kEnd);
    for (uint32_t s = 0; s < dataSectors; ++s) {
        put32(fat, s + 1 < dataSectors ? 3 + s + 1 : kEnd);
    }
    fat.resize(512, 0xFF);
    // Sector 1: the directory (root, Workbook, two unused entries).
    Bytes dir(512, 0);
    const auto entry = [&](int i, const char* name, uint8_t type, uint32_t child, uint32_t start,
                           uint32_t size) {
        uint8_t* e = dir.data() + 128 * i;
        size_t n = 0;
        for (; name[n]; ++n) {
            e[2 * n] = static_cast<uint8_t>(name[n]);
        }
        e[0x40] = static_cast<uint8_t>(2 * (n + 1));
        e[0x42] = type;
        e[0x43] = 1;
        Bytes tail;
        put32(tail, kFree);
        put32(tail, kFree);
        put32(tail, child);
        std::memcpy(e + 0x44, tail.data(), tail.size());
        Bytes where;
        put32(where, start);
        put32(where, size);
        std::memcpy(e + 0x74, where.data(), where.size());
    };
    entry(0, "Root Entry", 5, 1, 3, static_cast<uint32_t>(mini.size()));
    entry(1, "Workbook", 2, kFree, miniSectors - 1, static_cast<uint32_t>(stream.size()));
    for (int i = 2; i < 4; ++i) {
        Bytes none;
        put32(none, kFree);
        put32(none, kFree);
        put32(none, kFree);
        std::memcpy(dir.data() + 128 * i + 0x44, none.data(), none.size());
    }
    // Sector 2: the mini FAT, each mini sector pointing to the one before it.
    Bytes miniFat;
    for (uint32_t m = 0; m < miniSectors; ++m) {
        put32(miniFat, m == 0 ? kEnd : m - 1);
    }
    miniFat.resize(512, 0xFF);
    file.insert(file.end(), fat.begin(), fat.end());
    file.insert(file.end(), dir.begin(), dir.end());
    file.insert(file.end(), miniFat.begin(), miniFat.end());
    mini.resize(dataSectors * 512, 0);
    file.insert(file.end(), mini.begin(), mini.end());

    wb::Table t;
    std::string error;
    ASSERT_TRUE(wb::readXlsBytes(file.data(), file.size(), t, &error)) << error;
    ASSERT_EQ(t.rows.size(), 5u);
    EXPECT_EQ(t.rows[4][1], "ABC中文xyz");

    // The same file with the mini FAT in a loop is refused, not followed for ever.
    Bytes looped = file;
    std::memcpy(looped.data() + 3 * 512, "\x01\x00\x00\x00", 4);      // mini sector 0 -> 1
    std::memcpy(looped.data() + 3 * 512 + 4, "\x00\x00\x00\x00", 4);  // 1 -> 0
    EXPECT_FALSE(wb::readXlsBytes(looped.data(), looped.size(), t, &error));
    EXPECT_NE(error.find("loop"), std::string::npos) << error;
}
