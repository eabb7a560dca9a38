// The object store: object index, ids, copy on write of objects and index pages, the bitmap
// allocator with its two cursors and per-page hints, growth of the file, row chains, and the
// formatting of a new file. See database.h for the invariants of the two roots and the bitmap.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "database.h"
#include "schema.h"

namespace {

// Marks a page's hole size as unknown. `needed` is capped at 32768 below, so a page with this hint
// is never skipped; freeSpace and new bitmap pages set it.
constexpr uint32_t noHint = 0x7FFFFFFF;
// One bitmap bit per allocation quantum, so each bitmap page describes dbPageSize * 8 quanta.
constexpr size_t quantaPerBitmapPage = dbPageSize * 8;  // 32768

// Rounds `x` up to a multiple of `a` (a nonzero). Example: alignUp(17, 16) = 32, while alignUp(32,
// 16) stays 32.
inline size_t alignUp(size_t x, size_t a) {
    return (x + a - 1) / a * a;
}

// Per byte value of a bitmap byte (bit b = quantum b, set = allocated).
struct ByteTables {
    uint8_t lowFree[256];   // free bits from bit 0 up (8 for 0)
    uint8_t highFree[256];  // free bits from bit 7 down (8 for 0)
    uint8_t maxRun[256];    // longest free run
    uint8_t runPos[256];    // first bit of the longest run (lowest on ties)
    // Built at compile time. Example: v = 0x0C (bits 2 and 3 taken) gives lowFree 2, highFree 4,
    // maxRun 4 and runPos 4. Ties keep the lowest run because only a strictly longer run replaces
    // `best`.
    constexpr ByteTables() : lowFree(), highFree(), maxRun(), runPos() {
        for (int v = 0; v < 256; v++) {
            int low = 0;
            while (low < 8 && !(v & (1 << low))) {
                low++;
            }
            int high = 0;
            while (high < 8 && !(v & (0x80 >> high))) {
                high++;
            }
            int best = 0, bestPos = 0, run = 0;
            for (int b = 0; b < 8; b++) {
                if (v & (1 << b)) {
                    run = 0;
                } else if (++run > best) {
                    best = run;
                    bestPos = b - run + 1;
                }
            }
            lowFree[v] = uint8_t(low);
            highFree[v] = uint8_t(high);
            maxRun[v] = uint8_t(best);
            runPos[v] = uint8_t(bestPos);
        }
    }
};
constexpr ByteTables byteTables;

}  // namespace

// ---- object access ---------------------------------------------------------------------------

size_t dbDatabase::objectSize(uint32_t e) const {
    // The low bits of an index entry give its kind. A row object stores its own byte size in its
    // first word (written by allocateObject, appendRow and resizeRow). Internal kinds have the
    // fixed size from dbInternalObjectSize.
    uint32_t kind = e & dbFlagsMask;
    if (kind == dbRowObject) {
        return *reinterpret_cast<const uint32_t*>(base + (e & ~dbFlagsMask));
    }
    return dbInternalObjectSize[kind];
}

// Row entries are bare offsets: appendRow, allocateObject and resizeRow store `pos` with no kind
// bits. That is why `base + e` is returned without masking.
byte* dbDatabase::objectAt(oid_t id) {
    dbAssert(id != 0 && id < currentIds);
    uint32_t e = currentIndex[id];
    dbAssert(!(e & dbFreeHandleFlag) && (e & dbFlagsMask) == dbRowObject && e != 0);
    dbAssert(e < header()->fileSize);
    return base + e;
}

byte* dbDatabase::internalObjectAt(oid_t id) {
    dbAssert(id != 0 && id < currentIds);
    uint32_t e = currentIndex[id];
    dbAssert(!(e & dbFreeHandleFlag) && (e & dbFlagsMask) != dbRowObject);
    dbAssert((e & ~dbFlagsMask) < header()->fileSize);
    return base + (e & ~dbFlagsMask);
}

// Copy-on-write. When the object is shared, allocSpace with `id` copies its bytes to a new place
// and points the index entry there, keeping the kind bits. The old copy's quanta stay marked; only
// the bitmap pages covering it are made private first.
byte* dbDatabase::objectForUpdate(oid_t id) {
    dbAssert(id != 0 && id < currentIds);
    uint32_t e = currentIndex[id];
    dbAssert(!(e & dbFreeHandleFlag) && e != 0);
    if (isShared(id)) {
        markIndexPageDirty(id);
        offs_t old = e & ~dbFlagsMask;
        size_t size = objectSize(e);
        privatizeBitmapRange(old, size);
        offs_t pos = allocSpace(size, id);
        return base + pos;
    }
    return base + (e & ~dbFlagsMask);
}

