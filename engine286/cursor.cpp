// Cursors and the row operations of dbDatabase: insert, update and remove of rows with the
// upkeep of field indexes and inverse references (including the owner cascade).
//
// Invariants: every row operation runs under the exclusive lock of the calling thread; a
// field index holds exactly the rows of its table keyed by their stored values (entries are
// removed before a row is rewritten and inserted after); an inverse reference field of row B
// names row A exactly when A's reference field names B; a row being updated or removed is
// never itself touched by the inverse-reference upkeep it triggers (updatedRowId,
// cascadeVisited).
#include "cursor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hash_table.h"
#include "ttree.h"

namespace {

// Rounds x up to a multiple of a; alignments 0 and 1 leave x as is. Example: alignUp(13, 4) = (13
// + 3) / 4 * 4 = 16.
inline size_t alignUp(size_t x, size_t a) {
    return a <= 1 ? x : (x + a - 1) / a * a;
}

// Method fields take the type range from dbTpMethodBase up to dbTpStructure; the walk below stops
// at the first one, so stored fields after it are not walked.
inline bool isMethodField(const dbFieldDescriptor* fd) {
    return fd->storedType >= dbTpMethodBase && fd->storedType < dbTpStructure;
}

inline const dbVarying* varying(const byte* p, const dbFieldDescriptor* fd) {
    return reinterpret_cast<const dbVarying*>(p + fd->storedOffset);
}

// Walks the variable parts of the sibling list `first` stored in `src` (a row, or an array
// element with offsets relative to it) in packing order, skipping `skip`, as they would be laid
// out from `pos`. With `dst`, copies them there and points dst's offsets at the copies.
// Returns the end; *maxStart receives the largest offset at which a walked part starts in src.
size_t walkVariableParts(dbFieldDescriptor* first, byte* dst, const byte* src, size_t pos,
                         const dbFieldDescriptor* skip, size_t* maxStart) {
    // The sibling list is circular: the loop ends when it comes back to `first`.
    dbFieldDescriptor* fd = first;
    do {
        if (isMethodField(fd)) {
            break;
        }
        // The skipped field's bytes are neither walked nor copied; addInverseReference uses this
        // to leave out the array it is about to place last.
        if (fd == skip) {
            fd = fd->next;
            continue;
        }
        switch (fd->storedType) {
            // Strings need no alignment. Example: pos 40 and a 6-byte string give a copy at 40,
            // offs 40 in dst, and pos 46.
            case dbTpString: {
                const dbVarying* v = varying(src, fd);
                *maxStart = std::max<size_t>(*maxStart, v->offs);
                if (dst != nullptr) {
                    memcpy(dst + pos, src + v->offs, v->size);
                    auto* d = reinterpret_cast<dbVarying*>(dst + fd->storedOffset);
                    d->size = v->size;
                    d->offs = uint32_t(pos);
                }
                pos += v->size;
                break;
            }
            // The element block is aligned to the element's alignment. Example: pos 46, align 4
            // and 3 elements of 4 bytes give block 48 and pos 60.
            case dbTpArray: {
                const dbVarying* v = varying(src, fd);
                dbFieldDescriptor* elem = fd->members;
                const size_t es = elem->storedSize;
                pos = alignUp(pos, elem->align);
                // An empty array has no bytes, so its offset does not count towards maxStart.
                if (v->size != 0) {
                    *maxStart = std::max<size_t>(*maxStart, v->offs);
                }
                const size_t block = pos;
                if (dst != nullptr) {
                    memcpy(dst + block, src + v->offs, v->size * es);
                    auto* d = reinterpret_cast<dbVarying*>(dst + fd->storedOffset);
                    d->size = v->size;
                    d->offs = uint32_t(block);
                }
                pos += v->size * es;
                // Elements with variable parts of their own have those parts laid out after the
                // whole block, element by element.
                if (elem->storedType == dbTpString || elem->storedType == dbTpArray ||
                    elem->storedType == dbTpStructure) {
                    for (size_t i = 0; i < v->size; i++) {
                        const size_t start = block + i * es;
                        size_t inner = 0;
                        // The inner walk treats the element as its row: positions go in and come
                        // back relative to `start`, and its maxStart is rebased by the element's
                        // offset in src.
                        pos = start + walkVariableParts(
                                          elem, dst != nullptr ? dst + start : nullptr,
                                          src + v->offs + i * es, pos - start, nullptr, &inner);
                        *maxStart = std::max(*maxStart, v->offs + i * es + inner);
                    }
                }
                break;
            }
            // A structure's members lie inline in the row, so their variable parts are walked at
            // the same level, with the same skip.
            case dbTpStructure:
                pos = walkVariableParts(fd->members, dst, src, pos, skip, maxStart);
                break;
            default:
                break;
        }
        fd = fd->next;
    } while (fd != first);
    return pos;
}

}  // namespace

