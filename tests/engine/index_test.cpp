// Field indexes: T-tree insert and remove cases with the order and balance invariants, hash
// tables with their chains, both checked against a reference after random work.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine286/hash_table.h"
#include "engine286/ttree.h"
#include "store_fixture.h"

namespace {

// Test record type: key has both a tree and a hash flag, name only a hash flag. The fixture builds
// the indexes by hand.
class Item {
  public:
    int32_t key;
    const char* name;
    KEST_DESCRIBE(Item, KEST_KEY(key, INDEXED | HASHED), KEST_KEY(name, HASHED));
};

}  // namespace

KEST_REGISTER(Item);

namespace {

// Makes one Item table together with a T-tree and a hash table on its key. add and remove keep
// both indexes in step with the rows, and checkAgainst compares them with a reference map.
struct IndexFixture : StoreFixture {
    dbTableDescriptor& desc = Item::dbDescriptor;
    dbFieldDescriptor* key = desc.findField("key");
    dbFieldDescriptor* name = desc.findField("name");
    oid_t table = 0;
    oid_t tree = 0;
    oid_t hash = 0;

    IndexFixture() {
        // The table's record is a new row of the meta table, and writeTableRecord fills it from
        // the descriptor.
        table = db.appendRow(dbMetaTableId, desc.tableRowSize());
        desc.writeTableRecord(db.tableRowForUpdate(table));
        tree = dbTtree::create(&db);
        // Created for zero rows, which gives 16383 buckets (see SizedForTheRowCount).
        hash = dbHashTable::create(&db, 0);
    }
    oid_t add(int32_t k, const char* n = "x") {
        Item item{k, n};
        oid_t id = db.appendRow(table, desc.recordSize(&item));
        desc.packRecord(db.objectAt(id), &item);
        dbTtree::insert(&db, tree, id, key);
        // The current row count is passed so that the hash table can grow as rows are added.
        dbHashTable::insert(&db, hash, id, key, db.tableRow(table)->nRows);
        return id;
    }
    void remove(oid_t id) {
        // Both index entries are removed while the row still exists. Each removal is given the key
        // field and works from the row's stored key.
        dbTtree::remove(&db, tree, id, key);
        dbHashTable::remove(&db, hash, id, key);
        db.unlinkRow(table, id);
    }
    // Reads the key straight from the packed record bytes, so the order check does not depend on
    // the descriptor.
    int32_t keyOf(oid_t id) { return reinterpret_cast<int32_t*>(db.objectAt(id) + 12)[0]; }
    dbTtreeNode* page(oid_t id) { return reinterpret_cast<dbTtreeNode*>(db.internalObjectAt(id)); }
    // The tree object's first field holds the root page id; 0 means the tree is empty.
    oid_t root() { return *reinterpret_cast<oid_t*>(db.internalObjectAt(tree)); }