// Same copy-on-write as objectForUpdate, for internal objects only. Here the new place is taken
// before the old range's bitmap pages are made private. This method is also how setBitmapRun and
// freeSpace obtain writable bitmap pages.
byte* dbDatabase::pageForUpdate(oid_t id) {
    dbAssert(id != 0 && id < currentIds);
    uint32_t e = currentIndex[id];
    dbAssert(!(e & dbFreeHandleFlag) && e != 0 && (e & dbFlagsMask) != dbRowObject);
    if (isShared(id)) {
        markIndexPageDirty(id);
        offs_t old = e & ~dbFlagsMask;
        size_t size = dbInternalObjectSize[e & dbFlagsMask];
        offs_t pos = allocSpace(size, id);
        privatizeBitmapRange(old, size);
        return base + pos;
    }
    return base + (e & ~dbFlagsMask);
}

byte* dbDatabase::resizeRow(oid_t id, size_t newSize) {
    dbAssert(id != 0 && id < currentIds);
    uint32_t e = currentIndex[id];
    dbAssert(!(e & dbFreeHandleFlag) && (e & dbFlagsMask) == dbRowObject && e != 0);
    offs_t old = e;
    // The record header is copied out first because the row may move. Only size, next and prev are
    // carried to the new place; the rest of the body is not copied.
    dbRecord saved = *reinterpret_cast<dbRecord*>(base + old);
    offs_t pos;
    if (isShared(id)) {
        markIndexPageDirty(id);
        privatizeBitmapRange(old, saved.size);
        pos = allocSpace(newSize);
    } else if (saved.size != newSize) {
        pos = allocSpace(newSize);
        freeSpace(old, saved.size);
    } else {
        return base + old;
    }
    currentIndex[id] = pos;
    markIndexPageDirty(id);
    auto* rec = reinterpret_cast<dbRecord*>(base + pos);
    rec->size = uint32_t(newSize);
    rec->next = saved.next;
    rec->prev = saved.prev;
    return base + pos;
}

// ---- ids -------------------------------------------------------------------------------------

void dbDatabase::markIndexPageDirty(oid_t id) {
    // With a monitor, each index page has one bit in dirtyIndexPages, 32 pages per word. Example:
    // index page 37 sets bit 5 of word 1. Without a monitor nothing is recorded.
    if (monitor != nullptr) {
        size_t page = id >> dbIndexPageBits;
        monitor->dirtyIndexPages[page >> 5] |= 1u << (page & 31);
    }
}

oid_t dbDatabase::newObjectId(size_t n) {
    markFileDirty();
    // Changes go to the working root, the one opposite currentRoot.
    dbRoot& root = header()->root[1 - header()->currentRoot];
    // Only single ids come from the free list. Each free entry holds the next free id ORed with
    // dbFreeHandleFlag. Requests for several ids always take consecutive ids from the end.
    if (n == 1 && root.freeIdHead != 0) {
        oid_t id = root.freeIdHead;
        dbAssert(id < currentIds && (currentIndex[id] & dbFreeHandleFlag));
        root.freeIdHead = currentIndex[id] & ~dbFreeHandleFlag;
        markIndexPageDirty(id);
        return id;
    }
    size_t capacity = root.indexCapacity;
    if (capacity < currentIds + n) {
        size_t newCapacity = capacity;
        // Example: capacity 1024, currentIds 1020 and n = 8 give a new capacity of 2048.
        do {
            newCapacity *= 2;
        } while (newCapacity < capacity + n);
        offs_t oldOffset = root.indexOffset;
        // The copy is made after this allocation on purpose. The allocation can itself rewrite
        // entries of the current index (a bitmap page moved by copy-on-write), and those changes
        // must reach the new array.
        offs_t pos = allocSpace(newCapacity * sizeof(uint32_t));
        auto* newIndex = reinterpret_cast<uint32_t*>(base + pos);
        memcpy(newIndex, currentIndex, currentIds * sizeof(uint32_t));
        memset(newIndex + currentIds, 0, (newCapacity - currentIds) * sizeof(uint32_t));
        // Whichever of the two index slots referred to the old array now refers to the new one.
        for (int i = 0; i < 2; i++) {
            if (indexes[i] == currentIndex) {
                indexes[i] = newIndex;
            }
        }
        currentIndex = newIndex;
        root.indexOffset = pos;
        root.indexCapacity = uint32_t(newCapacity);
        freeSpace(oldOffset, capacity * sizeof(uint32_t));
    }
    // New ids start at the old end of used ids; root.usedIds mirrors the count.
    oid_t id = oid_t(currentIds);
    currentIds += n;
    root.usedIds = uint32_t(currentIds);
    return id;
}

