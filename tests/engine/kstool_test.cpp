// kstool dump on files written by the engine: the header, the roots, the tables with their
// fields and row counts, and the rows; a damaged file is reported, not crashed on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine286/schema.h"
#include "store_fixture.h"

namespace {

// Four scalar kinds in one row; the dump expected below places scanner at stored offset 12 and
// height at 32, for a fixed size of 40.
class Setting {
  public:
    const char* scanner;
    int32_t size;
    bool used;
    double height;
    KEST_DESCRIBE(Setting, KEST_FIELD(scanner), KEST_FIELD(size), KEST_FIELD(used),
                  KEST_FIELD(height));
};

// One string and two arrays, used to check how the dump prints array elements and the element
// field.
class Tagged {
  public:
    const char* name;
    dbArray<int32_t> codes;
    dbArray<const char*> tags;
    KEST_DESCRIBE(Tagged, KEST_FIELD(name), KEST_FIELD(codes), KEST_FIELD(tags));
};

}  // namespace

// Registration puts each descriptor on the registered chain, which the layout tests walk.
KEST_REGISTER(Setting);
KEST_REGISTER(Tagged);

namespace {

// status holds the tool's exit code, or -1 when the tool did not exit normally, as after being
// killed by a signal.
struct ToolResult {
    int status;
    std::string out;
};

ToolResult runKstool(const std::string& args) {
    // Appending 2>&1 sends the tool's error messages into out as well, so damage messages can be
    // searched there; the arguments pass through the shell, so a caller may add its own
    // redirection.
    std::string cmd = std::string(KSTOOL_PATH) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ToolResult r{-1, ""};
    char buf[4096];
    size_t n;
    // Reads the pipe in 4096-byte chunks until end of file, so output of any length is kept.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        r.out.append(buf, n);
    }
    int status = pclose(p);
    // pclose returns a wait status rather than the exit code; decoding it here lets callers
    // compare with 0, 1 and 2 directly.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A store with one table of two rows, committed by switching the root.
void writeStore(StoreFixture& s) {
    dbTableDescriptor& t = Setting::dbDescriptor;
    oid_t table = s.db.appendRow(dbMetaTableId, t.tableRowSize());
    t.writeTableRecord(s.db.tableRowForUpdate(table));
    // The second row has a null scanner, which the dump shows as "" because a null string is
    // stored as an empty one.
    Setting rows[] = {{"Canon \"LiDE\"", 800, true, 29.7}, {nullptr, -1, false, 0.5}};
    for (Setting& r : rows) {
        oid_t id = s.db.appendRow(table, t.recordSize(&r));
        t.packRecord(s.db.objectAt(id), &r);
    }
    // Rows reach the file before the header names the new root, so the root never points at
    // unwritten rows; the second flush writes the switched header. Switching from 0 gives
    // currentRoot 1, as the dump expects.
    s.db.file.flush();
    s.db.header()->currentRoot = 1 - s.db.header()->currentRoot;
    s.db.file.flush();
}

TEST(Kstool, DumpShowsHeaderTablesAndRows) {
    StoreFixture s;
    writeStore(s);
    ToolResult r = runKstool("dump " + s.path);
    EXPECT_EQ(r.status, 0) << r.out;
    // Id 8194 is the first id after the reserved ones, so the table row gets it and its two rows
    // get 8195 and 8196. The stored 29.7 is printed in its 17-digit form, 29.699999999999999.
    const char* expected[] = {
        "  fileSize     1048576 (file has 1048576 bytes)\n",
        "  currentRoot  1\n",
        "  version      2.86\n",
        "root 1 (committed)\n",
        "  indexOffset 4096 indexCapacity 65536 shadowOffset 266240 shadowCapacity 65536\n",
        "table Metatable (id 1): fixedSize 48, nColumns 5, rows 1, firstRow 8194, lastRow 8194\n",
        "  field fields[].hashTable: reference offset 36 size 4\n",
        "table Setting (id 8194): fixedSize 40, nColumns 4, rows 2, firstRow 8195, lastRow 8196\n",
        "  field scanner: string offset 12 size 8\n",
        "  field height: real8 offset 32 size 8\n",
        "  row 8195: scanner=\"Canon \\\"LiDE\\\"\" size=800 used=1 height=29.699999999999999\n",
        "  row 8196: scanner=\"\" size=-1 used=0 height=0.5\n",
    };
    // Each line is looked up on its own, so neither their order nor any other output is checked.
    for (const char* line : expected) {
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r.out;
    }
}

TEST(Kstool, DumpShowsArrayElements) {
    StoreFixture s;
    dbTableDescriptor& t = Tagged::dbDescriptor;
    oid_t table = s.db.appendRow(dbMetaTableId, t.tableRowSize());
    t.writeTableRecord(s.db.tableRowForUpdate(table));
    Tagged row;
    row.name = "box";
    row.codes.append(3);
    row.codes.append(-4);
    row.tags.append("red");
    row.tags.append("blue");
    oid_t id = s.db.appendRow(table, t.recordSize(&row));
    t.packRecord(s.db.objectAt(id), &row);
    // No flush: kstool reads the file through the same shared mapping, as the randomized test
    // notes.
    s.db.header()->currentRoot = 1 - s.db.header()->currentRoot;
    ToolResult r = runKstool("dump " + s.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" name=\"box\" codes=[3, -4] tags=[\"red\", \"blue\"]\n"),
              std::string::npos)
        << r.out;
    // Element offsets are relative to the element, hence offset 0 for the string inside tags[].
    EXPECT_NE(r.out.find("  field tags[]: string offset 0 size 8\n"), std::string::npos);
}