    // Height of the subtree; appends its rows in order and checks each page.
    int checkTree(oid_t p, std::vector<oid_t>& rows) {
        if (p == 0) {
            return 0;
        }
        dbTtreeNode n = *page(p);
        EXPECT_GE(n.nItems, 1);
        EXPECT_LE(n.nItems, dbTtreePageRows);
        int hl = checkTree(n.left, rows);
        rows.insert(rows.end(), n.item, n.item + n.nItems);
        int hr = checkTree(n.right, rows);
        EXPECT_EQ(n.balance, hr - hl) << "page " << p;
        EXPECT_LE(std::abs(hr - hl), 1);
        return 1 + std::max(hl, hr);
    }
    void checkAgainst(const std::map<oid_t, int32_t>& reference) {
        std::vector<oid_t> rows;
        checkTree(root(), rows);
        ASSERT_EQ(rows.size(), reference.size());
        // Neighbouring keys may be equal but must never fall, because duplicate keys are allowed.
        for (size_t i = 1; i < rows.size(); i++) {
            ASSERT_LE(keyOf(rows[i - 1]), keyOf(rows[i])) << "tree out of order at " << i;
        }
        // Row ids are sorted before comparing, because the reference map lists its ids in
        // ascending order.
        std::vector<oid_t> sorted = rows;
        std::sort(sorted.begin(), sorted.end());
        std::vector<oid_t> expected;
        for (auto& [id, k] : reference) {
            expected.push_back(id);
        }
        ASSERT_EQ(sorted, expected);

        auto* h = reinterpret_cast<dbHashTableHeader*>(db.internalObjectAt(hash));
        std::vector<oid_t> chained;
        uint32_t used = 0;
        for (uint32_t b = 0; b < h->bucketCount; b++) {
            // Bucket ids are stored 1024 to a page on consecutive pages. For example, bucket 2050
            // is slot 2 of the third page.
            oid_t pageId = h->firstBucketPage + b / 1024;
            oid_t item = reinterpret_cast<oid_t*>(db.internalObjectAt(pageId))[b % 1024];
            used += item != 0;
            for (; item != 0;) {
                auto* it = reinterpret_cast<dbHashTableItem*>(db.internalObjectAt(item));
                // Each item's stored hash, taken modulo the bucket count, must match its bucket,
                // and must equal the hash worked out again from the record.
                ASSERT_EQ(it->hash % h->bucketCount, b);
                ASSERT_EQ(it->hash, key->hashKey(db.objectAt(it->record)));
                chained.push_back(it->record);
                item = it->next;
            }
        }
        // usedBuckets counts buckets that are not empty, not items.
        EXPECT_EQ(used, h->usedBuckets);
        std::sort(chained.begin(), chained.end());
        ASSERT_EQ(chained, expected);
    }
};

// A page holds 125 rows, so rising keys fill the root. The 126th row is larger than all of them
// and opens a right leaf, which makes the root's balance +1.
TEST(Ttree, IncreasingKeysFillTheRootThenGoRight) {
    IndexFixture f;
    std::map<oid_t, int32_t> ref;
    for (int i = 0; i < 125; i++) {
        ref[f.add(i)] = i;
    }
    dbTtreeNode* r = f.page(f.root());
    EXPECT_EQ(r->nItems, 125);
    EXPECT_EQ(r->right, 0u);
    oid_t last = f.add(125);
    ref[last] = 125;
    r = f.page(f.root());
    EXPECT_EQ(r->nItems, 125);
    ASSERT_NE(r->right, 0u);
    EXPECT_EQ(f.page(r->right)->nItems, 1);
    EXPECT_EQ(f.page(r->right)->item[0], last);
    EXPECT_EQ(r->balance, 1);
    f.checkAgainst(ref);

    // Removing the only row of the leaf page removes the page and lowers the subtree.
    oid_t leaf = r->right;
    f.remove(last);
    ref.erase(last);
    r = f.page(f.root());
    EXPECT_EQ(r->right, 0u);
    EXPECT_EQ(r->balance, 0);
    // The page of the removed leaf is freed: its handle carries dbFreeHandleFlag.
    EXPECT_TRUE(f.db.currentIndex[leaf] & dbFreeHandleFlag);
    f.checkAgainst(ref);
}

TEST(Ttree, FullPageInsertPushesAnEndRowDown) {
    IndexFixture f;
    std::map<oid_t, int32_t> ref;
    oid_t first = 0, lastRow = 0;
    for (int i = 0; i < 125; i++) {
        oid_t id = f.add(2 * i);
        ref[id] = 2 * i;
        first = i == 0 ? id : first;
        lastRow = id;
    }
    // Keys 0..248 fill the root. Inserting 3 pushes the smallest row (key 0) into a new left page,
    // so the root's first key becomes 2.
    ref[f.add(3)] = 3;  // balanced page: its first row moves to the left subtree
    dbTtreeNode* r = f.page(f.root());
    ASSERT_NE(r->left, 0u);
    EXPECT_EQ(f.page(r->left)->item[0], first);
    EXPECT_EQ(r->balance, -1);
    EXPECT_EQ(f.keyOf(r->item[0]), 2);
    // Inserting 5 into the full page that leans left pushes its largest row (key 248) right, and
    // the balance goes back to 0.
    ref[f.add(5)] = 5;  // leaning left: its last row moves to the right subtree
    r = f.page(f.root());
    ASSERT_NE(r->right, 0u);
    EXPECT_EQ(f.page(r->right)->item[0], lastRow);
    EXPECT_EQ(r->balance, 0);
    f.checkAgainst(ref);
}

TEST(Ttree, EqualKeysAreRemovedByRowId) {
    IndexFixture f;
    std::map<oid_t, int32_t> ref;
    oid_t ids[3];
    for (auto& id : ids) {
        id = f.add(7);
        ref[id] = 7;
    }
    ref[f.add(3)] = 3;
    // Three rows have key 7. Removing the middle one must pick it by row id and leave the other
    // two in place.
    f.remove(ids[1]);
    ref.erase(ids[1]);
    f.checkAgainst(ref);
    std::vector<oid_t> rows;
    f.checkTree(f.root(), rows);
    EXPECT_NE(std::find(rows.begin(), rows.end(), ids[0]), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), ids[2]), rows.end());
}