// Pushes each id onto the free list in turn, so the last one released becomes the head. Example:
// releasing 10 and 11 with an empty list leaves index[10] = 0 | flag, index[11] = 10 | flag and
// freeIdHead = 11.
void dbDatabase::releaseObjectId(oid_t id, size_t n) {
    dbRoot& root = header()->root[1 - header()->currentRoot];
    for (size_t i = 0; i < n; i++, id++) {
        markIndexPageDirty(id);
        currentIndex[id] = root.freeIdHead | dbFreeHandleFlag;
        root.freeIdHead = id;
    }
}

// ---- allocation ------------------------------------------------------------------------------

oid_t dbDatabase::firstMissingBitmapPage() const {
    // Bitmap pages take consecutive ids from dbBitmapId. The first entry equal to dbFreeHandleFlag
    // (as formatFile writes for absent pages) ends the bitmap. When every bitmap id has a page,
    // dbFirstUserId is returned.
    for (oid_t i = dbBitmapId; i < dbFirstUserId; i++) {
        if (currentIndex[i] == dbFreeHandleFlag) {
            return i;
        }
    }
    return dbFirstUserId;
}

// Overlap test on half-open ranges, done in 64 bits so that offset + size cannot wrap. Example: a
// region [4096, 8192) and offset 8192 do not overlap.
bool dbDatabase::overlapsReserved(uint64_t offset, size_t size) const {
    for (const dbRegion& r : reservedRegions) {
        if (offset < uint64_t(r.offset) + r.size && uint64_t(r.offset) < offset + size) {
            return true;
        }
    }
    return false;
}

// Marks quanta as taken, split at bitmap page boundaries. Each page is made private through
// pageForUpdate before it is written. Example: bit 5 with n = 20 sets bits 5 to 7 one by one, bits
// 8 to 23 as two whole bytes, then bit 24.
void dbDatabase::setBitmapRun(uint64_t quantum, size_t quanta) {
    while (quanta > 0) {
        oid_t pageId = oid_t(dbBitmapId + quantum / quantaPerBitmapPage);
        size_t bit = quantum % quantaPerBitmapPage;
        size_t n = std::min(quanta, quantaPerBitmapPage - bit);
        byte* page = pageForUpdate(pageId);
        size_t end = bit + n;
        while (bit < end && (bit & 7)) {
            page[bit >> 3] |= byte(1 << (bit & 7));
            bit++;
        }
        while (bit + 8 <= end) {
            page[bit >> 3] = 0xFF;
            bit += 8;
        }
        while (bit < end) {
            page[bit >> 3] |= byte(1 << (bit & 7));
            bit++;
        }
        quantum += n;
        quanta -= n;
    }
}

offs_t dbDatabase::placeObject(offs_t offset, size_t size, oid_t id, bool pageRequest) {
    size_t quanta = size / dbAllocationQuantum;
    uint64_t first = offset / dbAllocationQuantum;
    dbAllocCursor& cursor = pageRequest ? pageCursor : smallCursor;
    // The cursor is a byte position within a bitmap page. Page requests resume after the object.
    // Small requests resume at the byte holding the object's last quantum, since that byte may
    // still have free bits above it.
    uint64_t at = pageRequest ? first + quanta : first + quanta - 1;
    cursor.page = oid_t(dbBitmapId + at / quantaPerBitmapPage);
    cursor.position = (at % quantaPerBitmapPage) / 8;
    // The file is grown before the copy and before the bitmap run, so the destination bytes exist.
    if (uint64_t(offset) + size > header()->fileSize) {
        growFile(offset + size);
    }
    if (id != 0) {
        uint32_t e = currentIndex[id];
        memcpy(base + offset, base + (e & ~dbFlagsMask), size);
        currentIndex[id] = offset | (e & dbFlagsMask);
    }
    setBitmapRun(first, quanta);
    return offset;
}

