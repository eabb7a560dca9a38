// The object store: the geometry of a new file (on the file's bytes), the allocator, copy on
// write, ids, growth of the file, row chains and the error handler's codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "engine286/schema.h"
#include "store_fixture.h"

namespace {

std::vector<byte> readFile(const std::string& path) {
    // Reads the bytes from disk rather than through the mapping, so the checks see what actually
    // reached the file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<byte>(std::istreambuf_iterator<char>(in), {});
}

uint32_t word(const std::vector<byte>& f, size_t offset) {
    // A native-order 32-bit word at any byte offset; memcpy avoids any alignment demand.
    uint32_t v;
    memcpy(&v, f.data() + offset, 4);
    return v;
}

// Bit of `offset` in the first two bitmap pages (at 528384 and 532480).
bool bitSet(const std::vector<byte>& f, uint64_t offset) {
    // Each 4096-byte bitmap page has 32768 bits, one per 16-byte quantum, so a page covers 524288
    // bytes. For offset 536576: q is 33536, page 1, byte 96, bit 0. Offsets of 1048576 and above
    // are not handled.
    offs_t bitmapPage = offset < 524288 ? 528384 : 532480;
    size_t q = offset / 16;
    return f[bitmapPage + (q % 32768) / 8] & (1 << (q % 8));
}

TEST(ObjectStore, ClientStoreGeometryOnDisk) {
    StoreFixture s;  // initial size 1048576, index 65536 entries, as the client's store
    std::vector<byte> f = readFile(s.path);
    ASSERT_EQ(f.size(), 1048576u);
    EXPECT_EQ(word(f, 0), 1048576u);  // fileSize
    EXPECT_EQ(word(f, 4), 0u);        // currentRoot
    EXPECT_EQ(word(f, 8), 1u);        // dirty
    EXPECT_EQ(word(f, 12), 1u);       // initialized
    // Root 0's index takes 4 * 65536 bytes from 4096 and ends at 266240, where its shadow starts;
    // root 1 uses the same two arrays swapped.
    EXPECT_EQ(word(f, 16), 4096u);    // root 0 indexOffset
    EXPECT_EQ(word(f, 20), 266240u);  // root 0 shadowOffset = root 1 indexOffset
    EXPECT_EQ(word(f, 24), 65536u);   // indexCapacity
    EXPECT_EQ(word(f, 28), 65536u);   // shadowCapacity
    EXPECT_EQ(word(f, 32), 8194u);    // usedIds
    EXPECT_EQ(word(f, 36), 0u);       // freeIdHead
    EXPECT_EQ(word(f, 40), 266240u);  // root 1 indexOffset: the arrays span 4096..528383
    EXPECT_EQ(word(f, 44), 4096u);
    // Root 1's index ends at 266240 + 4 * 65536 = 528384, where the first bitmap page begins.
    EXPECT_EQ(word(f, 40) + 4 * word(f, 48), 528384u);
    EXPECT_EQ(word(f, 64), 2u);
    EXPECT_EQ(word(f, 68), 86u);
    for (offs_t root : {4096u, 266240u}) {
        // Free entries hold 0x80000000, the free-handle flag; page objects hold their offset with
        // the low bit set, the same value the geometry test builds with dbPageObject.
        EXPECT_EQ(word(f, root + 0), 0x80000000u);   // id 0
        EXPECT_EQ(word(f, root + 4), 536576u);       // "Metatable" row, id 1
        EXPECT_EQ(word(f, root + 8), 528384u | 1);   // bitmap page 0
        EXPECT_EQ(word(f, root + 12), 532480u | 1);  // bitmap page 1
        EXPECT_EQ(word(f, root + 16), 0x80000000u);  // bitmap page 2 absent
        // Id 8193, the last of the 8194 used ids, has no page yet.
        EXPECT_EQ(word(f, root + 4 * 8193), 0x80000000u);
    }
    // Every quantum up to 536576 is taken, then the "Metatable" row, then free space.
    for (uint64_t off : {0ull, 4096ull, 528368ull, 528384ull, 536560ull}) {
        EXPECT_TRUE(bitSet(f, off)) << off;
    }
    size_t metaSize = dbMetaTableRowSize();
    // The row's first word holds its size, and its quanta are marked up to its last byte.
    EXPECT_EQ(word(f, 536576), metaSize);
    EXPECT_TRUE(bitSet(f, 536576 + metaSize - 1));
    // The first quantum after the row's size, rounded up to 16, is free.
    EXPECT_FALSE(bitSet(f, (536576 + metaSize + 15) / 16 * 16));
    EXPECT_FALSE(bitSet(f, 600000));
}

TEST(ObjectStore, ShortFilesAreFormattedOrRefused) {
    StoreFixture s;
    std::string shortFile = s.dir + "/short.kst";
    {
        std::ofstream out(shortFile, std::ios::binary);
        out << "stray";
    }
    // A writable database opens the 5-byte stray file, and formatFile grows it to the 1048576
    // bytes given to openDataFile and sets initialized.
    dbDatabase db(dbDatabase::dbAllAccess, 0, 4194304, 65536);
    db.setObjectName(shortFile.c_str());
    db.dataFileName = new char[shortFile.size() + 1];
    memcpy(db.dataFileName, shortFile.c_str(), shortFile.size() + 1);
    ASSERT_EQ(db.openDataFile(false, 1048576), 0);
    db.formatFile();
    EXPECT_EQ(db.header()->fileSize, 1048576u);
    EXPECT_EQ(db.file.getSize(), 1048576u);
    EXPECT_EQ(db.header()->initialized, 1u);
    db.file.close();

    std::string emptyFile = s.dir + "/empty.kst";
    { std::ofstream out(emptyFile, std::ios::binary); }
    // A read-only opener refuses an empty file instead of formatting it; a nonzero return means
    // failure.
    dbDatabase reader(dbDatabase::dbReadOnly);
    reader.setObjectName(emptyFile.c_str());
    reader.dataFileName = new char[emptyFile.size() + 1];
    memcpy(reader.dataFileName, emptyFile.c_str(), emptyFile.size() + 1);
    EXPECT_NE(reader.openDataFile(true, 0), 0);
}

TEST(ObjectStore, NewFileGeometryFollowsTheParameters) {
    // Traces: 0 and 0 give 8194 entries rounded up to 9 * 1024 = 9216; 100000 bytes round up to
    // 524288; 200000 entries round to 196 * 1024 = 200704, and 16 bytes each, 3211264, round up to
    // 7 * 524288 = 3670016.
    struct Case {
        size_t initialSize, indexSize;
        uint32_t capacity, fileSize, bitmapPages;
    } cases[] = {
        {1048576, 65536, 65536, 1048576, 2},
        {0, 0, 9216, 1048576, 1},         // at least 8194 entries, a multiple of 1024
        {100000, 8194, 9216, 524288, 1},  // a multiple of 524288
        {0, 200000, 200704, 3670016, 4},  // at least 16 bytes per index entry
    };
    for (const Case& c : cases) {
        StoreFixture s(c.initialSize, c.indexSize);
        dbHeader* h = s.db.header();
        EXPECT_EQ(h->root[0].indexCapacity, c.capacity);
        EXPECT_EQ(h->fileSize, c.fileSize);
        EXPECT_EQ(s.db.file.getSize(), c.fileSize);
        // Bitmap pages start right after both index arrays of 4 bytes per entry, at 4096 + 8 *
        // capacity; for 65536 entries that is 528384.
        const offs_t p = offs_t(4096 + 8 * c.capacity);
        for (uint32_t i = 0; i < c.bitmapPages; i++) {
            EXPECT_EQ(s.db.currentIndex[dbBitmapId + i], (p + 4096 * i) | dbPageObject);
        }
        EXPECT_EQ(s.db.currentIndex[dbBitmapId + c.bitmapPages], dbFreeHandleFlag);
        const offs_t firstFree = p + 4096 * c.bitmapPages;
        // The last quantum before the first free byte is taken, and the "Metatable" row begins
        // exactly at that byte.
        EXPECT_TRUE(s.quantumUsed(firstFree - 16));
        EXPECT_EQ(s.db.currentIndex[dbMetaTableId], firstFree);  // "Metatable" comes first
    }
}

TEST(ObjectStore, SmallAndPageAllocations) {
    StoreFixture s;
    // 100 bytes round up to 7 quanta of 16, 112 bytes, so the quantum at a + 112 stays free.
    offs_t a = s.db.allocSpace(100);
    EXPECT_EQ(a % 16, 0u);
    for (int i = 0; i < 7; i++) {
        EXPECT_TRUE(s.quantumUsed(a + 16 * i));
    }
    EXPECT_FALSE(s.quantumUsed(a + 112));  // 100 bytes take 7 quanta
    // Requests of whole pages come back page-aligned, and the two page blocks do not overlap.
    offs_t p = s.db.allocSpace(4096);
    EXPECT_EQ(p % 4096, 0u);
    offs_t p2 = s.db.allocSpace(8192);
    EXPECT_EQ(p2 % 4096, 0u);
    EXPECT_TRUE(p2 >= p + 4096 || p2 + 8192 <= p);
}

TEST(ObjectStore, FreedBlockBehindSmallCursorIsReused) {
    StoreFixture s;
    // Freeing a block behind the allocator's current position makes it the answer to the next
    // request of the same size.
    offs_t a = s.db.allocSpace(100);
    offs_t b = s.db.allocSpace(100);
    EXPECT_GT(b, a);
    s.db.freeSpace(a, 100);
    EXPECT_FALSE(s.quantumUsed(a));
    EXPECT_EQ(s.db.allocSpace(100), a);
}

TEST(ObjectStore, RandomAllocationsNeverOverlap) {
    StoreFixture s(1048576, 8194, 1048576);
    std::mt19937 rng(7);
    // live models the allocator as offset to size rounded up to 16, ordered so the neighbours of
    // each new block can be checked.
    std::map<offs_t, size_t> live;
    for (int step = 0; step < 3000; step++) {
        // About two steps in three allocate, and always when nothing is live; one allocation in
        // four asks for 1 to 4 whole pages, the rest for 1 to 3000 bytes.
        if (live.empty() || rng() % 3 != 0) {
            size_t size = rng() % 4 == 0 ? 4096 * (1 + rng() % 4) : 1 + rng() % 3000;
            offs_t pos = s.db.allocSpace(size);
            size_t rounded = (size + 15) / 16 * 16;
            auto next = live.lower_bound(pos);
            if (next != live.end()) {
                ASSERT_LE(pos + rounded, next->first) << "overlaps the next block";
            }
            if (next != live.begin()) {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + prev->second, pos) << "overlaps the previous block";
            }
            // Page-multiple sizes must come back page-aligned.
            if (size % 4096 == 0) {
                ASSERT_EQ(pos % 4096, 0u);
            }
            ASSERT_LE(pos + rounded, s.db.header()->fileSize);
            live[pos] = rounded;
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            s.db.freeSpace(it->first, it->second);
            live.erase(it);
        }
    }
    // Every surviving block still has its first and last quanta marked after all the frees.
    for (auto& [pos, size] : live) {
        ASSERT_TRUE(s.quantumUsed(pos) && s.quantumUsed(pos + size - 16));
    }
}

