// Descriptors and record layout: stored offsets and sizes, packing and unpacking, change
// marking, the date-time structure, arrays, and the declaration errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine286/class.h"
#include "engine286/sync_w32.h"

namespace {

// Stored at offsets 12, 16 and 24 like the hand-built example, giving a fixed size of 32 that the
// round-trip test relies on.
class Person {
  public:
    int32_t age;
    const char* name;
    double weight;
    KEST_DESCRIBE(Person, KEST_FIELD(age), KEST_FIELD(name), KEST_FIELD(weight));
};

// owner is a reference, and its descriptor resolves to Person's registered descriptor.
class Pet {
  public:
    const char* name;
    dbReference<Person> owner;
    KEST_DESCRIBE(Pet, KEST_FIELD(name), KEST_FIELD(owner));
};

// The date-time member is stored as a structure with one int4 member, stamp, so room follows at
// stored offset 16.
class Visit {
  public:
    dbDateTime when;
    int32_t room;
    KEST_DESCRIBE(Visit, KEST_FIELD(when), KEST_FIELD(room));
};

// The same date-time, but declared INDEXED, which passes the index flag on to its stamp member.
class IndexedVisit {
  public:
    dbDateTime when;
    KEST_DESCRIBE(IndexedVisit, KEST_KEY(when, INDEXED));
};

// id has a tree index, n and r are hashed and plain has none: the change-marking test needs each
// kind.
class Keyed {
  public:
    const char* id;
    int32_t n;
    int32_t plain;
    double r;
    KEST_DESCRIBE(Keyed, KEST_KEY(id, INDEXED), KEST_KEY(n, HASHED), KEST_FIELD(plain),
                  KEST_KEY(r, HASHED));
};

// flag is a single byte, yet numbers is stored at 16 and words at 24, and tail brings the fixed
// size to 40.
class WithArrays {
  public:
    int8_t flag;
    dbArray<int32_t> numbers;
    dbArray<const char*> words;
    const char* tail;
    KEST_DESCRIBE(WithArrays, KEST_FIELD(flag), KEST_FIELD(numbers), KEST_FIELD(words),
                  KEST_FIELD(tail));
};

}  // namespace

KEST_REGISTER(Person);
KEST_REGISTER(Pet);
KEST_REGISTER(Visit);
KEST_REGISTER(IndexedVisit);
KEST_REGISTER(Keyed);
KEST_REGISTER(WithArrays);