// ---- cursor -------------------------------------------------------------------------------------

dbAnyCursor::dbAnyCursor(dbTableDescriptor& desc, int cursorType, void* object)
    : db(desc.database == dbAnyDatabase() ? nullptr : desc.database),
      table(&desc),
      type(byte(cursorType)),
      defaultType(byte(cursorType)),
      record(object),
      declared(&desc) {}

void dbAnyCursor::reset() {
    // Unlinking takes the cursor out of its thread's list, so refreshCursors no longer touches it.
    unlink();
    selection = dbSelection();
    allRecords = 0;
    firstId = lastId = currentId = 0;
    inOwnUpdate = 0;
    movedByRemove = 0;
}

// The descriptor's database, when it is a real one, replaces the one taken at construction on
// every select.
int dbAnyCursor::select(int cursorType) {
    type = byte(cursorType);
    dbDatabase* owner = declared->database;
    if (owner != nullptr && owner != dbAnyDatabase()) {
        db = owner;
    }
    dbAssert(db != nullptr);
    reset();
    dbAssert(db->isOpen);
    // The declared descriptor is mapped to the one bound to this database before its table row is
    // read.
    table = db->tableFor(declared);
    dbAssert(table->tableRecordId != 0 && table->database == db);
    // The lock follows the cursor's type: exclusive for an update cursor, shared otherwise.
    db->lockDatabase(type == dbCursorForUpdate ? dbDatabase::dbExclusiveLock
                                               : dbDatabase::dbSharedLock);
    // Bounds and count are read from the table row at this moment. Example: an empty table gives
    // firstId 0 and currentId 0, fetches nothing and returns 0.
    const dbTable* t = db->tableRow(table->tableRecordId);
    firstId = t->firstRow;
    lastId = t->lastRow;
    const int n = int(t->nRows);
    allRecords = 1;
    dbDatabaseThreadContext* ctx = db->threadContext.get();
    dbAssert(ctx != nullptr);
    // Linking lets refreshCursors reach this cursor when another operation of this thread changes
    // or removes its row.
    ctx->cursors.link(this);
    currentId = firstId;
    if (currentId != 0 && prefetch) {
        fetch();
    }
    return n;
}

// The object is returned without being read again; with prefetch off it holds whatever was last
// fetched.
void* dbAnyCursor::currentObject() const {
    if (currentId == 0) {
        throw dbException(0);
    }
    return record;
}

void dbAnyCursor::fetch() {
    // The handle must be live and name a row object, not a free slot or another kind of object.
    dbAssert(db != nullptr && currentId != 0 && currentId < db->currentIds);
    const uint32_t e = db->currentIndex[currentId];
    dbAssert(!(e & dbFreeHandleFlag) && (e & dbFlagsMask) == dbRowObject);
    table->unpackRecord(record, db->objectAt(currentId));
}

bool dbAnyCursor::next() {
    if (currentId == 0 || db == nullptr) {
        return false;
    }
    // Rows of a table are chained through the header's next field; 0 marks the last row.
    const oid_t following = reinterpret_cast<const dbRecord*>(db->objectAt(currentId))->next;
    if (following == 0) {
        return false;
    }
    currentId = following;
    if (prefetch) {
        fetch();
    }
    return true;
}

