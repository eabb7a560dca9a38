// The client's local store: the file a first start creates, a second start that writes
// nothing, the settings tables as the picture window and the print preview use them, the
// trusted server certificates, and the local-folder rule.
#include "client/store/kestdb.h"
#include "client/store/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine286/integrity.h"
#include "engine286/test_seam.h"
#include "tests/engine_txn/txn_fixture.h"

using txntest::readBytes;
using txntest::TempDir;

namespace {

// Runs each test in its own empty folder, as a client started there.
class LocalStore : public ::testing::Test {
  protected:
    // Each test gets its own empty folder; SetUp makes it the working folder, so the store's
    // KestCRMClient.kst file is created there and file() can find it.
    TempDir dir;
    // The working folder from before the test. TearDown returns to it only after the store is
    // closed.
    std::string previous;
    // kestdbStore() hands out one store object that every test shares, so a store left open by one
    // test would still be open in the next.
    kestdbDatabase& store = kestdbStore();

    void SetUp() override {
        char cwd[4096];
        // getcwd returns null if the path does not fit the 4096-byte buffer, and the test then
        // stops before changing folder.
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous = cwd;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        // Set again for each test, because the shared store object keeps its field values from the
        // test before.
        store.dropAllowed = 1;
    }
    void TearDown() override {
        // A test that stops on a failed assertion can leave the store open. Committing and closing
        // here means the next test's start() opens a fresh store.
        if (store.isOpen) {
            store.commit();
            store.close();
        }
        ASSERT_EQ(chdir(previous.c_str()), 0);
    }
    bool start() { return store.open("KestCRMClient"); }
    // The commit comes before close: the tests rely on it to make unsaved changes survive into the
    // next start().
    void stop() {
        store.commit();
        store.close();
    }
    std::string file() const { return dir.file("KestCRMClient.kst"); }
};

}  // namespace

TEST_F(LocalStore, FirstStartCreatesAStoreWithNineEmptyTables) {
    ASSERT_TRUE(start());
    EXPECT_EQ(store.databaseName, "KestCRMClient");
    EXPECT_FALSE(store.rootPath.empty());
    // Nine tables, and the meta-table check below expects exactly one row for each of them.
    const char* names[] = {"CustomerCategory", "Customer",          "CustomerImage",
                           "Employee",         "EventCategory",     "Event",
                           "ScannerSetup",     "PrintPreviewSetup", "TrustedServer"};
    EXPECT_EQ(store.tableRow(dbMetaTableId)->nRows, 9u);
    for (const char* name : names) {
        const dbTableDescriptor* t = store.findTable(name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(store.tableRow(t->tableRecordId)->nRows, 0u) << name;
    }
    const dbFieldDescriptor* id = Customer::dbDescriptor.findField("id");
    ASSERT_NE(id, nullptr);
    // A nonzero tTree means the Customer id field's tree index was created along with the table.
    EXPECT_NE(id->tTree, 0u) << "Customer.id has its tree index";
    stop();
    // A fresh store closes as a file of exactly 1048576 bytes (1 MiB).
    EXPECT_EQ(readBytes(file()).size(), 1048576u);
    // dbCheckFile reports problems found in the file; an empty result means it passed.
    EXPECT_TRUE(dbCheckFile(file().c_str()).empty());
}

TEST_F(LocalStore, SecondStartWritesNothing) {
    ASSERT_TRUE(start());
    stop();
    // The whole file is compared byte for byte, so any write made by the second open or by the
    // settings read makes this test fail.
    const std::vector<char> before = readBytes(file());
    ASSERT_TRUE(start());
    EXPECT_FALSE(readScannerSetup(store).has_value());  // a read, as the windows do
    stop();
    EXPECT_TRUE(readBytes(file()) == before) << "the second start changed the store";
}

TEST_F(LocalStore, ClosingThePreviewTwiceLeavesOneRow) {
    ASSERT_TRUE(start());
    EXPECT_FALSE(readPrintPreviewSetup(store).has_value());
    // Values are pageSize, pageHeight, pageWidth, as the checks below read them back.
    savePrintPreviewSetup(store, {0, 297, 210});
    savePrintPreviewSetup(store, {8, 100.5, 50.25});
    stop();  // the main window's close commits
    ASSERT_TRUE(start());
    {
        // The cursor is kept in its own block so it is destroyed before the settings are read
        // again and the store is closed.
        dbCursor<PrintPreviewSetup> c;
        // select() returns the number of rows it found. One row here means the second save
        // replaced the first instead of adding a row.
        EXPECT_EQ(c.select(), 1);
    }
    const auto v = readPrintPreviewSetup(store);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->pageSize, 8);
    EXPECT_EQ(v->pageHeight, 100.5);
    EXPECT_EQ(v->pageWidth, 50.25);
    stop();
    EXPECT_TRUE(dbCheckFile(file().c_str()).empty());
}