TEST(ObjectStore, GrowthAddsBitmapPagesAndAtLeastDoublesTheFile) {
    StoreFixture s;
    const size_t oldSize = s.db.header()->fileSize;
    ASSERT_EQ(s.db.currentIndex[dbBitmapId + 2], dbFreeHandleFlag);
    const size_t size = 3 * 1048576;  // larger than every free run
    offs_t pos = s.db.allocSpace(size);
    // Growth at least doubles the size in the header, and the file on disk follows it.
    EXPECT_GE(s.db.header()->fileSize, 2 * oldSize);
    EXPECT_EQ(s.db.file.getSize(), s.db.header()->fileSize);
    EXPECT_LE(pos + size, s.db.header()->fileSize);
    // ceil(4194304 / 516096) = 9 new bitmap pages, the first just after the object's part in
    // the new area.
    for (oid_t id = dbBitmapId + 2; id < dbBitmapId + 11; id++) {
        // Each new bitmap page id holds a page-object entry, and the id after them stays free.
        ASSERT_NE(s.db.currentIndex[id] & dbFreeHandleFlag, dbFreeHandleFlag) << id;
        EXPECT_EQ(s.db.currentIndex[id] & dbFlagsMask, dbPageObject);
    }
    EXPECT_EQ(s.db.currentIndex[dbBitmapId + 11], dbFreeHandleFlag);
    // Masking off the flag bits gives the first new bitmap page's offset, which follows the
    // object's end rounded up to 4096.
    offs_t firstNew = s.db.currentIndex[dbBitmapId + 2] & ~dbFlagsMask;
    EXPECT_EQ(firstNew, (pos + size + 4095) / 4096 * 4096);
    EXPECT_TRUE(s.quantumUsed(pos));
    EXPECT_TRUE(s.quantumUsed(pos + size - 16));
    // The bitmap pages mark their own space as taken.
    EXPECT_TRUE(s.quantumUsed(firstNew));
    // The space is usable.
    memset(s.db.base + pos, 0xAB, size);
    offs_t after = s.db.allocSpace(100);
    // A later small allocation must fall outside the large block.
    EXPECT_TRUE(after + 112 <= pos || after >= pos + size);
}