namespace {

// The example layout: a 4-byte integer at object offset 0, a string at 4, an 8-byte real at 8.
dbFieldDescriptor* describeExample() {
    auto* a = new dbFieldDescriptor("a", 0, 4, 0);
    dbSetFieldType(a, dbTpInt4, 4);
    // The string's object size is a pointer, but its stored form is the 8-byte dbVarying that the
    // pack tests read back.
    auto* s = new dbFieldDescriptor("s", 4, sizeof(char*), 0);
    dbSetStringType(s);
    auto* d = new dbFieldDescriptor("d", 8, 8, 0);
    dbSetFieldType(d, dbTpReal8, 8);
    // dbFieldList links the descriptors in the order given, so allFields starts with a and
    // fieldIndex counts 0, 1, 2.
    return dbFieldList({a, s, d});
}

TEST(Layout, ExampleOffsetsAndFixedSize) {
    dbTableDescriptor t("Example", nullptr, 0, describeExample);
    dbFieldDescriptor* a = t.findField("a");
    dbFieldDescriptor* s = t.findField("s");
    dbFieldDescriptor* d = t.findField("d");
    ASSERT_TRUE(a && s && d);
    // Stored fields start at 12: a takes 12..15, the varying string 16..23 and d 24..31, so the
    // fixed size is 32.
    EXPECT_EQ(a->storedOffset, 12);
    EXPECT_EQ(s->storedOffset, 16);
    EXPECT_EQ(d->storedOffset, 24);
    EXPECT_EQ(t.fixedSize, 32u);
    EXPECT_EQ(t.fieldCount, 3u);
    EXPECT_EQ(t.columnCount, 3u);
    // The object size follows this platform's pointers: 4 + pad + 8 + 8.
    EXPECT_EQ(t.objectSize, 24u);
    EXPECT_EQ(a->fieldIndex, 0);
    EXPECT_EQ(d->fieldIndex, 2);
    EXPECT_STREQ(t.allFields->fullName, "a");
    EXPECT_TRUE(s->layoutFlags & dbHasVariablePart);
}

// Every registered descriptor is reachable through registeredChain and is still unattached to a
// database.
TEST(Layout, RegisteredClassesAreInTheRegisteredList) {
    bool found = false;
    for (dbTableDescriptor* t = dbTableDescriptor::registeredChain; t; t = t->nextRegistered) {
        found |= t == &Person::dbDescriptor;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(Person::dbDescriptor.database, nullptr);
    EXPECT_EQ(Person::dbDescriptor.objectSize, sizeof(Person));
    EXPECT_EQ(Pet::dbDescriptor.findField("owner")->referencedTable, &Person::dbDescriptor);
    EXPECT_EQ(Pet::dbDescriptor.findField("owner")->storedType, dbTpReference);
}

TEST(Layout, PackUnpackRoundTrip) {
    Person p{42, "Chen Mei", 61.5};
    dbTableDescriptor& t = Person::dbDescriptor;
    // 32 fixed bytes plus the 8-character name and its terminating zero.
    size_t size = t.recordSize(&p);
    EXPECT_EQ(size, 32u + 9);
    // Filling with 0xEE makes any byte left unwritten stand out; packRecord returns the count of
    // bytes it wrote.
    std::vector<byte> rec(size, 0xEE);
    EXPECT_EQ(t.packRecord(rec.data(), &p), size);
    dbVarying v;
    // The string's dbVarying at stored offset 16 gives the text's size including its zero, 9, and
    // its offset from the record start, 32, so the text sits right after the fixed part.
    memcpy(&v, rec.data() + 16, 8);
    EXPECT_EQ(v.size, 9u);
    EXPECT_EQ(v.offs, 32u);
    EXPECT_STREQ(reinterpret_cast<char*>(rec.data() + 32), "Chen Mei");
    // After unpacking, name points into rec, so rec must outlive q.
    Person q{};
    t.unpackRecord(&q, rec.data());
    EXPECT_EQ(q.age, 42);
    EXPECT_EQ(q.weight, 61.5);
    EXPECT_EQ(q.name, reinterpret_cast<char*>(rec.data() + 32));  // points into the record
}

TEST(Layout, NullStringPacksAsEmptyString) {
    Person p{1, nullptr, 0};
    dbTableDescriptor& t = Person::dbDescriptor;
    // A null string still takes one byte: 32 + 1 = 33.
    size_t size = t.recordSize(&p);
    EXPECT_EQ(size, 33u);
    std::vector<byte> rec(size, 0xEE);
    t.packRecord(rec.data(), &p);
    dbVarying v;
    memcpy(&v, rec.data() + 16, 8);
    EXPECT_EQ(v.size, 1u);
    EXPECT_EQ(rec[32], 0);
    Person q{};
    t.unpackRecord(&q, rec.data());
    // Unpacking gives a non-null pointer to that zero byte, so readers never see a null name.
    ASSERT_NE(q.name, nullptr);
    EXPECT_STREQ(q.name, "");
    EXPECT_EQ(q.name, reinterpret_cast<char*>(rec.data() + 32));
}

TEST(Layout, EqualNamesShareOneInternedPointer) {
    // Field names are interned, so equal names in different tables share one pointer and can be
    // compared by address.
    EXPECT_EQ(Person::dbDescriptor.findField("name")->name,
              Pet::dbDescriptor.findField("name")->name);
    const char* literal = "name";
    dbSymbolTable::add(literal, 0);
    // After the add, the local literal compares equal by pointer to the field's name.
    EXPECT_EQ(literal, Pet::dbDescriptor.findField("name")->name);
}

TEST(Layout, DateTimeIsAStructureWithOneStoredMember) {
    dbTableDescriptor& t = Visit::dbDescriptor;
    dbFieldDescriptor* when = t.findField("when");
    dbFieldDescriptor* stamp = t.findField("when.stamp");
    ASSERT_TRUE(when && stamp);
    EXPECT_EQ(t.fieldCount, 3u);  // when, when.stamp, room: methods are not stored
    EXPECT_EQ(t.columnCount, 2u);
    // when is a structure covering the 4 bytes of stamp at the same stored offset 12; room follows
    // at 16, so the fixed size is 20.
    EXPECT_EQ(when->storedType, dbTpStructure);
    EXPECT_EQ(when->storedOffset, 12);
    EXPECT_EQ(when->storedSize, 4u);
    EXPECT_EQ(stamp->storedType, dbTpInt4);
    EXPECT_EQ(stamp->storedOffset, 12);
    EXPECT_EQ(t.findField("room")->storedOffset, 16);
    EXPECT_EQ(t.fixedSize, 20u);
    // "stamp" carries index flags 3, which act only when the date-time field is indexed.
    EXPECT_EQ(stamp->indexFlags & (HASHED | INDEXED), 0);
    // With no indexed field, Visit has no tree index list.
    EXPECT_EQ(t.treeFields, nullptr);
    dbFieldDescriptor* indexed = IndexedVisit::dbDescriptor.findField("when.stamp");
    // On IndexedVisit the stamp member gets INDEXED but not HASHED, and it becomes the head of
    // treeFields.
    EXPECT_EQ(indexed->indexFlags & (HASHED | INDEXED), INDEXED);
    EXPECT_EQ(IndexedVisit::dbDescriptor.treeFields, indexed);
    EXPECT_EQ(IndexedVisit::dbDescriptor.hashedFields, nullptr);

    // Method members evaluate on the stored structure.
    Visit v;
    v.when = dbDateTime(2005, 3, 1, 10, 20, 30);
    v.room = 7;
    std::vector<byte> rec(t.recordSize(&v));
    t.packRecord(rec.data(), &v);
    const char* names[] = {"year", "month", "day", "hour", "minute", "second"};
    const int expected[] = {2005, 3, 1, 10, 20, 30};
    for (int i = 0; i < 6; i++) {
        dbFieldDescriptor* m = when->members->find(names[i]);
        ASSERT_NE(m, nullptr) << names[i];
        // A method is typed as its return type plus dbTpMethodBase; invoke reads the packed record
        // and writes the int result.
        EXPECT_EQ(m->storedType, dbTpInt4 + dbTpMethodBase);
        int result = 0;
        m->methodHook->invoke(rec.data(), &result);
        EXPECT_EQ(result, expected[i]) << names[i];
    }
}

TEST(Layout, ArraysPackAndUnpack) {
    dbTableDescriptor& t = WithArrays::dbDescriptor;
    EXPECT_STREQ(t.findField("numbers[]")->fullName, "numbers[]");
    // The one-byte flag at 12 is followed by numbers at 16, words at 24 and tail at 32, each
    // stored in 8 bytes, so the fixed size is 40.
    EXPECT_EQ(t.findField("numbers")->storedOffset, 16);
    EXPECT_EQ(t.findField("words")->storedOffset, 24);
    EXPECT_EQ(t.fixedSize, 40u);
    WithArrays w;
    w.flag = -3;
    for (int i = 0; i < 5; i++) {
        w.numbers.append(i * 100);
    }
    w.words.append("alpha");
    w.words.append(nullptr);
    w.words.append("gamma");
    w.tail = "end";
    size_t size = t.recordSize(&w);
    // 8 spare bytes of 0xEE after the computed size catch any write past it.
    std::vector<byte> rec(size + 8, 0xEE);
    ASSERT_EQ(t.packRecord(rec.data(), &w), size);
    WithArrays back;
    t.unpackRecord(&back, rec.data());
    EXPECT_EQ(back.flag, -3);
    ASSERT_EQ(back.numbers.length(), 5u);
    EXPECT_EQ(back.numbers[4], 400);
    EXPECT_FALSE(back.numbers.ownsElements());  // one-to-one elements stay in the record
    ASSERT_EQ(back.words.length(), 3u);
    EXPECT_STREQ(back.words[0], "alpha");
    // A null element is stored as an empty string, like a null string field.
    EXPECT_STREQ(back.words[1], "");
    EXPECT_STREQ(back.words[2], "gamma");
    EXPECT_STREQ(back.tail, "end");
    EXPECT_EQ(rec[size], 0xEE);  // nothing written past the computed size
}

TEST(Layout, ChangeMarkingOnlyComparesIndexedFields) {
    dbTableDescriptor& t = Keyed::dbDescriptor;
    Keyed k{"A-1", 5, 9, 1.5};
    std::vector<byte> rec(t.recordSize(&k));
    t.packRecord(rec.data(), &k);
    // Marking only ever sets dbUpdated, so the flags are cleared before each case; the descriptor
    // is static and shared by all tests, hence the final clear as well.
    auto clear = [&] {
        for (dbFieldDescriptor* fd = t.allFields; fd; fd = fd->nextInTable) {
            fd->layoutFlags &= ~dbUpdated;
        }
    };
    struct Case {
        Keyed k;
        bool id, n, r;
    } cases[] = {
        {{"A-1", 5, 10, 1.5}, false, false, false},  // only the plain field
        {{"A-2", 5, 9, 1.5}, true, false, false},   {{"A-1", 6, 9, 1.5}, false, true, false},
        {{"A-1", 5, 9, 2.5}, false, false, true},   {{nullptr, 5, 9, 1.5}, true, false, false},
    };
    for (const Case& c : cases) {
        clear();
        // Compares the packed record with the object field by field; only INDEXED or HASHED fields
        // that differ get dbUpdated, and a null id against "A-1" counts as a difference.
        t.markChangedIndexedFields(rec.data(), &c.k);
        EXPECT_EQ(bool(t.findField("id")->layoutFlags & dbUpdated), c.id);
        EXPECT_EQ(bool(t.findField("n")->layoutFlags & dbUpdated), c.n);
        EXPECT_EQ(bool(t.findField("r")->layoutFlags & dbUpdated), c.r);
        EXPECT_FALSE(t.findField("plain")->layoutFlags & dbUpdated);
    }
    clear();
}

// Eight bytes, of which describeOnlyA covers only the first four.
struct TwoInts {
    int32_t a;
    int32_t b;
};
dbFieldDescriptor* describeOnlyA() {
    auto* a = new dbFieldDescriptor("a", offsetof(TwoInts, a), 4, 0);
    dbSetFieldType(a, dbTpInt4, 4);
    return a;
}

struct Staff {  // pointers first, then small fields: padded at the end in memory
    const char* id;
    const char* name;
    const char* password;
    int32_t permission;
    bool waitingChange;
    bool messageChange;
    int32_t oid;
};
// All seven members are described, so the gap left by trailing padding must not raise the warning.
dbFieldDescriptor* describeStaff() {
    return dbFieldList({dbDescribeField<const char*>("id", offsetof(Staff, id)),
                        dbDescribeField<const char*>("name", offsetof(Staff, name)),
                        dbDescribeField<const char*>("password", offsetof(Staff, password)),
                        dbDescribeField<int32_t>("permission", offsetof(Staff, permission)),
                        dbDescribeField<bool>("waitingChange", offsetof(Staff, waitingChange)),
                        dbDescribeField<bool>("messageChange", offsetof(Staff, messageChange)),
                        dbDescribeField<int32_t>("oid", offsetof(Staff, oid))});
}

// The warning depends on the object size given to the constructor: with 8 for TwoInts the
// described 4 bytes fall short, with 4 they do not.
TEST(Layout, UndescribedFieldsWarning) {
    testing::internal::CaptureStderr();
    {
        dbTableDescriptor t("Staff", nullptr, sizeof(Staff), describeStaff);
        EXPECT_EQ(t.objectSize, sizeof(Staff));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // fully described: no warning
    testing::internal::CaptureStderr();
    { dbTableDescriptor t("TwoInts", nullptr, sizeof(TwoInts), describeOnlyA); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: may be not all fields of the class 'TwoInts' were described\n");
    testing::internal::CaptureStderr();
    { dbTableDescriptor t("TwoIntsOk", nullptr, 4, describeOnlyA); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

dbFieldDescriptor* describeIndexedArray() {
    // INDEXED on an array field is a declaration error.
    auto* f = dbDescribeField<dbArray<int32_t>>("xs", 0, INDEXED);
    return f;
}
dbFieldDescriptor* describeInverseOnInteger() {
    // Naming an inverse, "y", on an integer field is also an error.
    return dbDescribeField<int32_t>("x", 0, 0, "y");
}

// Each describe function makes the descriptor constructor throw a dbException with code 0 and no
// message.
TEST(Layout, DeclarationErrorsRaiseCodeZero) {
    for (dbDescribeFunc f : {describeIndexedArray, describeInverseOnInteger}) {
        try {
            dbTableDescriptor t("Bad", nullptr, 0, f);
            ADD_FAILURE() << "accepted";
        } catch (const dbException& e) {
            EXPECT_EQ(e.getErrCode(), 0);
            EXPECT_EQ(e.getMsg(), nullptr);
        }
    }
    auto* m = new dbFieldDescriptor("m");  // a method must return a scalar or a reference
    dbSetStringType(m);
    // Gives the descriptor an array type, which setMethod rejects.
    m->storedType = m->objectType = dbTpArray;
    EXPECT_THROW(m->setMethod(nullptr), dbException);
    // The descriptor was never attached to a table, so it is deleted here.
    delete m;
    // Nothing half-registered remains.
    for (dbTableDescriptor* t = dbTableDescriptor::registeredChain; t; t = t->nextRegistered) {
        EXPECT_STRNE(t->name, "Bad");
    }
}

}  // namespace
