// The .xls reader, our own, in two halves. The compound file (header, FAT with its DIFAT
// chain, mini FAT and mini stream, the directory tree) yields the "Workbook" stream; its BIFF8
// records (globals: formats, cell formats, the shared string table with its CONTINUE records,
// the sheet list; then the first worksheet's cell records) give the cells as the texts they
// show. A string of the shared table may run over any number of CONTINUE records: wherever
// its characters are cut, the next record starts with a flag byte saying whether they go on
// compressed (one byte each) or as UTF-16; rich-text runs and phonetic blocks are skipped.
// Invariant: every offset and length taken from the file is checked against the bytes there
// before it is followed; every chain is bounded by the sectors the file has and refused when
// it loops; memory grows only with bytes present in the file or within ReadLimits; nothing is
// written to `out` on failure.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "workbook.h"
#include "workbook_internal.h"

namespace kest::workbook {

namespace {

// Sets the message only when the caller asked for one, and always returns false, so callers can
// write return fail(...).
bool fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

// Little-endian reads with no bounds check; every caller first makes sure the bytes are there.
uint16_t rd16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t rd32(const uint8_t* p) {
    return rd16(p) | (static_cast<uint32_t>(rd16(p + 2)) << 16);
}
uint64_t rd64(const uint8_t* p) {
    return rd32(p) | (static_cast<uint64_t>(rd32(p + 4)) << 32);
}
// The 64 bits are copied into a double with memcpy instead of a pointer cast, so no aliasing rule
// is broken.
double rdDouble(const uint8_t* p) {
    const uint64_t bits = rd64(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The same %.15g text as Sheet::shownText gives for numbers, so plain numbers read back as they
// were written.
std::string numberText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// ---- The compound file

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// Marks an absent left sibling, right sibling or child in a directory entry; sectorChain and
// stream() both treat it as out of range.
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr size_t kDirEntrySize = 128;
constexpr size_t kMiniSectorSize = 64;
constexpr size_t kHeaderDifatEntries = 109;

struct DirEntry {
    std::u16string name;
    uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    uint32_t start = kEndOfChain;
    uint64_t size = 0;
};

// A view over the caller's bytes, which must outlive it. open() must succeed before stream() is
// called, since stream() relies on dir_[0] and the tables that open() fills.
class Compound {
  public:
    Compound(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Reads the header, the FAT, the directory and the mini stream; false with `why`.
    bool open(std::string& why);
    // The bytes of the stream named `name` (ASCII, any letter case) among the root's
    // children; false with `why` (empty `why` and false: no such stream).
    bool stream(const char* name, std::vector<uint8_t>& out, std::string& why) const;

  private:
    bool sectorChain(uint32_t start, const std::vector<uint32_t>& table, uint32_t limit,
                     std::vector<uint32_t>& chain, std::string& why) const;
    bool readChain(uint32_t start, uint64_t size, std::vector<uint8_t>& out,
                   std::string& why) const;
    // The header takes the first sector-sized block, so sector n starts at (n + 1) × sectorSize_;
    // with 512-byte sectors, sector 3 starts at byte 2048. There is no check here: callers keep id
    // below sectors_.
    const uint8_t* sector(uint32_t id) const {
        return data_ + (static_cast<size_t>(id) + 1) * sectorSize_;
    }

    const uint8_t* data_;
    size_t size_;
    size_t sectorSize_ = 512;
    // Capped at 0xFFFFFFF0, so every valid sector id stays below the special chain markers such as
    // kEndOfChain.
    uint32_t sectors_ = 0;  // whole sectors in the file after the header
    // Streams shorter than this many bytes are stored in the mini stream instead of regular
    // sectors; open() replaces the default with the header's value.
    uint32_t miniCutoff_ = 4096;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> miniFat_;
    std::vector<uint8_t> miniStream_;
    std::vector<DirEntry> dir_;
};

// Follows `table` from `start` until the end marker. `seen` is sized to the smaller of the table
// and `limit`, so an id beyond either, including kNoStream, fails, and a repeated id fails as a
// loop. The chain can therefore never be longer than the sectors present. A start of kEndOfChain
// gives an empty chain.
bool Compound::sectorChain(uint32_t start, const std::vector<uint32_t>& table, uint32_t limit,
                           std::vector<uint32_t>& chain, std::string& why) const {
    chain.clear();
    std::vector<bool> seen(std::min<size_t>(table.size(), limit), false);
    for (uint32_t id = start; id != kEndOfChain;) {
        if (id >= seen.size()) {
            why = "the file is cut short or damaged (a sector chain leads outside it)";
            return false;
        }
        if (seen[id]) {
            why = "the file is damaged (a sector chain runs in a loop)";
            return false;
        }
        seen[id] = true;
        chain.push_back(id);
        id = table[id];
    }
    return true;
}

// An empty stream returns at once, without following its start id. Otherwise the chain must hold
// enough whole sectors, and the last sector is copied only in part. Example: 1300 bytes in
// 512-byte sectors needs at least 3 sectors and copies 512, 512 and 276 bytes.
bool Compound::readChain(uint32_t start, uint64_t size, std::vector<uint8_t>& out,
                         std::string& why) const {
    std::vector<uint32_t> chain;
    if (size == 0) {
        out.clear();
        return true;
    }
    if (!sectorChain(start, fat_, sectors_, chain, why)) {
        return false;
    }
    if (static_cast<uint64_t>(chain.size()) * sectorSize_ < size) {
        why = "the file is cut short (a stream is longer than its sectors)";
        return false;
    }
    out.resize(static_cast<size_t>(size));
    size_t done = 0;
    for (uint32_t id : chain) {
        const size_t n = std::min(sectorSize_, out.size() - done);
        std::memcpy(out.data() + done, sector(id), n);
        done += n;
        if (done == out.size()) {
            break;
        }
    }
    return true;
}

bool Compound::open(std::string& why) {
    static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // Under 512 bytes there is no complete header to read, so every fixed header offset below is
    // only read after this check.
    if (size_ < 512 || std::memcmp(data_, kSignature, 8) != 0) {
        why = "not an .xls workbook (no compound file header)";
        return false;
    }
    const uint16_t major = rd16(data_ + 0x1A);
    const uint16_t shift = rd16(data_ + 0x1E);
    // Only two version and sector-size pairs are accepted: version 3 with shift 9 (512-byte
    // sectors) and version 4 with shift 12 (4096-byte sectors). Anything else is refused instead
    // of guessed.
    if (rd16(data_ + 0x1C) != 0xFFFE ||
        !((major == 3 && shift == 9) || (major == 4 && shift == 12)) || rd16(data_ + 0x20) != 6) {
        why = "not an .xls workbook (unknown compound file version)";
        return false;
    }
    sectorSize_ = size_t{1} << shift;
    // With 4096-byte sectors the header block itself takes 4096 bytes, so a shorter file is
    // refused here.
    if (size_ < sectorSize_) {
        why = "the file is cut short (within its header)";
        return false;
    }
    sectors_ =
        static_cast<uint32_t>(std::min<size_t>((size_ - sectorSize_) / sectorSize_, 0xFFFFFFF0u));
    const uint32_t fatSectors = rd32(data_ + 0x2C);
    const uint32_t firstDir = rd32(data_ + 0x30);
    miniCutoff_ = rd32(data_ + 0x38);
    const uint32_t firstMiniFat = rd32(data_ + 0x3C);
    uint32_t difat = rd32(data_ + 0x44);
    // A FAT can't have more sectors than the file has, which bounds fatIds and fat_ by the file's
    // size.
    if (fatSectors > sectors_) {
        why = "the file is cut short or damaged (more FAT sectors than sectors)";
        return false;
    }

    // Where the FAT lies: 109 entries in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fatIds;
    for (size_t i = 0; i < kHeaderDifatEntries && fatIds.size() < fatSectors; ++i) {
        fatIds.push_back(rd32(data_ + 0x4C + 4 * i));
    }
    // A DIFAT sector holds sectorSize_/4 - 1 FAT ids, and its last slot links to the next DIFAT
    // sector; that is 127 ids for 512-byte sectors.
    const size_t perDifat = sectorSize_ / 4 - 1;
    std::vector<bool> seenDifat;
    while (fatIds.size() < fatSectors) {
        if (difat >= sectors_) {
            why = "the file is cut short or damaged (its FAT list leads outside it)";
            return false;
        }
        // The visited list is built only once a DIFAT sector is needed. Each sector can be visited
        // once, so the loop ends within sectors_ steps.
        seenDifat.resize(sectors_, false);
        if (seenDifat[difat]) {
            why = "the file is damaged (its FAT list runs in a loop)";
            return false;
        }
        seenDifat[difat] = true;
        const uint8_t* s = sector(difat);
        for (size_t i = 0; i < perDifat && fatIds.size() < fatSectors; ++i) {
            fatIds.push_back(rd32(s + 4 * i));
        }
        difat = rd32(s + 4 * perDifat);
    }
    // Every entry of every FAT sector is kept: 128 per 512-byte sector, indexed by sector id.
    fat_.reserve(fatIds.size() * (sectorSize_ / 4));
    for (uint32_t id : fatIds) {
        if (id >= sectors_) {
            why = "the file is cut short (a FAT sector lies outside it)";
            return false;
        }
        const uint8_t* s = sector(id);
        for (size_t i = 0; i < sectorSize_ / 4; ++i) {
            fat_.push_back(rd32(s + 4 * i));
        }
    }

    // The directory: 128-byte entries; entry 0 is the root, which owns the mini stream.
    std::vector<uint32_t> chain;
    if (!sectorChain(firstDir, fat_, sectors_, chain, why)) {
        return false;
    }
    for (uint32_t id : chain) {
        const uint8_t* s = sector(id);
        // A directory sector holds sectorSize_/128 entries (4 or 32), and every slot is read,
        // unused ones included.
        for (size_t off = 0; off + kDirEntrySize <= sectorSize_; off += kDirEntrySize) {
            const uint8_t* e = s + off;
            DirEntry d;
            // The stored length counts bytes including the terminating zero and is capped at 64.
            // The loop reads one unit fewer than it gives; for example, "Workbook" stored with
            // length 18 gives 9 units, and 8 are read.
            const uint16_t nameBytes = std::min<uint16_t>(rd16(e + 0x40), 64);
            for (size_t i = 0; i + 1 < nameBytes / 2u; ++i) {
                d.name.push_back(static_cast<char16_t>(rd16(e + 2 * i)));
            }
            d.type = e[0x42];
            d.left = rd32(e + 0x44);
            d.right = rd32(e + 0x48);
            d.child = rd32(e + 0x4C);
            d.start = rd32(e + 0x74);
            // Version 3 files may leave garbage in the size's upper half.
            d.size = major == 3 ? rd32(e + 0x78) : rd64(e + 0x78);
            dir_.push_back(std::move(d));
        }
    }
    if (dir_.empty() || dir_[0].type != 5) {
        why = "not an .xls workbook (no root in its directory)";
        return false;
    }
    // The root's own chain holds the mini stream, and the mini FAT is read only when there is one.
    // With an empty root, a small stream lookup fails in sectorChain, because its limit is then
    // zero mini sectors.
    if (dir_[0].size > 0) {
        if (!readChain(dir_[0].start, dir_[0].size, miniStream_, why)) {
            return false;
        }
        if (firstMiniFat != kEndOfChain) {
            if (!sectorChain(firstMiniFat, fat_, sectors_, chain, why)) {
                return false;
            }
            for (uint32_t id : chain) {
                const uint8_t* s = sector(id);
                for (size_t i = 0; i < sectorSize_ / 4; ++i) {
                    miniFat_.push_back(rd32(s + 4 * i));
                }
            }
        }
    }
    return true;
}

bool Compound::stream(const char* name, std::vector<uint8_t>& out, std::string& why) const {
    const size_t nameLen = std::strlen(name);
    // Case is folded on both sides by OR-ing in 0x20. Entry characters outside ASCII are compared
    // unchanged and so never match the ASCII name.
    const auto matches = [&](const DirEntry& d) {
        if (d.name.size() != nameLen) {
            return false;
        }
        for (size_t i = 0; i < nameLen; ++i) {
            const char16_t a = d.name[i] < 0x80 ? (d.name[i] | 0x20) : d.name[i];
            if (a != static_cast<char16_t>(name[i] | 0x20)) {
                return false;
            }
        }
        return true;
    };
    // The root's children form a tree through left and right siblings.
    std::vector<bool> seen(dir_.size(), false);
    // Only the root's direct children are searched, through their left and right siblings.
    // Storages are not entered, and `seen` plus the range check stop cycles and kNoStream links.
    std::vector<uint32_t> todo{dir_[0].child};
    const DirEntry* found = nullptr;
    while (!todo.empty() && !found) {
        const uint32_t id = todo.back();
        todo.pop_back();
        if (id >= dir_.size() || seen[id]) {
            continue;
        }
        seen[id] = true;
        const DirEntry& d = dir_[id];
        if (d.type == 2 && matches(d)) {
            found = &d;
        }
        todo.push_back(d.left);
        todo.push_back(d.right);
    }
    // Cleared so that false with an empty `why` means the stream is absent, and false with a
    // message means the file is damaged.
    why.clear();
    if (!found) {
        return false;
    }
    // Streams of at least miniCutoff_ bytes are read from regular sectors. Smaller ones are read
    // from the mini stream through miniFat_.
    if (found->size >= miniCutoff_) {
        return readChain(found->start, found->size, out, why);
    }
    std::vector<uint32_t> chain;
    // The limit is the number of whole 64-byte mini sectors in the mini stream, so every id in the
    // chain addresses bytes that really exist in miniStream_.
    if (!sectorChain(found->start, miniFat_,
                     static_cast<uint32_t>(miniStream_.size() / kMiniSectorSize), chain, why)) {
        return false;
    }
    if (static_cast<uint64_t>(chain.size()) * kMiniSectorSize < found->size) {
        why = "the file is cut short (a stream is longer than its sectors)";
        return false;
    }
    out.resize(static_cast<size_t>(found->size));
    size_t done = 0;
    for (uint32_t id : chain) {
        const size_t n = std::min(kMiniSectorSize, out.size() - done);
        std::memcpy(out.data() + done, miniStream_.data() + id * kMiniSectorSize, n);
        done += n;
        if (done == out.size()) {
            break;
        }
    }
    return true;
}

// ---- BIFF8 records

enum : uint16_t {
    rtBof = 0x0809,
    rtEof = 0x000A,
    rtFilePass = 0x002F,
    rtDateMode = 0x0022,
    rtFormat = 0x041E,
    rtXf = 0x00E0,
    rtBoundSheet = 0x0085,
    rtSst = 0x00FC,
    rtContinue = 0x003C,
    rtDimensions = 0x0200,
    rtLabelSst = 0x00FD,
    rtLabel = 0x0204,
    rtRString = 0x00D6,
    rtNumber = 0x0203,
    rtRk = 0x027E,
    rtMulRk = 0x00BD,
    rtFormula = 0x0006,
    rtString = 0x0207,
    rtBoolErr = 0x0205,
};

// The version word at the start of a BOF record body; the word after it gives the substream type.
constexpr uint16_t kBiff8 = 0x0600;
constexpr uint16_t kBiff5 = 0x0500;
constexpr uint16_t kGlobalsType = 0x0005;
constexpr uint16_t kWorksheetType = 0x0010;
constexpr int kBiffMaxCols = 256;
// The texts of one table together: a file that names one long string in every cell would
// otherwise ask for far more memory than it has bytes.
constexpr uint64_t kMaxTableBytes = uint64_t{512} << 20;

// `body` points into the stream being read, and `size` comes from the record header, so it is at
// most 65535.
struct Record {
    uint16_t type = 0;
    const uint8_t* body = nullptr;
    uint16_t size = 0;
};

class Records {
  public:
    Records(const uint8_t* data, size_t size, size_t at) : data_(data), size_(size), at_(at) {}
    // The next record; false at the stream's end or before a record cut short (`cut` set).
    bool next(Record& r) {
        if (!peek(r)) {
            return false;
        }
        at_ += 4 + r.size;
        return true;
    }
    // Reads a record header without moving on. Fewer than four bytes left, or a body longer than
    // what remains, sets `cut` instead of reading past the end.
    bool peek(Record& r) {
        if (at_ >= size_) {
            return false;
        }
        if (size_ - at_ < 4) {
            cut = true;
            return false;
        }
        r.type = rd16(data_ + at_);
        r.size = rd16(data_ + at_ + 2);
        if (size_ - at_ - 4 < r.size) {
            cut = true;
            return false;
        }
        r.body = data_ + at_ + 4;
        return true;
    }
    bool cut = false;

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_;
};

// The bytes of a record and of the CONTINUE records right after it, read as one run, except
// for the characters of a string: where they are cut, the next record starts with a flag byte.
class Pieces {
  public:
    // Takes in every CONTINUE record that directly follows `first` and moves `rest` past them, so
    // the caller's walk resumes after them. A null `rest` limits the reading to `first`.
    Pieces(const Record& first, Records* rest) {
        add(first);
        Record r;
        while (rest && rest->peek(r) && r.type == rtContinue) {
            rest->next(r);
            add(r);
        }
    }
    // The loop steps over any number of empty parts before reading; it fails only when no part has
    // bytes left.
    bool byte(uint8_t& b) {
        while (at_ == size(i_)) {
            if (i_ + 1 >= parts_.size()) {
                return false;
            }
            ++i_;
            at_ = 0;
        }
        b = parts_[i_].body[at_++];
        return true;
    }
    bool u16(uint16_t& v) {
        uint8_t a, b;
        if (!byte(a) || !byte(b)) {
            return false;
        }
        v = static_cast<uint16_t>(a | (b << 8));
        return true;
    }
    bool u32(uint32_t& v) {
        uint16_t a, b;
        if (!u16(a) || !u16(b)) {
            return false;
        }
        v = a | (static_cast<uint32_t>(b) << 16);
        return true;
    }
    // Moves across parts in whole chunks, so skipping a large phonetic size costs no more than the
    // bytes present. It fails when fewer than n bytes remain.
    bool skip(uint64_t n) {
        while (n > 0) {
            if (at_ == size(i_)) {
                if (i_ + 1 >= parts_.size()) {
                    return false;
                }
                ++i_;
                at_ = 0;
                continue;
            }
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, size(i_) - at_));
            at_ += take;
            n -= take;
        }
        return true;
    }
    // `count` characters, one byte each or UTF-16 as `wide` says and as every flag byte at
    // the start of a continuing record says anew.
    bool chars(size_t count, bool wide, std::u16string& out) {
        out.clear();
        out.reserve(count);
        while (out.size() < count) {
            if (at_ == size(i_)) {
                // Empty CONTINUE records are passed over. Only bit 0 of the new record's first
                // byte is read: it decides one byte or two per character from here on. Example: a
                // five-character compressed string with three characters in the first record,
                // followed by a record starting with 0x01 and four bytes, is read as three
                // one-byte and then two UTF-16 characters.
                do {
                    if (i_ + 1 >= parts_.size()) {
                        return false;
                    }
                    ++i_;
                    at_ = 0;
                } while (size(i_) == 0);
                wide = (parts_[i_].body[at_++] & 0x01) != 0;
                continue;
            }
            const size_t unit = wide ? 2 : 1;
            const size_t fit = std::min((size(i_) - at_) / unit, count - out.size());
            if (fit == 0) {
                return false;  // half a character before the record's end
            }
            const uint8_t* p = parts_[i_].body + at_;
            for (size_t k = 0; k < fit; ++k) {
                out.push_back(wide ? static_cast<char16_t>(rd16(p + 2 * k)) : p[k]);
            }
            at_ += fit * unit;
        }
        return true;
    }
    // True only when no unread byte remains, in the current part or in any later one.
    bool atEnd() const {
        for (size_t i = i_; i < parts_.size(); ++i) {
            if ((i == i_ ? at_ : 0) < size(i)) {
                return false;
            }
        }
        return true;
    }

  private:
    void add(const Record& r) { parts_.push_back(r); }
    size_t size(size_t i) const { return parts_[i].size; }

    std::vector<Record> parts_;
    size_t i_ = 0;
    size_t at_ = 0;
};

// A string with a 16-bit character count and its flags: 0x01 UTF-16, 0x04 a phonetic block
// follows, 0x08 rich-text runs follow (the last two only where `rich` allows them).
bool unicodeString(Pieces& p, bool rich, std::string& out) {
    uint16_t count = 0;
    uint8_t flags = 0;
    // The fields come in this order: count, flags, the run count, the phonetic size, the
    // characters, and then the 4-byte runs and phonetic bytes that are skipped. With `rich` false,
    // the 0x04 and 0x08 flags add nothing to read.
    if (!p.u16(count) || !p.byte(flags)) {
        return false;
    }
    uint16_t runs = 0;
    uint32_t phonetic = 0;
    if (rich && (flags & 0x08) && !p.u16(runs)) {
        return false;
    }
    if (rich && (flags & 0x04) && !p.u32(phonetic)) {
        return false;
    }
    std::u16string text;
    if (!p.chars(count, (flags & 0x01) != 0, text)) {
        return false;
    }
    if (!p.skip(uint64_t{runs} * 4) || !p.skip(phonetic)) {
        return false;
    }
    // Every text the reader keeps ends up as UTF-8 here, so the Table holds UTF-8 only.
    out = utf8(text);
    return true;
}

// An RK number: a 30-bit integer or the upper 30 bits of a double, perhaps times 100.
double rkValue(uint32_t rk) {
    double v;
    if (rk & 0x02) {
        // The arithmetic shift keeps the sign of the 30-bit integer. Example: 0x0B has bits 1 and
        // 0 set, and 11 >> 2 = 2 divided by 100 gives 0.02.
        v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        // The upper 30 bits become the top of the 64-bit pattern, and the low 34 bits of the
        // double are zero.
        const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 0x01) ? v / 100 : v;
}

const char* errorText(uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        // An unknown code gives an empty text, which put() then drops, so the cell reads as empty.
        default:
            return "";
    }
}

// Cells are gathered here until the sheet ends, because the table's size is only known then.
struct SparseCell {
    int row;
    int col;
    std::string text;
};

// read() runs globals(), which fills the date mode, formats, XF list, shared strings and the first
// worksheet's offset. Then sheet() turns that worksheet's records into cells through put().
// limits_ is a reference, so the ReadLimits must outlive the reader.
class BiffReader {
  public:
    BiffReader(const uint8_t* data, size_t size, const ReadLimits& limits)
        : data_(data), size_(size), limits_(limits) {}