TEST(ObjectStore, CopyOnWriteOfACommittedRow) {
    StoreFixture s;
    // In a new store both roots and the working index point at the same "Metatable" row, so it
    // starts out shared.
    byte* committed = s.db.objectAt(dbMetaTableId);
    ASSERT_TRUE(s.db.isShared(dbMetaTableId));
    // The first update copies the row to new space; a second update returns the same copy, and the
    // row is no longer shared.
    byte* first = s.db.objectForUpdate(dbMetaTableId);
    EXPECT_NE(first, committed);
    EXPECT_EQ(memcmp(first, committed, dbMetaTableRowSize()), 0);
    EXPECT_EQ(s.db.objectForUpdate(dbMetaTableId), first);
    EXPECT_FALSE(s.db.isShared(dbMetaTableId));
    // The committed index still points at the old copy, whose space stays taken.
    uint32_t committedEntry = s.db.indexes[s.db.header()->currentRoot][dbMetaTableId];
    EXPECT_EQ(s.db.base + committedEntry, committed);
    EXPECT_TRUE(s.quantumUsed(committedEntry));
    // The index page of id 1 is marked for the commit.
    EXPECT_TRUE(s.state->dirtyIndexPages[0] & 1);
}

// Everything in the working index becomes the committed state (the root switch aside).
void makeCommitted(StoreFixture& s) {
    // Copies the working index into the current root's array, sets both used-id counts and clears
    // the dirty marks, so later updates treat every object as committed.
    int c = int(s.db.header()->currentRoot);
    memcpy(s.db.indexes[c], s.db.currentIndex, s.db.currentIds * sizeof(uint32_t));
    s.db.committedIds = s.db.currentIds;
    s.db.header()->root[c].usedIds = uint32_t(s.db.currentIds);
    memset(s.state->dirtyIndexPages, 0, sizeof s.state->dirtyIndexPages);
}