TEST_F(LocalStore, ScannerSetupKeepsOneRow) {
    ASSERT_TRUE(start());
    EXPECT_FALSE(readScannerSetup(store).has_value());
    saveScannerName(store, "Flatbed A");  // no row yet: inserted with size 0
    auto v = readScannerSetup(store);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->scanner, "Flatbed A");
    EXPECT_EQ(v->size, 0);
    saveScannerSize(store, 800);  // updates and commits
    saveScannerName(store, "Sheet feeder B");
    stop();
    ASSERT_TRUE(start());
    {
        dbCursor<ScannerSetup> c;
        ASSERT_EQ(c.select(), 1);
        // The kept row has its used flag set.
        EXPECT_TRUE(c->used);
    }
    v = readScannerSetup(store);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->scanner, "Sheet feeder B");
    EXPECT_EQ(v->size, 800);
    stop();
}

TEST_F(LocalStore, SavingASizeWithoutAScannerInsertsAnEmptyScanner) {
    ASSERT_TRUE(start());
    saveScannerSize(store, 640);
    const auto v = readScannerSetup(store);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->scanner, "");
    EXPECT_EQ(v->size, 640);
    stop();
}

TEST_F(LocalStore, SettingsFunctionsDoNothingWhileTheStoreIsClosed) {
    // These calls run before start(), so the store is still closed. Reads give no value, saves do
    // nothing, and no file may appear.
    EXPECT_FALSE(readScannerSetup(store).has_value());
    EXPECT_FALSE(readPrintPreviewSetup(store).has_value());
    saveScannerName(store, "x");
    saveScannerSize(store, 1);
    savePrintPreviewSetup(store, {1, 2, 3});
    EXPECT_FALSE(std::ifstream(file()).good()) << "a closed store created its file";
}