offs_t dbDatabase::allocSpace(size_t size, oid_t id) {
    markFileDirty();
    // A size of zero takes one quantum. Every size is rounded up to whole quanta.
    size = alignUp(size == 0 ? dbAllocationQuantum : size, dbAllocationQuantum);
    const size_t q = size / dbAllocationQuantum;
    // A size that is a whole number of pages uses the page cursor and scans only all-free bitmap
    // bytes at aligned positions.
    const bool pageRequest = size % dbPageSize == 0;
    dbAllocCursor& cursor = pageRequest ? pageCursor : smallCursor;
    const oid_t lastPage = firstMissingBitmapPage();
    oid_t startPage = cursor.page;
    size_t startPos =
        pageRequest ? alignUp(cursor.position, dbQuantaPerPageRequest) : cursor.position;
    // A cursor outside the existing bitmap pages restarts the scan at the first page.
    if (startPage < dbBitmapId || startPage >= lastPage) {
        startPage = dbBitmapId;
        startPos = 0;
    }

    // Two passes: from the cursor's page to the last page, then from the first page up to and
    // including the cursor's page.
    for (int pass = 0; pass < 2; pass++) {
        oid_t from = pass == 0 ? startPage : dbBitmapId;
        oid_t to = pass == 0 ? lastPage : std::min<oid_t>(startPage + 1, lastPage);
        // The run carries over a page boundary, so a free run may span two bitmap pages.
        size_t run = 0;  // free quanta ending the previous byte
        for (oid_t pageId = from; pageId < to; pageId++) {
            // Scanning that starts mid-page cannot extend a run from bytes it skipped.
            size_t pos = (pass == 0 && pageId == startPage) ? startPos : 0;
            if (pos != 0) {
                run = 0;
            }
            // `needed` is the number of quanta still missing after the carried run. It is capped
            // at one page's 32768 because a hint describes one page. The page is skipped when its
            // hint says no run of that length exists there, which also breaks the carried run.
            size_t needed = q - std::min(run, q);
            if (needed > 32767) {
                needed = 32768;
            }
            if (needed >= maxHole[pageId]) {
                run = 0;
                continue;
            }
            const size_t carried = run;
            const byte* page = base + (currentIndex[pageId] & ~dbFlagsMask);
            const uint64_t pageQuantum = uint64_t(pageId - dbBitmapId) * quantaPerBitmapPage;
            for (size_t i = pos; i < dbPageSize;) {
                byte b = page[i];
                uint64_t candidate = UINT64_MAX;
                if (pageRequest) {
                    if (b != 0) {
                        run = 0;
                        i = alignUp(i + 1, dbQuantaPerPageRequest);
                        continue;
                    }
                    run += 8;
                    i++;
                    if (run >= q) {
                        candidate = pageQuantum + i * 8 - run;
                    }
                } else if (byteTables.lowFree[b] + run < q) {
                    if (byteTables.maxRun[b] >= q) {
                        candidate = pageQuantum + i * 8 + byteTables.runPos[b];
                    }
                    run = b == 0 ? run + 8 : byteTables.highFree[b];
                    i++;
                } else {
                    candidate = pageQuantum + i * 8 - run;
                    i++;
                }
                if (candidate == UINT64_MAX) {
                    continue;
                }
                uint64_t offset = candidate * dbAllocationQuantum;
                // Reserved ranges are being placed by an enclosing allocation whose bitmap bits
                // are not set yet. The scan jumps past the request's length and restarts its run.
                if (overlapsReserved(offset, size)) {
                    i += (q + 7) / 8;
                    if (pageRequest) {
                        i = alignUp(i, dbQuantaPerPageRequest);
                    }
                    run = 0;
                    continue;
                }
                if (offset + size > dbMaxObjectEnd) {
                    handleError(OutOfMemoryError, nullptr, int(size));
                }
                // The range is reserved while placeObject runs. Copy-on-write of bitmap pages
                // inside it may allocate again and must not pick this range.
                reservedRegions.push_back({offs_t(offset), size});
                placeObject(offs_t(offset), size, id, pageRequest);
                reservedRegions.pop_back();
                return offs_t(offset);
            }
            // The hint is recorded only for a small request whose page was scanned from byte 0,
            // with no run carried in or out. Then no run of `needed` quanta lies within the page,
            // and the hint can only decrease.
            if (!pageRequest && pos == 0 && run == 0 && carried == 0 && needed < maxHole[pageId]) {
                // Scanned whole without success: no free run of `needed` quanta here.
                maxHole[pageId] = uint32_t(needed);
            }
        }
    }
    return growWithNewBitmapPages(size, id, pageRequest);
}