TEST(Kstool, DamagedFilesAreReported) {
    StoreFixture s;
    writeStore(s);
    // Offset 4 is currentRoot, where 2 names neither root; offset 40 is root 1's indexOffset, the
    // committed root after writeStore, moved far past the file's end.
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        const char* message;
    } cases[] = {
        {"root", 4, 2, "<invalid currentRoot>"},
        {"index", 40, 0xFFFFFF00u, "<committed index outside the file>"},
    };
    // Each case restores the saved word afterwards, so the next case starts from an undamaged
    // file.
    for (const Case& c : cases) {
        uint32_t saved;
        memcpy(&saved, s.db.base + c.offset, 4);
        memcpy(s.db.base + c.offset, &c.value, 4);
        s.db.file.flush();
        ToolResult r = runKstool("dump " + s.path);
        // Exit status 1 means a damaged file was reported; 2 is used for a file that cannot be
        // opened or an unknown command.
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        memcpy(s.db.base + c.offset, &saved, 4);
    }
    // A row id pointing at a free entry.
    dbTable* t = reinterpret_cast<dbTable*>(s.db.objectAt(8194));
    // 9999 lies beyond the used ids. This damage is not restored; the checks after it run the tool
    // on a missing file or with an unknown command.
    t->firstRow = 9999;
    s.db.file.flush();
    ToolResult r = runKstool("dump " + s.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("<object id out of range>"), std::string::npos) << r.out;
    EXPECT_EQ(runKstool("dump /nonexistent/file").status, 2);
    EXPECT_EQ(runKstool("frobnicate").status, 2);
}

TEST(Kstool, DumpOfRandomlyDamagedFilesNeverCrashes) {
    StoreFixture s;
    writeStore(s);
    std::mt19937 rng(5);
    // The undamaged bytes are copied once and restored at the start of every run, so bit flips
    // never accumulate across runs.
    std::vector<byte> pristine(s.db.base, s.db.base + s.db.file.getSize());
    // Damage where the structures are: header, the index entries in use, and the rows.
    const offs_t regions[][2] = {{0, 72}, {4096, 32}, {266240, 32}, {536576, 2048}};
    // The fixed seed makes the 20 runs and their 4 single-bit flips each repeatable, so a failing
    // run can be reproduced from its number.
    for (int run = 0; run < 20; run++) {
        memcpy(s.db.base, pristine.data(), pristine.size());
        for (int k = 0; k < 4; k++) {
            const offs_t* r = regions[rng() % 4];
            s.db.base[r[0] + rng() % r[1]] ^= byte(1 << (rng() % 8));
        }
        // The shared mapping is what another process reads from the file: no flush needed.
        ToolResult res = runKstool("dump " + s.path + " >/dev/null");
        // A crash decodes to -1 and any other status lies outside 0 and 1, so both fail the check.
        ASSERT_TRUE(res.status == 0 || res.status == 1) << "run " << run << ": " << res.out;
    }
}

}  // namespace