TEST(Ttree, RandomInsertsAndRemovesKeepOrderAndBalance) {
    IndexFixture f;
    // A fixed seed makes the same 12000 steps run every time. About 60% are inserts with keys
    // 0..299, so there are many duplicates.
    std::mt19937 rng(2024);
    std::map<oid_t, int32_t> ref;
    for (int step = 1; step <= 12000; step++) {
        if (ref.empty() || rng() % 10 < 6) {
            int32_t k = int32_t(rng() % 300);
            ref[f.add(k)] = k;
        } else {
            auto it = ref.begin();
            std::advance(it, rng() % ref.size());
            f.remove(it->first);
            ref.erase(it);
        }
        if (step % 1000 == 0) {
            f.checkAgainst(ref);
            // Stops at the first fatal check, so one broken tree does not flood the output with
            // later failures.
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
    // Remove everything: the tree ends empty.
    while (!ref.empty()) {
        f.remove(ref.begin()->first);
        ref.erase(ref.begin());
    }
    EXPECT_EQ(f.root(), 0u);
    f.checkAgainst(ref);
}

TEST(Ttree, DropFreesEveryPage) {
    IndexFixture f;
    for (int i = 0; i < 400; i++) {
        // 400 rows over 37 distinct keys fill at least four pages. Every page and the tree object
        // itself must be freed by drop.
        f.add(i % 37);
    }
    std::vector<oid_t> pages;
    std::function<void(oid_t)> collect = [&](oid_t p) {
        if (p != 0) {
            pages.push_back(p);
            collect(f.page(p)->left);
            collect(f.page(p)->right);
        }
    };
    collect(f.root());
    EXPECT_GE(pages.size(), 4u);
    dbTtree::drop(&f.db, f.tree);
    for (oid_t p : pages) {
        EXPECT_TRUE(f.db.currentIndex[p] & dbFreeHandleFlag);
    }
    EXPECT_TRUE(f.db.currentIndex[f.tree] & dbFreeHandleFlag);
}

TEST(HashTable, SizedForTheRowCount) {
    StoreFixture s;
    struct Case {
        size_t rows;
        uint32_t buckets;
    } cases[] = {{0, 16383}, {16382, 16383}, {16383, 32767}, {20000, 32767}, {40000, 65535}};
    for (const Case& c : cases) {
        oid_t id = dbHashTable::create(&s.db, c.rows);
        auto* h = reinterpret_cast<dbHashTableHeader*>(s.db.internalObjectAt(id));
        EXPECT_EQ(h->bucketCount, c.buckets) << c.rows;
        EXPECT_EQ(h->usedBuckets, 0u);
        offs_t firstPage = s.db.currentIndex[h->firstBucketPage] & ~dbFlagsMask;
        EXPECT_EQ(firstPage % 4096, 0u);
        // (16383+1)/1024 gives 16 pages. They must sit 4096 bytes apart from a page-aligned start,
        // so the last one is at first+15*4096.
        size_t pages = (c.buckets + 1) / 1024;
        EXPECT_EQ(s.db.currentIndex[h->firstBucketPage + pages - 1] & ~dbFlagsMask,
                  firstPage + (pages - 1) * 4096);
        dbHashTable::drop(&s.db, id);
        EXPECT_TRUE(s.db.currentIndex[id] & dbFreeHandleFlag);
    }
}

TEST(HashTable, GrowsWhenMoreRowsComeAndTwoThirdsAreUsed) {
    IndexFixture f;
    std::map<oid_t, int32_t> ref;
    for (int i = 0; i < 20000; i++) {
        // 20000 rows are more than the 16383 buckets the fixture started with, so the table must
        // have grown to 32767 buckets.
        ref[f.add(i * 7919)] = i;
    }
    auto* h = reinterpret_cast<dbHashTableHeader*>(f.db.internalObjectAt(f.hash));
    EXPECT_EQ(h->bucketCount, 32767u);
    f.checkAgainst(ref);
}

TEST(HashTable, StringKeysHashTheCharacters) {
    IndexFixture f;
    Item item{1, "abc"};
    oid_t id = f.db.appendRow(f.table, f.desc.recordSize(&item));
    f.desc.packRecord(f.db.objectAt(id), &item);
    // The name hash is a base-31 polynomial over the characters: ('a'*31+'b')*31+'c' = 96354.
    EXPECT_EQ(f.name->hashKey(f.db.objectAt(id)), uint32_t(('a' * 31 + 'b') * 31 + 'c'));
    oid_t h = dbHashTable::create(&f.db, 0);
    dbHashTable::insert(&f.db, h, id, f.name, 1);
    dbHashTable::remove(&f.db, h, id, f.name);
    // The row was already removed from its chain, so a second removal throws instead of passing
    // silently.
    EXPECT_THROW(dbHashTable::remove(&f.db, h, id, f.name), dbException);  // not in the chain
}

}  // namespace