// Reads the bit through the committed index's bitmap entry, so it sees the committed bitmap even
// after the working one was copied.
bool committedBit(StoreFixture& s, offs_t offset) {
    int c = int(s.db.header()->currentRoot);
    uint32_t e = s.db.indexes[c][dbBitmapId + offset / dbBitmapPageCoverage];
    size_t q = (offset % dbBitmapPageCoverage) / 16;
    return s.db.base[(e & ~dbFlagsMask) + q / 8] & (1 << (q % 8));
}

TEST(ObjectStore, CopyOnWriteOfBitmapAndIndexPages) {
    StoreFixture s;
    // Reserving 30000 ids puts the next two objects at dbFirstUserId + 30000 and + 30001, far
    // beyond index page 0.
    s.db.newObjectId(30000);
    oid_t kept = s.db.allocateObject(64);
    oid_t changed = s.db.allocateObject(64);
    ASSERT_EQ(changed, dbFirstUserId + 30001);
    makeCommitted(s);
    const int c = int(s.db.header()->currentRoot);
    const oid_t bitmapPage = dbBitmapId + 1;  // covers the objects above 524288
    ASSERT_EQ(s.db.indexes[c][bitmapPage], s.db.currentIndex[bitmapPage]);

    offs_t before = s.db.currentIndex[changed];
    // Updating a committed object allocates new space, which sets a bit in bitmap page 1; that
    // page is committed too, so it is copied first and only the working bitmap marks the new
    // space.
    byte* copy = s.db.objectForUpdate(changed);
    offs_t after = offs_t(copy - s.db.base);
    EXPECT_NE(after, before);
    // The index page of the id (page 37: word 1, bit 5) is marked; the bitmap page was copied
    // and only the copy knows the new object.
    EXPECT_TRUE(s.state->dirtyIndexPages[changed >> 15] & (1u << ((changed >> 10) & 31)));
    EXPECT_NE(s.db.indexes[c][bitmapPage], s.db.currentIndex[bitmapPage]);
    EXPECT_TRUE(s.quantumUsed(after));
    EXPECT_FALSE(committedBit(s, after));
    EXPECT_TRUE(committedBit(s, before));

    // A private object is freed at once; a committed one keeps its space until the commit.
    s.db.dropObject(changed);
    // changed's copy was private, so its space is free at once.
    EXPECT_FALSE(s.quantumUsed(after));
    offs_t keptAt = s.db.currentIndex[kept];
    s.db.dropObject(kept);
    // kept's working handle is freed, but its old space and its committed entry remain for the
    // committed state.
    EXPECT_TRUE(s.db.currentIndex[kept] & dbFreeHandleFlag);
    EXPECT_TRUE(s.quantumUsed(keptAt));
    EXPECT_EQ(s.db.indexes[c][kept], keptAt);
}