void dbAnyCursor::update() {
    dbAssert(type == dbCursorForUpdate && currentId != 0 && db != nullptr);
    // inOwnUpdate makes refreshCursors skip this cursor, so its object, which is the source of the
    // write, is not refetched during the update; it is cleared on both paths.
    inOwnUpdate = 1;
    try {
        db->updateRecord(currentId, table, record);
    } catch (...) {
        inOwnUpdate = 0;
        throw;
    }
    inOwnUpdate = 0;
}

void dbAnyCursor::remove() {
    dbAssert(type == dbCursorForUpdate && currentId != 0 && db != nullptr);
    inOwnUpdate = 1;
    // The new position is worked out before removal, while the row and its links are still
    // readable. Example: rows 5, 7, 9; removing 9 gives currentId 7 and lastId 7; removing the
    // only row zeroes all three ids.
    const oid_t removed = currentId;
    const dbRecord* rec = reinterpret_cast<const dbRecord*>(db->objectAt(removed));
    const oid_t next = rec->next;
    const oid_t prev = rec->prev;
    if (next == 0) {
        if (removed == firstId) {
            currentId = lastId = firstId = 0;
        } else {
            currentId = prev;
            lastId = prev;
        }
    } else {
        currentId = next;
        if (removed == firstId) {
            firstId = next;
        }
    }
    try {
        db->removeRecord(table, removed);
    } catch (...) {
        inOwnUpdate = 0;
        throw;
    }
    // Set only after a successful removal.
    movedByRemove = 1;
    inOwnUpdate = 0;
    // The cursor now sits on the neighbour chosen above, so that row is read into the object.
    if (currentId != 0) {
        fetch();
    }
}

// ---- row operations
// ------------------------------------------------------------------------------

void dbDatabase::refreshCursors(oid_t id, bool removed) {
    // Only the calling thread's cursors are visited; with no thread context nothing is done.
    dbDatabaseThreadContext* ctx = threadContext.get();
    if (ctx == nullptr) {
        return;
    }
    for (dbL2List* l = ctx->cursors.next; l != &ctx->cursors; l = l->next) {
        dbAnyCursor* cursor = dbAnyCursor::fromLink(l);
        // Cursors on other rows are left alone, and so is one whose own update or remove is in
        // progress.
        if (cursor->currentId != id || cursor->inOwnUpdate) {
            continue;
        }
        // A cursor on a removed row loses its current row; one on a changed row rereads it when
        // prefetch is set.
        if (removed) {
            cursor->currentId = 0;
        } else if (cursor->prefetch) {
            cursor->fetch();
        }
    }
}

void dbDatabase::changeIndexes(dbTableDescriptor* table, oid_t id, bool insert, bool onlyChanged,
                               size_t hint) {
    for (dbFieldDescriptor* fd = table->hashedFields; fd != nullptr; fd = fd->nextHashed) {
        // Fields without an index are skipped; with onlyChanged, so are those
        // markChangedIndexedFields did not flag dbUpdated. The hint goes only to hash inserts.
        if (fd->hashTable == 0 || (onlyChanged && !(fd->layoutFlags & dbUpdated))) {
            continue;
        }
        if (insert) {
            dbHashTable::insert(this, fd->hashTable, id, fd, hint);
        } else {
            dbHashTable::remove(this, fd->hashTable, id, fd);
        }
    }
    for (dbFieldDescriptor* fd = table->treeFields; fd != nullptr; fd = fd->nextInTree) {
        if (fd->tTree == 0 || (onlyChanged && !(fd->layoutFlags & dbUpdated))) {
            continue;
        }
        if (insert) {
            dbTtree::insert(this, fd->tTree, id, fd);
        } else {
            dbTtree::remove(this, fd->tTree, id, fd);
        }
    }
}