// Places the object at the end of the covered area and adds new bitmap pages after it, growing the
// file.
offs_t dbDatabase::growWithNewBitmapPages(size_t size, oid_t id, bool pageRequest) {
    const size_t q = size / dbAllocationQuantum;
    oid_t g = firstMissingBitmapPage();
    if (g == dbFirstUserId) {
        handleError(OutOfMemoryError, nullptr, int(size));
    }
    // Free quanta at the end of the last existing page.
    size_t r = 0;
    {
        const byte* page = base + (currentIndex[g - 1] & ~dbFlagsMask);
        for (size_t i = dbPageSize; i-- > 0;) {
            byte b = page[i];
            if (b == 0) {
                r += 8;
                continue;
            }
            r += byteTables.highFree[b];
            break;
        }
    }
    // areaStart is the file offset of the first byte that page g describes.
    uint64_t areaStart = uint64_t(g - dbBitmapId) * dbBitmapPageCoverage;
    if (pageRequest) {
        r -= r % (dbPageSize / dbAllocationQuantum);  // a page request stays 4096-aligned
    }
    // The tail is not used when it alone could hold the object or when it overlaps a reserved
    // range; the object then starts at areaStart.
    if (r >= q || overlapsReserved(areaStart - r * dbAllocationQuantum, r * dbAllocationQuantum)) {
        r = 0;
    }
    // Enough new pages for at least growQuantum bytes. When that would run past the last bitmap
    // id, only the object's own size is covered.
    size_t want = std::max(growQuantum, size);
    size_t l = (want + dbBitmapSegmentSize - 1) / dbBitmapSegmentSize;
    if (g + l > dbFirstUserId) {
        l = (size + dbBitmapSegmentSize - 1) / dbBitmapSegmentSize;
        if (g + l > dbFirstUserId) {
            handleError(OutOfMemoryError, nullptr, int(size));
        }
    }
    uint64_t offset = areaStart - r * dbAllocationQuantum;
    // The new bitmap pages follow the object's part of the new area, rounded up to 256 quanta.
    // Example: q = 10 and r = 4 put them 256 quanta past areaStart.
    uint64_t pagesOffset = areaStart + alignUp(q - r, 256) * dbAllocationQuantum;
    uint64_t end = std::max(pagesOffset + l * dbPageSize, offset + size);
    if (end > dbMaxObjectEnd) {
        handleError(OutOfMemoryError, nullptr, int(size));
    }
    // Both ranges stay reserved until their bits are set below, because growFile and the
    // copy-on-write of bitmap pages may allocate meanwhile.
    reservedRegions.push_back({offs_t(offset), size});
    reservedRegions.push_back({offs_t(pagesOffset), l * dbPageSize});
    growFile(size_t(end));
    // The new pages start all free and enter the index before setBitmapRun, which looks them up by
    // id.
    memset(base + pagesOffset, 0, l * dbPageSize);
    for (size_t i = 0; i < l; i++) {
        currentIndex[g + i] = offs_t(pagesOffset + i * dbPageSize) | dbPageObject;
        markIndexPageDirty(oid_t(g + i));
        maxHole[g + i] = noHint;
    }
    if (id != 0) {
        uint32_t e = currentIndex[id];
        memcpy(base + offset, base + (e & ~dbFlagsMask), size);
        currentIndex[id] = offs_t(offset) | (e & dbFlagsMask);
    }
    setBitmapRun(offset / dbAllocationQuantum, q);
    setBitmapRun(pagesOffset / dbAllocationQuantum, l * dbPageSize / dbAllocationQuantum);
    // Pages the object fills completely have no hole left.
    uint64_t firstQ = offset / dbAllocationQuantum;
    uint64_t endQ = firstQ + q;
    for (uint64_t p = (firstQ + quantaPerBitmapPage - 1) / quantaPerBitmapPage;
         (p + 1) * quantaPerBitmapPage <= endQ; p++) {
        maxHole[dbBitmapId + p] = 0;
    }
    dbAllocCursor& cursor = pageRequest ? pageCursor : smallCursor;
    cursor.page = oid_t(dbBitmapId + (endQ - 1) / quantaPerBitmapPage);
    cursor.position = 0;
    reservedRegions.pop_back();
    reservedRegions.pop_back();
    return offs_t(offset);
}

void dbDatabase::freeSpace(offs_t offset, size_t size) {
    dbAssert(offset != 0 && offset % dbAllocationQuantum == 0);
    // The quanta are rounded up, and a range that is not page-aligned or is smaller than a page
    // counts as small.
    size_t quanta = (size + dbAllocationQuantum - 1) / dbAllocationQuantum;
    uint64_t quantum = offset / dbAllocationQuantum;
    bool small = offset % dbPageSize != 0 || size < dbPageSize;
    dbAllocCursor& cursor = small ? smallCursor : pageCursor;
    oid_t pageId = oid_t(dbBitmapId + quantum / quantaPerBitmapPage);
    size_t bytePos = (quantum % quantaPerBitmapPage) / 8;
    // Moves the cursor back to the freed byte when it is on the same page and past it, so the next
    // scan from the cursor finds the hole.
    if (cursor.page == pageId && cursor.position > bytePos) {
        cursor.position = bytePos;
    }
    while (quanta > 0) {
        pageId = oid_t(dbBitmapId + quantum / quantaPerBitmapPage);
        dbAssert(pageId < dbFirstUserId);
        size_t bit = quantum % quantaPerBitmapPage;
        size_t n = std::min(quanta, quantaPerBitmapPage - bit);
        byte* page = pageForUpdate(pageId);
        // Freeing may create a larger hole, so the page's hint is reset to unknown.
        maxHole[pageId] = noHint;
        for (size_t end = bit + n; bit < end; bit++) {
            page[bit >> 3] &= byte(~(1 << (bit & 7)));
        }
        quantum += n;
        quanta -= n;
    }
}