// Every object reachable from either index (bitmap pages included), each counted once.
std::map<offs_t, size_t> reachable(StoreFixture& s) {
    // Keyed by offset, so an object entered in both indexes at the same place counts once.
    std::map<offs_t, size_t> objects;
    int c = int(s.db.header()->currentRoot);
    const uint32_t* arrays[2] = {s.db.indexes[c], s.db.currentIndex};
    const size_t counts[2] = {s.db.committedIds, s.db.currentIds};
    for (int a = 0; a < 2; a++) {
        // Scanning starts at dbBitmapId, and entries that are zero or carry the free flag hold no
        // object.
        for (oid_t id = dbBitmapId; id < counts[a]; id++) {
            uint32_t e = arrays[a][id];
            if ((e & dbFreeHandleFlag) || e == 0) {
                continue;
            }
            // Sizes are rounded up to whole 16-byte quanta, as the allocator takes them.
            objects[e & ~dbFlagsMask] = (s.db.objectSize(e) + 15) / 16 * 16;
        }
    }
    return objects;
}

TEST(ObjectStore, CommittedAndWorkingObjectsNeverShareSpace) {
    StoreFixture s(1048576, 8194, 1048576);
    std::mt19937 rng(11);
    std::vector<oid_t> ids;
    for (int i = 0; i < 300; i++) {
        ids.push_back(s.db.allocateObject(16 + rng() % 2000));
    }
    for (int round = 0; round < 4; round++) {
        // Each round starts from a committed state, so updates make copies and drops keep
        // committed space taken.
        makeCommitted(s);
        for (int step = 0; step < 400; step++) {
            int op = int(rng() % 3);
            if (op == 0 || ids.empty()) {
                // One allocation in ten may reach 40015 bytes, which pushes the allocator into
                // page blocks and growth.
                ids.push_back(s.db.allocateObject(16 + rng() % (rng() % 10 == 0 ? 40000 : 2000)));
            } else {
                size_t k = rng() % ids.size();
                if (op == 1) {
                    s.db.objectForUpdate(ids[k]);
                } else {
                    s.db.dropObject(ids[k]);
                    ids.erase(ids.begin() + long(k));
                }
            }
        }
        std::map<offs_t, size_t> objects = reachable(s);
        offs_t end = 0;
        // Objects come sorted by offset, so each must start at or after the previous one's end.
        for (auto& [pos, size] : objects) {
            ASSERT_GE(pos, end) << "two objects share space in round " << round;
            ASSERT_TRUE(s.quantumUsed(pos) && s.quantumUsed(pos + size - 16));
            end = offs_t(pos + size);
        }
        ASSERT_LE(end, s.db.header()->fileSize);
    }
}