oid_t dbDatabase::insertRecord(dbTableDescriptor* table, const void* object) {
    dbAssert(isOpen);
    table = tableFor(table);
    dbAssert(table->tableRecordId != 0);
    lockDatabase(dbExclusiveLock);
    modified = 1;
    const size_t size = table->recordSize(object);
    // Packed aside first: the object's strings may point into space this allocation reuses.
    dbSmallBuffer buf(size);
    memset(buf.base(), 0, size);
    table->packRecord(reinterpret_cast<byte*>(buf.base()), object);
    const oid_t id = appendRow(table->tableRecordId, size);
    byte* row = objectAt(id);
    memcpy(row + sizeof(dbRecord), buf.base() + sizeof(dbRecord), size - sizeof(dbRecord));

    for (dbFieldDescriptor* fd = table->inverseFields; fd != nullptr; fd = fd->nextInverse) {
        if (fd->storedType == dbTpArray) {
            const dbVarying* v = varying(objectAt(id), fd);
            // The row is read again for each element, and elements past its current size are
            // skipped, since the upkeep for one element may change this row's data.
            for (size_t i = v->size; i-- > 0;) {
                const byte* r = objectAt(id);
                const dbVarying* cur = varying(r, fd);
                if (i >= cur->size) {
                    continue;
                }
                const oid_t to = reinterpret_cast<const oid_t*>(r + cur->offs)[i];
                if (to != 0) {
                    addInverseReference(fd, id, to);
                }
            }
        } else {
            const oid_t to = *reinterpret_cast<const oid_t*>(objectAt(id) + fd->storedOffset);
            if (to != 0) {
                addInverseReference(fd, id, to);
            }
        }
    }
    // Indexes are filled last, from the stored row, with the table's new row count as the hash
    // hint.
    changeIndexes(table, id, true, false, tableRow(table->tableRecordId)->nRows);
    return id;
}

void dbDatabase::updateRecord(oid_t id, dbTableDescriptor* table, const void* object) {
    dbAssert(isOpen);
    table = tableFor(table);
    lockDatabase(dbExclusiveLock);
    const size_t size = table->recordSize(object);
    const byte* old = objectAt(id);
    // Flags dbUpdated on indexed fields whose value differs, for the two changeIndexes calls
    // below.
    table->markChangedIndexedFields(old, object);

    // Marks the row so removeInverseReference never touches it while its own references are being
    // changed; cleared on both paths.
    updatedRowId = id;
    try {
        for (dbFieldDescriptor* fd = table->inverseFields; fd != nullptr; fd = fd->nextInverse) {
            if (fd->storedType == dbTpArray) {
                const dbVarying* v = varying(objectAt(id), fd);
                const oid_t* stored = reinterpret_cast<const oid_t*>(objectAt(id) + v->offs);
                // Old and new references are copied into vectors, so upkeep that changes the
                // stored row cannot disturb the comparison.
                std::vector<oid_t> before(stored, stored + v->size);
                size_t n = 0;
                const oid_t* elems = static_cast<const oid_t*>(
                    fd->arrayAccess(static_cast<const byte*>(object) + fd->objectOffset, &n));
                std::vector<oid_t> after(elems, elems + n);
                // Each search starts where the previous element was found, runs forward to the
                // end, then backward from that start.
                auto contains = [](const std::vector<oid_t>& in, oid_t x, size_t& at) {
                    for (size_t i = at; i < in.size(); i++) {
                        if (in[i] == x) {
                            at = i;
                            return true;
                        }
                    }
                    for (size_t i = std::min(at, in.size()); i-- > 0;) {
                        if (in[i] == x) {
                            at = i;
                            return true;
                        }
                    }
                    return false;
                };
                // Only membership is compared, so duplicates are ignored. Example: before {3, 5,
                // 0}, after {5, 8}: 3 loses its back reference, 8 gains one, 5 and 0 stay; [4, 4]
                // to [4] removes nothing.
                size_t at = 0;
                for (oid_t x : before) {
                    if (x != 0 && !contains(after, x, at)) {
                        removeInverseReference(fd, id, x);
                    }
                }
                at = 0;
                for (oid_t x : after) {
                    if (x != 0 && !contains(before, x, at)) {
                        addInverseReference(fd, id, x);
                    }
                }
            } else {
                const oid_t before =
                    *reinterpret_cast<const oid_t*>(objectAt(id) + fd->storedOffset);
                const oid_t after = *reinterpret_cast<const oid_t*>(
                    static_cast<const byte*>(object) + fd->objectOffset);
                // A single reference is touched only when it changes; 0 means none and gets no
                // upkeep.
                if (before != after) {
                    if (before != 0) {
                        removeInverseReference(fd, id, before);
                    }
                    if (after != 0) {
                        addInverseReference(fd, id, after);
                    }
                }
            }
        }
    } catch (...) {
        updatedRowId = 0;
        throw;
    }
    updatedRowId = 0;

    // Index entries of changed fields go while the old values are still stored, and come back
    // below from the new ones.
    changeIndexes(table, id, false, true, 0);
    // Packed aside: the object's strings usually point into the row being replaced.
    dbSmallBuffer buf(size);
    memset(buf.base(), 0, size);
    table->packRecord(reinterpret_cast<byte*>(buf.base()), object);
    // Only the bytes after the header are copied, so the header of the resized row stays.
    byte* row = resizeRow(id, size);
    memcpy(row + sizeof(dbRecord), buf.base() + sizeof(dbRecord), size - sizeof(dbRecord));
    modified = 1;
    changeIndexes(table, id, true, true, 0);
    // Flags are cleared on every field so the next update starts with none set.
    for (dbFieldDescriptor* fd = table->allFields; fd != nullptr; fd = fd->nextInTable) {
        fd->layoutFlags &= ~dbUpdated;
    }
    refreshCursors(id);
}