// One row per server: kept, replaced, forgotten, and still there at the next start; the other
// servers' rows are untouched whatever their place in the table.
TEST_F(LocalStore, TrustedServersAreKeptPerServer) {
    // The trust object works on the same shared store, so it follows the store's open and close.
    kest::store::ServerTrust& trust = kest::store::storeServerTrust();
    ASSERT_TRUE(start());
    // On an open store an unknown server gives an empty string. On a closed store it gives
    // nullopt.
    EXPECT_EQ(trust.trustedFingerprint("10.0.0.1:8001"), "");
    EXPECT_TRUE(trust.trustFingerprint("10.0.0.1:8001", "AA:BB"));
    EXPECT_TRUE(trust.trustFingerprint("10.0.0.2:8001", "CC:DD"));
    EXPECT_TRUE(trust.trustFingerprint("10.0.0.3:8001", "EE:EE"));
    EXPECT_TRUE(trust.trustFingerprint("10.0.0.3:8001", "EE:FF"));  // replaced, not added
    // An empty fingerprint is refused and no row is made for it, which is why three rows are
    // counted after the restart.
    EXPECT_FALSE(trust.trustFingerprint("10.0.0.4:8001", ""));
    stop();
    ASSERT_TRUE(start());
    {
        dbCursor<TrustedServer> c;
        EXPECT_EQ(c.select(), 3);
    }
    EXPECT_EQ(trust.trustedFingerprint("10.0.0.1:8001"), "AA:BB");
    EXPECT_EQ(trust.trustedFingerprint("10.0.0.2:8001"), "CC:DD");
    EXPECT_EQ(trust.trustedFingerprint("10.0.0.3:8001"), "EE:FF");
    EXPECT_EQ(trust.trustedFingerprint("10.0.0.1:8002"), "") << "the port is part of the server";
    EXPECT_TRUE(trust.trustFingerprint("10.0.0.2:8001", "12:34"));  // a middle row replaced
    EXPECT_TRUE(trust.forgetFingerprint("10.0.0.1:8001"));          // the first row
    // Forgetting a server that has no row still reports success.
    EXPECT_TRUE(trust.forgetFingerprint("10.0.0.9:8001"));          // none: nothing to do
    stop();
    ASSERT_TRUE(start());
    EXPECT_EQ(trust.trustedFingerprint("10.0.0.1:8001"), "");
    EXPECT_EQ(trust.trustedFingerprint("10.0.0.2:8001"), "12:34");
    EXPECT_EQ(trust.trustedFingerprint("10.0.0.3:8001"), "EE:FF");
    stop();
    EXPECT_TRUE(dbCheckFile(file().c_str()).empty());
}

TEST_F(LocalStore, TrustedServersAnswerFailuresWhileTheStoreIsClosed) {
    kest::store::ServerTrust& trust = kest::store::storeServerTrust();
    // nullopt, not "", is how a lookup reports that the store is closed.
    EXPECT_EQ(trust.trustedFingerprint("10.0.0.1:8001"), std::nullopt);
    EXPECT_FALSE(trust.trustFingerprint("10.0.0.1:8001", "AA:BB"));
    EXPECT_FALSE(trust.forgetFingerprint("10.0.0.1:8001"));
    EXPECT_FALSE(std::ifstream(file()).good()) << "a closed store created its file";
}

// A trust whose commit cannot be flushed is not kept, and says so.
TEST_F(LocalStore, ATrustThatCannotBeWrittenAnswersFalse) {
    kest::store::ServerTrust& trust = kest::store::storeServerTrust();
    ASSERT_TRUE(start());
    // Every flush now fails with EIO, so the commit that trustFingerprint makes cannot reach the
    // file.
    dbTestHooks.flushResult = [](int) { return EIO; };
    ::testing::internal::CaptureStderr();
    const bool kept = trust.trustFingerprint("10.0.0.1:8001", "AA:BB");
    ::testing::internal::GetCapturedStderr();
    // The hook is cleared before stop(), so the close and the later starts flush normally.
    dbTestHooks.flushResult = nullptr;
    EXPECT_FALSE(kept);
    ::testing::internal::CaptureStderr();
    stop();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(start());
    // After the restart there is no row, so a trust reported as not kept was truly not kept.
    EXPECT_EQ(trust.trustedFingerprint("10.0.0.1:8001"), "");
    stop();
}