void dbDatabase::privatizeBitmapRange(offs_t offset, size_t size) {
    if (size == 0) {
        return;
    }
    // Every bitmap page describing any byte of the range is made private. Example: offset =
    // coverage - 1 with size 2 touches pages 0 and 1. Size 0 returns early because `last` would
    // otherwise describe offset - 1.
    uint64_t first = offset / dbBitmapPageCoverage;
    uint64_t last = (uint64_t(offset) + size - 1) / dbBitmapPageCoverage;
    for (uint64_t p = first; p <= last; p++) {
        pageForUpdate(oid_t(dbBitmapId + p));
    }
}

// ---- internal objects ------------------------------------------------------------------------

oid_t dbDatabase::newInternalObject(dbObjectKind kind) {
    // The entry combines the offset with the kind bits, which objectSize and internalObjectAt read
    // back.
    oid_t id = newObjectId(1);
    offs_t pos = allocSpace(dbInternalObjectSize[kind]);
    currentIndex[id] = pos | kind;
    markIndexPageDirty(id);
    return id;
}

oid_t dbDatabase::allocateObject(size_t size) {
    oid_t id = newObjectId(1);
    offs_t pos = allocSpace(size);
    currentIndex[id] = pos;
    markIndexPageDirty(id);
    *reinterpret_cast<uint32_t*>(base + pos) = uint32_t(size);
    return id;
}

void dbDatabase::dropInternalObject(oid_t id) {
    dbAssert(id != 0 && id < currentIds);
    uint32_t e = currentIndex[id];
    dbAssert(!(e & dbFreeHandleFlag) && e != 0);
    offs_t pos = e & ~dbFlagsMask;
    size_t size = objectSize(e);
    // A shared object's space stays marked here; only a private copy is freed at once. The id goes
    // onto the free list in both cases.
    if (isShared(id)) {
        privatizeBitmapRange(pos, size);  // the commit frees the committed copy
    } else {
        freeSpace(pos, size);
    }
    releaseObjectId(id);
}

void dbDatabase::dropObject(oid_t id) {
    dropInternalObject(id);
}

// ---- rows ------------------------------------------------------------------------------------

oid_t dbDatabase::appendRow(oid_t tableId, size_t size) {
    oid_t id = newObjectId(1);
    offs_t pos = allocSpace(size);
    currentIndex[id] = pos;
    markIndexPageDirty(id);
    auto* rec = reinterpret_cast<dbRecord*>(base + pos);
    dbTable* table = tableRowForUpdate(tableId);
    rec->size = uint32_t(size);
    rec->next = 0;
    rec->prev = table->lastRow;
    if (table->lastRow != 0) {
        // Written in place: the committed last row keeps a link that a crash or a rollback
        // leaves dangling, and repairLastRows clears.
        reinterpret_cast<dbRecord*>(objectAt(table->lastRow))->next = id;
    } else {
        table->firstRow = id;
    }
    table->lastRow = id;
    table->nRows += 1;
    return id;
}

void dbDatabase::unlinkRow(oid_t tableId, oid_t rowId) {
    dbTable* table = tableRowForUpdate(tableId);
    // The record is copied before its neighbours are rewritten through copy-on-write. A missing
    // neighbour means the row was first or last, so the table's end is updated instead.
    dbRecord saved = *reinterpret_cast<dbRecord*>(objectAt(rowId));
    table->nRows -= 1;
    if (saved.prev != 0) {
        reinterpret_cast<dbRecord*>(objectForUpdate(saved.prev))->next = saved.next;
    } else {
        table->firstRow = saved.next;
    }
    if (saved.next != 0) {
        reinterpret_cast<dbRecord*>(objectForUpdate(saved.next))->prev = saved.prev;
    } else {
        table->lastRow = saved.prev;
    }
    offs_t pos = currentIndex[rowId] & ~dbFlagsMask;
    if (isShared(rowId)) {
        privatizeBitmapRange(pos, saved.size);
    } else {
        freeSpace(pos, saved.size);
    }
    releaseObjectId(rowId);
}