void dbDatabase::removeRecord(dbTableDescriptor* table, oid_t id) {
    dbAssert(isOpen);
    table = tableFor(table);
    lockDatabase(dbExclusiveLock);
    modified = 1;
    // Inverse references go first, while the row is still readable; index entries are then removed
    // by its stored values before the row is unlinked.
    removeInverseReferences(table, id);
    changeIndexes(table, id, false, false, 0);
    unlinkRow(table->tableRecordId, id);
    refreshCursors(id, true);
}

void dbDatabase::removeInverseReferences(dbTableDescriptor* table, oid_t id) {
    // The row is recorded as being removed, so a cascade that leads back to it stops there; the
    // mark is popped on both paths.
    cascadeVisited.push_back(id);
    try {
        for (dbFieldDescriptor* fd = table->inverseFields; fd != nullptr; fd = fd->nextInverse) {
            if (fd->storedType == dbTpArray) {
                for (size_t i = varying(objectAt(id), fd)->size; i-- > 0;) {
                    // Re-reading here is also why elements past the current size are skipped
                    // below.
                    const byte* r = objectAt(id);  // read again: a cascade may change it
                    const dbVarying* v = varying(r, fd);
                    if (i >= v->size) {
                        continue;
                    }
                    const oid_t to = reinterpret_cast<const oid_t*>(r + v->offs)[i];
                    if (to != 0) {
                        removeInverseReference(fd, id, to);
                    }
                }
            } else {
                const oid_t to = *reinterpret_cast<const oid_t*>(objectAt(id) + fd->storedOffset);
                if (to != 0) {
                    removeInverseReference(fd, id, to);
                }
            }
        }
    } catch (...) {
        cascadeVisited.pop_back();
        throw;
    }
    cascadeVisited.pop_back();
}