TEST(ObjectStore, ReleasedIdsAreHandedOutLastReleasedFirst) {
    StoreFixture s;
    // newObjectId(1000) hands out a run of 1000 ids starting at dbFirstUserId.
    oid_t first = s.db.newObjectId(1000);
    EXPECT_EQ(first, dbFirstUserId);
    // Released ids form a stack: 9001, released last, comes back first, then 9000, then the id
    // after the reserved run.
    s.db.releaseObjectId(9000);
    s.db.releaseObjectId(9001);
    EXPECT_EQ(s.db.newObjectId(), 9001u);
    EXPECT_EQ(s.db.newObjectId(), 9000u);
    EXPECT_EQ(s.db.newObjectId(), dbFirstUserId + 1000);
}

TEST(ObjectStore, MoreIdsThanTheIndexHoldsDoubleItsCapacity) {
    StoreFixture s(1048576, 8194);  // capacity rounded up to 9216
    // The working root is the one that is not current; its capacity of 9216 is what must grow.
    dbRoot& root = s.db.header()->root[1 - s.db.header()->currentRoot];
    ASSERT_EQ(root.indexCapacity, 9216u);
    uint32_t* before = s.db.currentIndex;
    offs_t oldOffset = root.indexOffset;
    uint32_t metaEntry = s.db.currentIndex[dbMetaTableId];
    // Taking 2000 ids from 8194 needs 10194 entries, more than 9216, so the capacity doubles to
    // 18432 and the array moves to new space with its entries kept.
    oid_t id = s.db.newObjectId(2000);
    EXPECT_EQ(id, dbFirstUserId);
    EXPECT_EQ(root.indexCapacity, 18432u);
    EXPECT_NE(root.indexOffset, oldOffset);
    EXPECT_NE(s.db.currentIndex, before);
    EXPECT_EQ(s.db.currentIndex, reinterpret_cast<uint32_t*>(s.db.base + root.indexOffset));
    EXPECT_EQ(s.db.currentIndex[dbMetaTableId], metaEntry);
    EXPECT_EQ(root.usedIds, dbFirstUserId + 2000);
}

TEST(ObjectStore, RowChainsAppendAndUnlink) {
    StoreFixture s;
    // A table row in "Metatable" with no fields.
    oid_t table = s.db.appendRow(dbMetaTableId, sizeof(dbTable) + 8);
    auto* t = s.db.tableRowForUpdate(table);
    // Zeroes the table fields past the dbRecord header, so the new table starts with no rows.
    memset(reinterpret_cast<byte*>(t) + sizeof(dbRecord), 0, sizeof(dbTable) - sizeof(dbRecord));
    // The table row is itself a row of "Metatable", so that table counts it.
    EXPECT_EQ(s.db.tableRow(dbMetaTableId)->nRows, 1u);
    EXPECT_EQ(s.db.tableRow(dbMetaTableId)->firstRow, table);

    oid_t r[3];
    for (auto& id : r) {
        id = s.db.appendRow(table, 40);
    }
    auto rec = [&](oid_t id) { return reinterpret_cast<dbRecord*>(s.db.objectAt(id)); };
    EXPECT_EQ(s.db.tableRow(table)->nRows, 3u);
    EXPECT_EQ(s.db.tableRow(table)->firstRow, r[0]);
    EXPECT_EQ(s.db.tableRow(table)->lastRow, r[2]);
    // Rows are doubly linked through next and prev in append order; 0 ends the chain at either
    // side.
    EXPECT_EQ(rec(r[0])->next, r[1]);
    EXPECT_EQ(rec(r[1])->prev, r[0]);
    EXPECT_EQ(rec(r[2])->next, 0u);
    EXPECT_EQ(rec(r[1])->size, 40u);

    // Unlinking a middle row joins its neighbours and frees its id.
    s.db.unlinkRow(table, r[1]);
    EXPECT_EQ(rec(r[0])->next, r[2]);
    EXPECT_EQ(rec(r[2])->prev, r[0]);
    EXPECT_TRUE(s.db.currentIndex[r[1]] & dbFreeHandleFlag);
    // Unlinking the head moves firstRow and clears the new head's prev; the last unlink leaves the
    // table empty.
    s.db.unlinkRow(table, r[0]);
    EXPECT_EQ(s.db.tableRow(table)->firstRow, r[2]);
    EXPECT_EQ(rec(r[2])->prev, 0u);
    s.db.unlinkRow(table, r[2]);
    EXPECT_EQ(s.db.tableRow(table)->firstRow, 0u);
    EXPECT_EQ(s.db.tableRow(table)->lastRow, 0u);
    EXPECT_EQ(s.db.tableRow(table)->nRows, 0u);
}