void dbDatabase::repairLastRows() {
    // Clears the dangling `next` left in a table's last row, writing only when it is set.
    auto repair = [this](oid_t tableId) {
        dbTable* t = tableRow(tableId);
        if (t->lastRow != 0) {
            auto* last = reinterpret_cast<dbRecord*>(objectAt(t->lastRow));
            if (last->next != 0) {
                last->next = 0;
            }
        }
    };
    repair(dbMetaTableId);
    // Walks the meta table's rows, each of which is itself a table row, bounded by nRows so that a
    // broken chain cannot loop forever.
    size_t n = tableRow(dbMetaTableId)->nRows;
    for (oid_t t = tableRow(dbMetaTableId)->firstRow; t != 0 && n-- > 0;
         t = reinterpret_cast<dbRecord*>(objectAt(t))->next) {
        repair(t);
    }
}

// ---- the file --------------------------------------------------------------------------------

void dbDatabase::markFileDirty() {
    // On the first change after a clean state, the dirty flag is set and flushed synchronously.
    // This puts the flag on disk before any later change made through the mapping. Read-only
    // access is refused here.
    if (!header()->dirty) {
        if (accessMode == dbReadOnly) {
            handleError(DatabaseReadOnly);
        }
        header()->dirty = 1;
        if (int rc = file.flush(); rc != 0) {
            flushError = rc;
            handleError(FileError, "Failed to flush database file", rc);
        }
    }
    modified = 1;
}

void dbDatabase::growFile(size_t requiredEnd) {
    size_t current = header()->fileSize;
    if (current >= requiredEnd) {
        return;
    }
    // The file at least doubles, is capped at the larger of requiredEnd and dbMaxObjectEnd, then
    // is rounded up to whole pages. Example: 1 MB needing 1 MB + 10 bytes becomes 2 MB.
    size_t newSize = std::max(requiredEnd, current * 2);
    newSize = std::min<size_t>(newSize, std::max<size_t>(requiredEnd, dbMaxObjectEnd));
    newSize = alignUp(newSize, dbPageSize);
    // The file is extended before the new size and generation are published, so a process
    // that follows the generation never maps past the end of the file.
    unsigned generation = (monitor != nullptr ? monitor->fileGeneration : mappedGeneration) + 1;
    byte* oldBase = base;
    int rc = file.setSize(newSize, mappingName(generation), true);
    if (rc != 0) {
        handleError(FileError, "Failed to extend file", rc);
    }
    base = reinterpret_cast<byte*>(file.getAddress());
    dbAssert(base == oldBase);  // the mapping keeps its address (mapped_file.h)
    header()->fileSize = uint32_t(newSize);
    if (monitor != nullptr) {
        monitor->fileGeneration = generation;
    }
    mappedGeneration = generation;
}

bool dbDatabase::followRemap() {
    // Another process grew the file. This remaps to the size it recorded, without zeroing, since
    // that process already extended the file. When the file is closed, it is reopened under the
    // new mapping name instead.
    if (monitor == nullptr || monitor->fileGeneration == mappedGeneration) {
        return true;
    }
    unsigned generation = monitor->fileGeneration;
    const char* name = mappingName(generation);
    if (file.isOpen()) {
        int rc = file.setSize(header()->fileSize, name, false);
        if (rc != 0) {
            handleError(FileError, "Failed to reopen database file", rc);
        }
    } else {
        bool readOnly = accessMode == dbReadOnly || accessMode == dbConcurrentRead;
        if (file.open(dataFileName, name, readOnly, 0) != 0) {
            handleError(DatabaseOpenError, "Failed to open database file");
            return false;
        }
    }
    mappedGeneration = generation;
    base = reinterpret_cast<byte*>(file.getAddress());
    dbAssert(file.getSize() >= sizeof(dbHeader) && file.getSize() == header()->fileSize);
    return true;
}

int dbDatabase::openDataFile(bool readOnly, size_t initialSize) {
    int rc = file.open(dataFileName, mappingName(mappedGeneration), readOnly, initialSize);
    // A read-only file shorter than the header is refused with EINVAL.
    if (rc == 0 && file.getSize() < sizeof(dbHeader) && readOnly) {
        // Nothing to read a header from: refuse rather than read past the mapping.
        file.close();
        rc = EINVAL;
    }
    if (rc == 0) {
        base = reinterpret_cast<byte*>(file.getAddress());
    }
    return rc;
}

size_t dbDatabase::newIndexCapacity() const {
    // At least dbFirstUserId entries so the reserved ids fit, rounded up to whole index pages.
    size_t n = std::max<size_t>(initialIndexSize, dbFirstUserId);
    return alignUp(n, dbIndexPageEntries);
}