void dbDatabase::removeInverseReference(dbFieldDescriptor* fd, oid_t from, oid_t to) {
    // Nothing is done for a self reference, the row under update, an id out of range or not a live
    // row, or a row already being removed further up the cascade.
    if (to == from || to == updatedRowId || to >= currentIds ||
        (currentIndex[to] & dbFreeHandleFlag) || (currentIndex[to] & dbFlagsMask) != dbRowObject ||
        std::find(cascadeVisited.begin(), cascadeVisited.end(), to) != cascadeVisited.end()) {
        return;
    }
    dbFieldDescriptor* inv = fd->inverseField;
    if (inv == nullptr) {
        return;
    }
    byte* target = objectForUpdate(to);
    // With cascade delete, the target is removed when this was its only link back: a single
    // reference, or an array of fewer than 2. Example: {from} removes the target; {from, 9} only
    // drops `from`.
    if ((fd->indexFlags & DB_FIELD_CASCADE_DELETE) &&
        (inv->storedType != dbTpArray || varying(target, inv)->size < 2)) {
        removeRecord(tableFor(inv->ownerTable), to);
        return;
    }
    if (inv->storedType == dbTpArray) {
        auto* v = reinterpret_cast<dbVarying*>(target + inv->storedOffset);
        oid_t* e = reinterpret_cast<oid_t*>(target + v->offs);
        // Only the last occurrence is removed, closing the gap. Example: {4, 9, 4} without 4
        // becomes {4, 9}.
        for (size_t i = v->size; i-- > 0;) {
            if (e[i] == from) {
                memmove(e + i, e + i + 1, (v->size - i - 1) * sizeof(oid_t));
                v->size -= 1;
                break;
            }
        }
    } else {
        auto* r = reinterpret_cast<oid_t*>(target + inv->storedOffset);
        // A single back reference is cleared only when it still names `from`.
        if (*r == from) {
            *r = 0;
        }
    }
    refreshCursors(to);
}

void dbDatabase::addInverseReference(dbFieldDescriptor* fd, oid_t from, oid_t to) {
    if (to == from) {
        return;
    }
    dbFieldDescriptor* inv = fd->inverseField;
    if (inv == nullptr) {
        return;
    }
    // Unlike removal, adding asserts that the target is a live row.
    dbAssert(to < currentIds && !(currentIndex[to] & dbFreeHandleFlag) &&
             (currentIndex[to] & dbFlagsMask) == dbRowObject);
    if (inv->storedType != dbTpArray) {
        // A single back reference is overwritten, replacing whatever it named.
        byte* target = objectForUpdate(to);
        *reinterpret_cast<oid_t*>(target + inv->storedOffset) = from;
        refreshCursors(to);
        return;
    }
    dbTableDescriptor* owner = tableFor(inv->ownerTable);
    const byte* t = objectAt(to);
    const size_t oldSize = reinterpret_cast<const dbRecord*>(t)->size;
    const dbVarying arr = *varying(t, inv);
    const size_t count = arr.size;
    size_t maxStart = 0;
    // b is where the array would start if placed after every other variable part, aligned to 4.
    const size_t b = alignUp(
        walkVariableParts(owner->fieldList, nullptr, t, owner->fixedSize, inv, &maxStart), 4);
    // The row is kept when it has room for one more id at b; otherwise room doubles. Example: b
    // 60, count 3, oldSize 72 needs 76, so newSize is 92.
    const size_t newSize = oldSize >= b + 4 * (count + 1) ? oldSize : b + 8 * (count + 1);
    // The old row is copied aside, since resizing may move or reuse its space.
    dbSmallBuffer aside(oldSize);
    memcpy(aside.base(), t, oldSize);
    const byte* src = reinterpret_cast<const byte*>(aside.base());
    byte* nt = resizeRow(to, newSize);
    // In place only when the row did not move, the array already starts at b and no other part
    // starts at or after b.
    if (nt == t && arr.offs == b && (maxStart < b)) {
        reinterpret_cast<oid_t*>(nt + b)[count] = from;
        reinterpret_cast<dbVarying*>(nt + inv->storedOffset)->size = uint32_t(count + 1);
    } else {
        // Otherwise the row is rebuilt from the copy: fixed part, then every other variable part,
        // then the array at b with `from` added.
        memset(nt + sizeof(dbRecord), 0, newSize - sizeof(dbRecord));
        memcpy(nt + sizeof(dbRecord), src + sizeof(dbRecord), owner->fixedSize - sizeof(dbRecord));
        size_t ignored = 0;
        walkVariableParts(owner->fieldList, nt, src, owner->fixedSize, inv, &ignored);
        memcpy(nt + b, src + arr.offs, count * sizeof(oid_t));
        reinterpret_cast<oid_t*>(nt + b)[count] = from;
        auto* v = reinterpret_cast<dbVarying*>(nt + inv->storedOffset);
        v->size = uint32_t(count + 1);
        v->offs = uint32_t(b);
    }
    refreshCursors(to);
}