TEST(ObjectStore, RepairLastRowsClearsADanglingNext) {
    StoreFixture s;
    oid_t table = s.db.appendRow(dbMetaTableId, sizeof(dbTable));
    auto* t = s.db.tableRowForUpdate(table);
    memset(reinterpret_cast<byte*>(t) + sizeof(dbRecord), 0, sizeof(dbTable) - sizeof(dbRecord));
    oid_t row = s.db.appendRow(table, 16);
    // Both are the last of their chains, the row in its table and the table row in "Metatable";
    // repairLastRows resets a nonzero next on each to 0.
    reinterpret_cast<dbRecord*>(s.db.objectAt(row))->next = 12345;
    reinterpret_cast<dbRecord*>(s.db.objectAt(table))->next = 777;
    s.db.repairLastRows();
    EXPECT_EQ(reinterpret_cast<dbRecord*>(s.db.objectAt(row))->next, 0u);
    EXPECT_EQ(reinterpret_cast<dbRecord*>(s.db.objectAt(table))->next, 0u);
}

TEST(ObjectStore, ResizeRowKeepsLinksAndFreesPrivateSpace) {
    StoreFixture s;
    oid_t table = s.db.appendRow(dbMetaTableId, sizeof(dbTable));
    auto* t = s.db.tableRowForUpdate(table);
    memset(reinterpret_cast<byte*>(t) + sizeof(dbRecord), 0, sizeof(dbTable) - sizeof(dbRecord));
    oid_t a = s.db.appendRow(table, 32);
    oid_t b = s.db.appendRow(table, 32);
    offs_t old = s.db.currentIndex[a];
    // Resizing to the same size keeps the row in place.
    byte* same = s.db.resizeRow(a, 32);
    EXPECT_EQ(same, s.db.base + old);
    // Growing to 200 bytes moves the row, stores the new size and keeps its place in the chain:
    // still the head, followed by b.
    byte* moved = s.db.resizeRow(a, 200);
    auto* rec = reinterpret_cast<dbRecord*>(moved);
    EXPECT_EQ(rec->size, 200u);
    EXPECT_EQ(rec->next, b);
    EXPECT_EQ(rec->prev, 0u);
    EXPECT_FALSE(s.quantumUsed(old));  // a private row's old space is freed at once
}

TEST(ObjectStore, FreeSpaceRejectsAMisalignedOffset) {
    StoreFixture s;
    // Offset 0 is the header's own space, and 536577 is not on a 16-byte quantum.
    EXPECT_THROW(s.db.freeSpace(0, 16), dbException);
    EXPECT_THROW(s.db.freeSpace(536577, 16), dbException);
    EXPECT_THROW(s.db.objectAt(9999), dbException);  // not allocated
}

struct ErrorCase {
    // code, msg and arg go to handleError; printed is the exact stderr text and raises says
    // whether a dbException must follow.
    int code;
    const char* msg;
    int arg;
    const char* printed;
    bool raises;
};