size_t dbDatabase::newFileSize(size_t indexCapacity) const {
    size_t f = initialFileSize != 0 ? initialFileSize : dbDefaultFileSize;
    // At least 16 bytes of file per index entry. Example: 4096 entries need at least 64 KB, before
    // rounding to dbFileSizeQuantum.
    f = std::max(f, 16 * indexCapacity);
    return alignUp(f, dbFileSizeQuantum);
}

// All cursors return to the first bitmap page, no range is reserved, and every hint is unknown.
void dbDatabase::resetAllocator() {
    smallCursor = {dbBitmapId, 0};
    pageCursor = {dbBitmapId, 0};
    reservedRegions.clear();
    for (size_t i = 0; i < dbFirstUserId; i++) {
        maxHole[i] = noHint;
    }
}

void dbDatabase::formatFile() {
    const size_t n = newIndexCapacity();
    if (file.getSize() < newFileSize(n)) {
        // A short file that was never formatted (a write cut before the first commit, or a
        // stray file): give it the size of a new file before writing its structures.
        int rc = file.setSize(newFileSize(n), mappingName(mappedGeneration), true);
        if (rc != 0) {
            handleError(FileError, "Failed to extend file", rc);
        }
    }
    const size_t f = file.getSize();
    dbHeader* h = header();
    // Layout after the header page: two index arrays of n entries each, back to back, with each
    // root's shadow being the other root's index. The k bitmap pages follow at `p`.
    h->currentRoot = 0;
    h->fileSize = uint32_t(f);
    for (int i = 0; i < 2; i++) {
        dbRoot& root = h->root[i];
        root.indexOffset = offs_t(dbHeaderPageOffset + i * n * sizeof(uint32_t));
        root.shadowOffset = offs_t(dbHeaderPageOffset + (1 - i) * n * sizeof(uint32_t));
        root.indexCapacity = uint32_t(n);
        root.shadowCapacity = uint32_t(n);
        root.usedIds = dbFirstUserId;
        root.freeIdHead = 0;
    }
    h->versionMajor = dbVersionMajor;
    h->versionMinor = dbVersionMinor;

    const size_t p = dbHeaderPageOffset + 2 * n * sizeof(uint32_t);
    const size_t k = (p + dbBitmapSegmentSize - 1) / dbBitmapSegmentSize;
    indexes[0] = reinterpret_cast<uint32_t*>(base + h->root[0].indexOffset);
    indexes[1] = reinterpret_cast<uint32_t*>(base + h->root[1].indexOffset);
    uint32_t* index = indexes[0];
    // Bitmap: every quantum of [0, p + 4096k) is taken.
    const size_t usedQuanta = (p + k * dbPageSize) / dbAllocationQuantum;
    for (size_t i = 0; i < k; i++) {
        byte* page = base + p + i * dbPageSize;
        memset(page, 0, dbPageSize);
        size_t firstQ = i * quantaPerBitmapPage;
        for (size_t qn = firstQ; qn < usedQuanta && qn < firstQ + quantaPerBitmapPage; qn++) {
            size_t bit = qn - firstQ;
            page[bit >> 3] |= byte(1 << (bit & 7));
        }
    }
    // Id 0 and the meta table id start free. Bitmap ids past the k pages hold dbFreeHandleFlag,
    // which firstMissingBitmapPage reads as the end of the bitmap.
    index[0] = dbFreeHandleFlag;
    index[dbMetaTableId] = dbFreeHandleFlag;
    for (size_t i = 0; i < dbBitmapPageCount; i++) {
        index[dbBitmapId + i] =
            i < k ? uint32_t(p + i * dbPageSize) | dbPageObject : dbFreeHandleFlag;
    }
    // The in-memory index, id count and allocator are set before allocSpace, which reads them.
    currentIndex = index;
    currentIds = dbFirstUserId;
    committedIds = 0;
    resetAllocator();

    size_t metaSize = dbMetaTableRowSize();
    offs_t pos = allocSpace(metaSize);
    // The meta table row is a row object, so its entry is the bare offset.
    index[dbMetaTableId] = pos;
    dbWriteMetaTableRow(reinterpret_cast<dbTable*>(base + pos));

    h->dirty = 1;
    // The second index gets the reserved entries. `initialized` is set and flushed only after a
    // successful first flush, so it never reaches disk before the structures it vouches for.
    memcpy(indexes[1], indexes[0], dbFirstUserId * sizeof(uint32_t));
    int rc = file.flush();
    if (rc == 0) {
        h->initialized = 1;
        rc = file.flush();
    }
    if (rc != 0) {
        flushError = rc;
        handleError(FileError, "Failed to flush database file", rc);
    }
}