// A store written by a client from before the trusted servers were kept gains their table at
// its next open and keeps its settings.
TEST_F(LocalStore, AStoreWithoutTheTrustedServersTableGainsIt) {
    // Out of the registered tables for the first start, as in that older client.
    dbTableDescriptor** link = &dbTableDescriptor::registeredChain;
    // The chain is walked through pointers to the links, so the TrustedServer descriptor can be
    // cut out where it sits. Reaching the end of the chain without finding it stops the test.
    while (*link != &TrustedServer::dbDescriptor) {
        ASSERT_NE(*link, nullptr);
        link = &(*link)->nextRegistered;
    }
    *link = TrustedServer::dbDescriptor.nextRegistered;
    // The result of the open is checked only after the descriptor is linked back. An early ASSERT
    // return would otherwise leave the chain short for every later test.
    const bool opened = start();
    if (opened) {
        EXPECT_EQ(store.findTable("TrustedServer"), nullptr);
        saveScannerSize(store, 640);
        stop();
    }
    *link = &TrustedServer::dbDescriptor;
    ASSERT_TRUE(opened);

    ASSERT_TRUE(start());
    // The reopened store has gained the missing table, so there are nine tables again.
    EXPECT_EQ(store.tableRow(dbMetaTableId)->nRows, 9u);
    // The scanner size saved by the store without the table is still there.
    EXPECT_EQ(readScannerSetup(store)->size, 640);
    EXPECT_TRUE(kest::store::storeServerTrust().trustFingerprint("10.0.0.1:8001", "AA:BB"));
    stop();
    ASSERT_TRUE(start());
    EXPECT_EQ(kest::store::storeServerTrust().trustedFingerprint("10.0.0.1:8001"), "AA:BB");
    stop();
    EXPECT_TRUE(dbCheckFile(file().c_str()).empty());
}

TEST(LocalFolder, NetworkAndFuseFileSystemsAreRefused) {
    struct Case {
        unsigned long type;
        const char* name;
        bool local;
    };
    const Case cases[] = {
        {0xEF53, "ext2/3/4", true},
        {0x58465342, "xfs", true},
        {0x9123683E, "btrfs", true},
        {0x01021994, "tmpfs (RAM disk)", true},
        {0x4D44, "vfat (removable)", true},
        {0x794C7630, "overlayfs", true},
        {0x6969, "NFS", false},
        {0x517B, "SMB", false},
        {0xFF534D42, "CIFS", false},
        {0xFE534D42, "SMB2", false},
        {0x65735546, "FUSE", false},
        {0x01021997, "9p", false},
        {0x5346414F, "AFS", false},
        {0x00C36400, "Ceph", false},
    };
    for (const Case& c : cases) {
        // kestdbIsLocalFileSystem decides only from the file-system type number, labelled in each
        // case by its name.
        EXPECT_EQ(kestdbIsLocalFileSystem(c.type), c.local) << c.name;
    }
    // A folder that does not exist is not local, so a path that cannot be examined is refused.
    EXPECT_TRUE(kestdbIsLocalFolder("/tmp"));
    EXPECT_FALSE(kestdbIsLocalFolder("/no/such/folder"));
}

// A settings change whose commit cannot be flushed is dropped with a message; the client goes
// on (no exception reaches it) and the store keeps the last commit.
TEST_F(LocalStore, FailedFlushDropsTheChangeAndKeepsTheLastCommit) {
    ASSERT_TRUE(start());
    // This save is committed and flushed before the hook is set, and it is the commit the store
    // must keep.
    saveScannerSize(store, 800);
    dbTestHooks.flushResult = [](int) { return EIO; };
    ::testing::internal::CaptureStderr();
    savePrintPreviewSetup(store, {8, 297, 210});
    // The failed commit reports false. The check below shows the preview row is also gone from the
    // open store, before any restart.
    EXPECT_FALSE(store.commit());
    const std::string err = ::testing::internal::GetCapturedStderr();
    dbTestHooks.flushResult = nullptr;
    EXPECT_NE(err.find("Failed to flush database file"), std::string::npos) << err;
    EXPECT_FALSE(readPrintPreviewSetup(store).has_value());
    ::testing::internal::CaptureStderr();
    // stop() also writes to stderr here, so its output is captured and thrown away as well.
    stop();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(start());
    // After the restart the scanner size from the earlier commit is there and the preview setting
    // is not.
    EXPECT_EQ(readScannerSetup(store)->size, 800);
    EXPECT_FALSE(readPrintPreviewSetup(store).has_value());
    stop();
    EXPECT_TRUE(dbCheckFile(file().c_str()).empty());
}