    bool read(Table& out, std::string& why);

  private:
    bool globals(size_t& sheetAt, std::string& why);
    bool sharedStrings(Pieces& p, std::string& why);
    bool sheet(size_t at, std::string& why);
    bool put(int row, int col, std::string text, std::string& why);
    std::string numberShown(double v, uint16_t xf) const;

    const uint8_t* data_;
    size_t size_;
    const ReadLimits& limits_;
    bool date1904_ = false;
    std::unordered_map<int, std::string> formats_;
    std::vector<uint16_t> xfFormats_;
    std::vector<std::string> sst_;
    std::vector<SparseCell> cells_;
    int maxRow_ = -1;
    int maxCol_ = -1;
    int dimCols_ = 0;
    uint64_t textBytes_ = 0;
};

// The XF index picks a format id, which is looked up among the file's own formats first and the
// built-in ids second. An XF index beyond the list reads as a plain number, and non-finite values
// are printed without date handling.
std::string BiffReader::numberShown(double v, uint16_t xf) const {
    if (!std::isfinite(v)) {
        return numberText(v);
    }
    DateKind k;
    if (xf < xfFormats_.size()) {
        const int id = xfFormats_[xf];
        const auto it = formats_.find(id);
        k = it != formats_.end() ? customDateKind(it->second) : builtinDateKind(id);
    }
    if (date1904_ && (k.date || k.time)) {
        v += 1462;  // day 0 of the 1904 system is 1904-01-01
    }
    if (k.date) {
        return serialDateText(v, k.time);
    }
    if (k.time) {
        // A time alone uses only the day's fraction. substr(11) drops the ten-character date and
        // its space, leaving the time of day.
        return serialDateText(v - std::floor(v), true).substr(11);
    }
    return numberText(v);
}

// Columns from 256 on are refused as damage. An empty text is accepted but not stored, since an
// absent cell reads the same. The limits are checked against the size the table would reach before
// maxRow_ and maxCol_ are changed.
bool BiffReader::put(int row, int col, std::string text, std::string& why) {
    if (col >= kBiffMaxCols) {
        why = "the file is damaged (a cell beyond column 256)";
        return false;
    }
    if (text.empty()) {
        return true;
    }
    const int maxRow = std::max(maxRow_, row);
    const int maxCol = std::max(maxCol_, col);
    textBytes_ += text.size();
    // The product is taken in 64 bits so that it cannot overflow. Example: a cell at row 100000,
    // column 256 makes 25,600,000 cells, above the default 20,000,000, so it is refused.
    if (maxRow + 1 > limits_.maxRows || maxCol + 1 > limits_.maxCols ||
        (maxRow + 1) * static_cast<int64_t>(maxCol + 1) > limits_.maxCells ||
        textBytes_ > kMaxTableBytes) {
        why = std::string(kTooLarge) + "the worksheet is larger than allowed (row " +
              std::to_string(row + 1) + ", column " + std::to_string(col + 1) + ")";
        return false;
    }
    maxRow_ = maxRow;
    maxCol_ = maxCol;
    cells_.push_back({row, col, std::move(text)});
    return true;
}

bool BiffReader::sharedStrings(Pieces& p, std::string& why) {
    uint32_t total = 0, unique = 0;
    // The first count is not used; only the second sets how many strings are read. Strings are
    // stored in file order, and a LABELSST cell's index is a position in that list.
    if (!p.u32(total) || !p.u32(unique)) {
        why = "the file is damaged (its shared string table is cut short)";
        return false;
    }
    // Each string takes at least three bytes.
    sst_.reserve(std::min<size_t>(unique, size_ / 3));
    for (uint32_t k = 0; k < unique; ++k) {
        if (p.atEnd()) {
            break;  // fewer strings than announced: a cell naming a missing one is refused
        }
        std::string s;
        if (!unicodeString(p, true, s)) {
            why = "the file is damaged (string " + std::to_string(k + 1) +
                  " of its shared string table is cut short)";
            return false;
        }
        sst_.push_back(std::move(s));
    }
    return true;
}

// Walks from the stream's start. The first record must be a BIFF8 globals BOF, and walking stops
// at its EOF. `sheetAt` receives the offset, within this same stream, of the worksheet's BOF.
// Running out of records before that EOF counts as a cut-short file.
bool BiffReader::globals(size_t& sheetAt, std::string& why) {
    Records records(data_, size_, 0);
    Record r;
    if (!records.next(r) || r.type != rtBof || r.size < 4) {
        why = "not an .xls workbook (its workbook stream does not begin as one)";
        return false;
    }
    if (rd16(r.body) == kBiff5) {
        why = "an Excel 5.0/95 workbook, which is not read; save it as Excel 97-2003 or .xlsx";
        return false;
    }
    if (rd16(r.body) != kBiff8 || rd16(r.body + 2) != kGlobalsType) {
        why = "not an Excel 97-2003 workbook (unknown version)";
        return false;
    }
    bool sheetFound = false;
    while (records.next(r)) {
        switch (r.type) {
            case rtEof:
                if (!sheetFound) {
                    why = "the workbook has no worksheet";
                    return false;
                }
                return true;
            // Encrypted contents are not decrypted, so reading stops here with its own message.
            case rtFilePass:
                why = "the workbook is password protected";
                return false;
            case rtDateMode:
                date1904_ = r.size >= 2 && rd16(r.body) == 1;
                break;
            // The format code after the 2-byte id is read from this record alone, without CONTINUE
            // records. An unreadable code is skipped, so its id falls back to the built-in lookup.
            case rtFormat:
                if (r.size >= 2) {
                    const int id = rd16(r.body);
                    Record rest{r.type, r.body + 2, static_cast<uint16_t>(r.size - 2)};
                    Pieces p(rest, nullptr);
                    std::string code;
                    if (unicodeString(p, false, code)) {
                        formats_[id] = std::move(code);
                    }
                }
                break;
            // XF records are numbered by their order, which is what a cell's XF index refers to;
            // the format id is at offset 2.
            case rtXf:
                if (r.size >= 4) {
                    xfFormats_.push_back(rd16(r.body + 2));
                }
                break;
            case rtBoundSheet:
                // The first worksheet (kind 0; charts and macro sheets are passed over).
                if (!sheetFound && r.size >= 6 && r.body[5] == 0) {
                    sheetAt = rd32(r.body);
                    sheetFound = true;
                }
                break;
            case rtSst: {
                // The CONTINUE records are taken from `records` here, so the loop goes on after
                // the whole table.
                Pieces p(r, &records);
                if (!sharedStrings(p, why)) {
                    return false;
                }
                break;
            }
            default:
                break;
        }
    }
    why = "the file is cut short (its workbook stream ends early)";
    return false;
}

// Nested BOF and EOF pairs are counted in `depth`, so records of an embedded substream never
// become cells. Only the EOF at depth 0 ends the sheet.
bool BiffReader::sheet(size_t at, std::string& why) {
    if (at >= size_) {
        why = "the file is damaged (its first worksheet lies outside the workbook stream)";
        return false;
    }
    Records records(data_, size_, at);
    Record r;
    if (!records.next(r) || r.type != rtBof || r.size < 4 || rd16(r.body + 2) != kWorksheetType) {
        why = "the file is damaged (its first worksheet does not begin as one)";
        return false;
    }
    int depth = 0;        // inside a chart or other substream embedded in the sheet
    int formulaRow = -1;  // a formula whose text comes in the STRING record after it
    int formulaCol = -1;
    while (records.next(r)) {
        if (r.type == rtBof) {
            ++depth;
            continue;
        }
        if (r.type == rtEof) {
            if (depth-- == 0) {
                return true;
            }
            continue;
        }
        if (depth > 0) {
            continue;
        }
        const uint8_t* b = r.body;
        // Cell records share the layout row, column, XF in their first six bytes. Short records
        // read zero here, but each case below checks its own minimum size before using any field.
        const int row = r.size >= 2 ? rd16(b) : 0;
        const int col = r.size >= 4 ? rd16(b + 2) : 0;
        const uint16_t xf = r.size >= 6 ? rd16(b + 4) : 0;
        bool ok = true;
        switch (r.type) {
            case rtDimensions:
                if (r.size >= 14) {
                    // The column count this record gives, capped at 256, later widens the table,
                    // so trailing empty columns are kept.
                    dimCols_ = std::min<int>(rd16(b + 10), kBiffMaxCols);
                }
                break;
            case rtLabelSst:
                if (r.size >= 10) {
                    const uint32_t k = rd32(b + 6);
                    // An index past the strings read is refused, including strings lost because
                    // the table held fewer than it announced.
                    if (k >= sst_.size()) {
                        why = "the file is damaged (a cell names string " + std::to_string(k + 1) +
                              " of " + std::to_string(sst_.size()) + ")";
                        return false;
                    }
                    ok = put(row, col, sst_[k], why);
                }
                break;
            case rtLabel:
            case rtRString:
                if (r.size >= 6) {
                    // The text after the 6-byte cell header is read from this record alone, so any
                    // runs that follow the string in an RSTRING record are ignored.
                    Record rest{r.type, b + 6, static_cast<uint16_t>(r.size - 6)};
                    Pieces p(rest, nullptr);
                    std::string text;
                    if (!unicodeString(p, false, text)) {
                        why = "the file is damaged (a text cell is cut short)";
                        return false;
                    }
                    ok = put(row, col, std::move(text), why);
                }
                break;
            case rtNumber:
                if (r.size >= 14) {
                    ok = put(row, col, numberShown(rdDouble(b + 6), xf), why);
                }
                break;
            case rtRk:
                if (r.size >= 10) {
                    ok = put(row, col, numberShown(rkValue(rd32(b + 6)), xf), why);
                }
                break;
            case rtMulRk:
                // Each entry is 6 bytes (XF, then RK), after a 4-byte row and column, and the loop
                // needs 2 more bytes after the entry. Example: a size of 18 fits entries 0 (4+6+2
                // = 12) and 1 (18), filling columns col and col+1.
                for (size_t i = 0; r.size >= 6 && 4 + 6 * (i + 1) + 2 <= r.size && ok; ++i) {
                    const uint8_t* e = b + 4 + 6 * i;
                    ok = put(row, col + static_cast<int>(i),
                             numberShown(rkValue(rd32(e + 2)), rd16(e)), why);
                }
                break;
            case rtFormula:
                if (r.size >= 20) {
                    // Result bytes 12–13 other than 0xFFFF mean bytes 6–13 hold a double.
                    // Otherwise byte 6 says: 0 for a text in the next STRING record, 1 for a
                    // boolean in byte 8, 2 for an error code in byte 8; any other value adds no
                    // cell.
                    if (rd16(b + 12) != 0xFFFF) {
                        ok = put(row, col, numberShown(rdDouble(b + 6), xf), why);
                    } else if (b[6] == 0) {
                        formulaRow = row;
                        formulaCol = col;
                        // `continue` skips the reset at the loop's end, so the formula's position
                        // waits for its STRING record.
                        continue;
                    } else if (b[6] == 1) {
                        ok = put(row, col, b[8] ? "TRUE" : "FALSE", why);
                    } else if (b[6] == 2) {
                        ok = put(row, col, errorText(b[8]), why);
                    }
                }
                break;
            case rtString:
                // A STRING record counts only while a formula is waiting. Its CONTINUE records are
                // taken from `records`, so long texts are read whole.
                if (formulaRow >= 0) {
                    Pieces p(r, &records);
                    std::string text;
                    if (!unicodeString(p, false, text)) {
                        why = "the file is damaged (a formula's text is cut short)";
                        return false;
                    }
                    ok = put(formulaRow, formulaCol, std::move(text), why);
                }
                break;
            case rtBoolErr:
                if (r.size >= 8) {
                    // Byte 7 says whether byte 6 holds an error code or a boolean.
                    ok = put(row, col, b[7] ? errorText(b[6]) : (b[6] ? "TRUE" : "FALSE"), why);
                }
                break;
            default:
                continue;  // records between a formula and its text keep the formula waiting
        }
        if (!ok) {
            return false;
        }
        // Any cell record clears the waiting formula, so a STRING record that comes after another
        // cell is ignored.
        formulaRow = -1;
    }
    why = "the file is cut short (its first worksheet ends early)";
    return false;
}

// The table is as tall as the last row with text, so trailing empty rows never appear. It is as
// wide as the wider of the last used column and the DIMENSIONS count (within maxCols). Example:
// texts at (0,0) and (2,1) with a DIMENSIONS count of 5 give 3 rows of 5 columns. `out` is set
// only on success.
bool BiffReader::read(Table& out, std::string& why) {
    size_t sheetAt = 0;
    if (!globals(sheetAt, why) || !sheet(sheetAt, why)) {
        return false;
    }
    Table t;
    if (maxRow_ >= 0) {
        const int cols = std::max(maxCol_ + 1, std::min(dimCols_, limits_.maxCols));
        // Checked again here because the DIMENSIONS count can widen the table beyond what put()
        // measured.
        if ((maxRow_ + 1) * static_cast<int64_t>(cols) > limits_.maxCells) {
            why = std::string(kTooLarge) + "the first worksheet has " +
                  std::to_string(maxRow_ + 1) + " rows, " + std::to_string(cols) + " columns";
            return false;
        }
        t.rows.assign(maxRow_ + 1, std::vector<std::string>(cols));
        for (SparseCell& c : cells_) {
            t.rows[c.row][c.col] = std::move(c.text);
        }
    }
    out = std::move(t);
    return true;
}

}  // namespace

// A fresh reader is used on each call, so no state from an earlier stream carries over.
bool readBiffWorkbook(const uint8_t* data, size_t size, Table& out, std::string* error,
                      const ReadLimits& limits) {
    BiffReader reader(data, size, limits);
    std::string why;
    if (!reader.read(out, why)) {
        return fail(error, why);
    }
    return true;
}

bool readXlsBytes(const uint8_t* data, size_t size, Table& out, std::string* error,
                  const ReadLimits& limits) {
    Compound file(data, size);
    std::string why;
    if (!file.open(why)) {
        return fail(error, why);
    }
    std::vector<uint8_t> stream;
    if (!file.stream("Workbook", stream, why)) {
        // A message here means the file was damaged while the stream was being looked for, as
        // opposed to a stream that is simply absent.
        if (!why.empty()) {
            return fail(error, why);
        }
        std::vector<uint8_t> old;
        // With no "Workbook" stream, a "Book" stream marks an older workbook, which gets its own
        // message instead of a generic refusal.
        if (file.stream("Book", old, why)) {
            return fail(error,
                        "an Excel 5.0/95 workbook, which is not read; save it as Excel "
                        "97-2003 or .xlsx");
        }
        return fail(error, "not an .xls workbook (no workbook stream in the file)");
    }
    return readBiffWorkbook(stream.data(), stream.size(), out, error, limits);
}

bool readXls(const std::string& path, Table& out, std::string* error, const ReadLimits& limits) {
    // Opening at the end lets tellg give the file's size. The whole file is read into memory
    // before the compound file is parsed.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return fail(error, "cannot open " + path);
    }
    const std::streamoff length = in.tellg();
    std::vector<uint8_t> bytes(length > 0 ? static_cast<size_t>(length) : 0);
    in.seekg(0);
    if (length < 0 || !in.read(reinterpret_cast<char*>(bytes.data()), length)) {
        return fail(error, "cannot read " + path);
    }
    return readXlsBytes(bytes.data(), bytes.size(), out, error, limits);
}

}  // namespace kest::workbook