TEST(ObjectStore, HandleErrorPrintsAndRaisesPerCode) {
    // Code 5 appends the system's text for arg, errno 28 here, or an unknown-code note; codes 7, 9
    // and 12 print without a newline, and codes 0, 10 and 13 print nothing.
    const ErrorCase cases[] = {
        {0, nullptr, 0, "", false},
        {1, "Syntax error", 7, "Syntax error in position 7\n", false},
        {2, "Division by zero", 0, "Division by zero\n", true},
        {3, nullptr, 12, "Index 12 is out of range\n", true},
        {4, "Failed to open database monitor", 0, "Failed to open database monitor\n", false},
        {5, "Failed to extend file", 28, "Failed to extend file: No space left on device\n", true},
        {5, "Failed to extend file", 99999, "Failed to extend file: unknown error code 99999\n",
         true},
        {6, nullptr, 4096, "Not enough memory: failed to allocate 4096 bytes\n", true},
        {7, nullptr, 0, "Deadlock is caused by upgrading shared locks to exclusive", true},
        {8, nullptr, 0, "Null object reference is accessed\n", true},
        {9, nullptr, 0, "Lock is revoked by some other client", true},
        {10, nullptr, 0, "", false},
        {11, "Failed to locate", 0, "Failed to locate\n", false},
        {12, nullptr, 0, "Attempt to modify readonly database", true},
        {13, nullptr, 0, "", false},
    };
    dbDatabase db;
    // A lambda without captures can still reach a static local; seen records the code the handler
    // received.
    static int seen;
    db.setErrorHandler([](int code, const char*, int) { seen = code; });
    for (const ErrorCase& c : cases) {
        seen = -1;
        testing::internal::CaptureStderr();
        bool raised = false;
        try {
            db.handleError(c.code, c.msg, c.arg);
        } catch (const dbException& e) {
            raised = true;
            EXPECT_EQ(e.getErrCode(), c.code);
            EXPECT_EQ(e.getArg(), c.arg);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.code;
        EXPECT_EQ(raised, c.raises) << c.code;
        // The handler runs for every code, including those that print nothing or do not raise.
        EXPECT_EQ(seen, c.code);
    }
}

TEST(ObjectStore, WritingInReadOnlyModeIsCode12) {
    StoreFixture s;
    // dirty is cleared first, so the check below shows that the failed write did not mark the
    // header.
    s.db.header()->dirty = 0;
    s.db.accessMode = dbDatabase::dbReadOnly;
    testing::internal::CaptureStderr();
    try {
        s.db.allocSpace(16);
        ADD_FAILURE() << "no exception";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbDatabase::DatabaseReadOnly);
    }
    // Discards the printed message.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.db.header()->dirty, 0u);
}

TEST(ObjectStore, GrowthByAnotherOpenerIsFollowed) {
    StoreFixture s;
    // A second opener of the same database: same shared state, its own mapping of the file.
    dbDatabase other;
    // other shares s's state object, where the file generation lives, but opens and maps the file
    // itself.
    other.monitor = s.state.get();
    other.setObjectName((s.dir + "/store").c_str());
    other.dataFileName = new char[s.path.size() + 1];
    memcpy(other.dataFileName, s.path.c_str(), s.path.size() + 1);
    other.mappedGeneration = 0;  // maps the file at its first transaction
    ASSERT_TRUE(other.followRemap());
    EXPECT_EQ(other.file.getSize(), 1048576u);
    // After mapping, other records the generation it now follows.
    EXPECT_EQ(other.mappedGeneration, s.state->fileGeneration);

    // Growing the file from s raises the shared generation; followRemap then maps the larger file,
    // and bytes written through s are visible through other's mapping.
    offs_t pos = s.db.allocSpace(3 * 1048576);
    memcpy(s.db.base + pos + 2 * 1048576, "grown", 6);
    ASSERT_GT(s.state->fileGeneration, other.mappedGeneration);
    ASSERT_TRUE(other.followRemap());
    EXPECT_EQ(other.file.getSize(), s.db.header()->fileSize);
    EXPECT_STREQ(reinterpret_cast<char*>(other.base + pos + 2 * 1048576), "grown");
    // The mapping name is the object name followed by a dot and the generation.
    EXPECT_EQ(std::string(other.file.getMappingName()),
              s.dir + "/store." + std::to_string(s.state->fileGeneration));

    // A later opener whose file cannot be opened fails with code 4.
    dbDatabase missing(dbDatabase::dbConcurrentRead);
    missing.monitor = s.state.get();
    missing.setObjectName("gone");
    missing.dataFileName = new char[32];
    strcpy(missing.dataFileName, "/nonexistent/store.kst");
    testing::internal::CaptureStderr();
    // followRemap returns false and prints the open failure when the file cannot be opened.
    EXPECT_FALSE(missing.followRemap());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open database file\n");
}

}  // namespace
