// The main window's customer export and import against a real kestd: the export over every
// page, the file questions, the import's categories, employees, expiry dates and refusals,
// the progress dialog's cancel, and the report window's grid export through TKestExcel.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <optional>

#include "app/customer_io.h"
#include "client_test_support.h"
#include "link/requests.h"
#include "print/kest_excel_grid.h"
#include "print/workbook.h"
#include "ui/string_grid.h"

using clienttest::LoggedInClient;
using clienttest::ServerLink;
using clienttest::TestFolder;
using kest::DialogScript;
using kest::testkit::KestdServer;
namespace wb = kest::workbook;

namespace {

// Answers the next file dialogs with the given names (an empty name cancels).
class FileDialogs {
  public:
    explicit FileDialogs(QStringList names)
        : names_(std::move(names)), scope_([this](QDialog& d) {
              auto* dialog = qobject_cast<QFileDialog*>(&d);
              if (!dialog || names_.isEmpty()) {
                  return int(QDialog::Rejected);
              }
              shown << dialog->objectName();
              const QString name = names_.takeFirst();
              if (name.isEmpty()) {
                  return int(QDialog::Rejected);
              }
              dialog->selectFile(name);
              return int(QDialog::Accepted);
          }) {}
    QStringList shown;

  private:
    QStringList names_;
    kest::ModalHandlerScope scope_;
};

// Records the files the desktop would have opened.
class OpenedFiles {
  public:
    OpenedFiles() {
        previous_ = kest::setOpenFileHandler([this](const QString& p) { paths << p; });
    }
    ~OpenedFiles() { kest::setOpenFileHandler(previous_); }
    QStringList paths;

  private:
    kest::OpenFileHandler previous_;
};

wb::Table readSheet(const QString& path) {
    wb::Table t;
    std::string error;
    EXPECT_TRUE(wb::readWorkbook(path.toStdString(), t, &error)) << error;
    return t;
}

// A sheet in the export's layout: the title row, then `rows`.
void writeSheet(const QString& path, const std::vector<std::vector<std::string>>& rows) {
    wb::Workbook book;
    book.sheets.emplace_back();
    const char* titles[] = {"類別", "客戶編號", "客戶名稱", "聯絡電話", "傳真",
                            "地址", "備註",     "負責員工", "到期日期"};
    for (int c = 0; c < 9; ++c) {
        book.sheets[0].setText(0, c, titles[c]);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            book.sheets[0].setText(static_cast<int>(r + 1), static_cast<int>(c), rows[r][c]);
        }
    }
    std::string error;
    ASSERT_TRUE(wb::writeWorkbook(book, path.toStdString(), &error)) << error;
}

class CustomerIo : public ::testing::Test {
  protected:
    // A server with `demoCustomers` demo customers; with none, an empty one with the single
    // customer category "一般".
    void start(int demoCustomers) {
        const QStringList args = demoCustomers > 0
                                     ? QStringList{"--demo", QString::number(demoCustomers)}
                                     : QStringList{};
        ASSERT_TRUE(server.start(args)) << qPrintable(server.error());
        if (demoCustomers == 0) {
            ServerLink link(server);
            ASSERT_GE(wire::insertCustomerCategory(link.channel, "一般"), wire::kStatusOk);
        }
        client.emplace(folder, server);
        ASSERT_TRUE(client->started());
        client->showAllCustomers();
    }
    TClientForm& form() { return client->form; }
    // Every customer on the server, as rows of the customer query.
    std::vector<wire::Row> serverCustomers() {
        ServerLink link(server);
        std::vector<wire::Row> all;
        for (int offset = 0;; offset += wire::kCustomerPageSize) {
            const auto page = wire::queryCustomers(link.channel, "", offset);
            all.insert(all.end(), page.rows.begin(), page.rows.end());
            if (!page.ok || offset + wire::kCustomerPageSize >= page.total) {
                return all;
            }
        }
    }
    QString duplicateSheet();
    std::optional<wire::Row> serverCustomer(const std::string& id) {
        for (const wire::Row& row : serverCustomers()) {
            if (row[2] == id) {
                return row;
            }
        }
        return std::nullopt;
    }

    TestFolder folder;
    KestdServer server;
    std::optional<LoggedInClient> client;
};

}  // namespace

// ============================================================================ export

TEST_F(CustomerIo, ExportWritesEveryPageAndLeavesTheWindowAsItWas) {
    ASSERT_NO_FATAL_FAILURE(start(54));
    const QString path = folder.file("all.xls");
    FileDialogs files({path});
    OpenedFiles opened;
    DialogScript dialogs;
    dialogs.answerYes();
    form().exportButtonClick();
    EXPECT_EQ(files.shown, QStringList{"SaveDialog2"});
    ASSERT_EQ(dialogs.questions().size(), 1);
    EXPECT_EQ(dialogs.questions()[0], "54資料已成功輸出到" + path + ", 開啟嗎?");
    EXPECT_EQ(opened.paths, QStringList{path});
    // The pages came through the link, not through the window: it still shows its first page.
    EXPECT_EQ(form().displayRecord->text(), "顯示: 1-25");
    EXPECT_EQ(form().grid->dataRowCount(), 25);

    const wb::Table t = readSheet(path);
    ASSERT_EQ(t.rows.size(), 55u);
    ASSERT_EQ(t.colCount(), 9);
    EXPECT_EQ(t.rows[0][0], "類別");
    EXPECT_EQ(t.rows[0][8], "到期日期");
    // The sheet holds what the server sent, in its order, without the oid.
    const std::vector<wire::Row> all = serverCustomers();
    ASSERT_EQ(all.size(), 54u);
    for (size_t r = 0; r < all.size(); ++r) {
        const std::vector<std::string> expected(all[r].begin() + 1, all[r].end());
        EXPECT_EQ(t.rows[r + 1], expected) << "row " << r + 1;
    }
}

TEST_F(CustomerIo, ExportQuestionsAndNames) {
    ASSERT_NO_FATAL_FAILURE(start(3));
    // A ".csv" name still gets a spreadsheet (by content, an .xls compound file).
    {
        const QString csv = folder.file("list.csv");
        FileDialogs files({csv});
        DialogScript dialogs;
        dialogs.answerNo();
        form().exportButtonClick();
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.read(4), QByteArray("\xD0\xCF\x11\xE0", 4));
        EXPECT_EQ(readSheet(csv).rows.size(), 4u);
    }
    // A name without extension gets ".xls"; ".xlsx" writes the other format.
    {
        FileDialogs files({folder.file("plain"), folder.file("new.xlsx")});
        DialogScript dialogs;
        dialogs.answerNo();
        dialogs.answerNo();
        form().exportButtonClick();
        form().exportButtonClick();
        EXPECT_TRUE(folder.exists("plain.xls"));
        QFile f(folder.file("new.xlsx"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.read(2), QByteArray("PK"));
    }
    // An existing file: No leaves it alone; Yes replaces it.
    {
        folder.write("old.xls", "keep me");
        FileDialogs files({folder.file("old.xls"), folder.file("old.xls")});
        DialogScript dialogs;
        dialogs.answerNo();
        dialogs.answerYes();
        dialogs.answerNo();
        form().exportButtonClick();
        EXPECT_EQ(folder.read("old.xls"), "keep me");
        form().exportButtonClick();
        EXPECT_EQ(dialogs.questions().size(), 3);
        EXPECT_EQ(dialogs.questions()[0], "檔案存在, 取代它嗎?");
        EXPECT_EQ(readSheet(folder.file("old.xls")).rows.size(), 4u);
    }
    // A cancelled dialog does nothing; a folder that cannot be written is reported.
    {
        FileDialogs files({"", "/proc/no-such-folder/x.xls"});
        DialogScript dialogs;
        form().exportButtonClick();
        form().exportButtonClick();
        ASSERT_EQ(dialogs.warnings().size(), 1);
        EXPECT_TRUE(dialogs.warnings()[0].startsWith("檔案無法寫入: "));
        EXPECT_TRUE(dialogs.warnings()[0].contains("no-such-folder/x.xls"));
        EXPECT_TRUE(dialogs.questions().isEmpty());
    }
}

// kestd goes away in the middle of an export: the file that was there stays as it was, no
// partial file is announced, and the message says the export failed.
TEST_F(CustomerIo, ExportThatLosesTheLinkWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(start(400));
    folder.write("keep.xlsx", "keep me");
    FileDialogs files({folder.file("keep.xlsx")});
    OpenedFiles opened;
    DialogScript dialogs;
    dialogs.answerYes();  // replace the existing file
    int steps = 0;
    auto previous = customerio::setProgressObserver([&](QProgressDialog&) {
        if (++steps == 3) {
            server.stop();
        }
    });
    form().exportButtonClick();
    customerio::setProgressObserver(previous);
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(folder.read("keep.xlsx"), "keep me");
    EXPECT_EQ(dialogs.questions(), QStringList{"檔案存在, 取代它嗎?"});
    ASSERT_EQ(dialogs.warnings().size(), 1);
    EXPECT_EQ(dialogs.warnings()[0],
              "匯出失敗: 與伺服器的連線中斷 (已收到 75 / 400 個客戶), 沒有寫入檔案.");
    EXPECT_TRUE(opened.paths.isEmpty());
    QDir dir(folder.path());
    EXPECT_EQ(dir.entryList({"keep*"}, QDir::Files), QStringList{"keep.xlsx"});
}

TEST_F(CustomerIo, ExportOfAnEmptyListSaysSo) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    FileDialogs files({folder.file("x.xls")});
    DialogScript dialogs;
    form().exportButtonClick();
    EXPECT_EQ(dialogs.warnings(), QStringList{"沒有資料."});
    EXPECT_TRUE(files.shown.isEmpty());
}

TEST_F(CustomerIo, LongExportShowsProgressAndCanBeCancelled) {
    ASSERT_NO_FATAL_FAILURE(start(400));
    FileDialogs files({folder.file("big.xls")});
    DialogScript dialogs;
    int steps = 0;
    int maximum = 0;
    auto previous = customerio::setProgressObserver([&](QProgressDialog& p) {
        maximum = p.maximum();
        if (++steps == 3) {
            p.cancel();
        }
    });
    form().exportButtonClick();
    customerio::setProgressObserver(previous);
    EXPECT_EQ(maximum, 400);
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(dialogs.warnings(), QStringList{"匯出已取消, 沒有寫入檔案."});
    EXPECT_FALSE(folder.exists("big.xls"));
}

// ============================================================================ import

TEST_F(CustomerIo, ImportCategoriesEmployeesAndDates) {
    ASSERT_NO_FATAL_FAILURE(start(2));
    const int categoriesBefore = form().category->count();
    const QString existing = form().category->itemText(1);
    ASSERT_GE(form().employee->count(), 3);
    const QString otherEmployee = form().employee->itemText(2);
    const QString path = folder.file("in.xlsx");
    ASSERT_NO_FATAL_FAILURE(
        writeSheet(path, {
                             {"新類別", "N001", "甲公司", "02-1", "02-2", "台北", "備註一",
                              otherEmployee.toStdString(), "2027/01/31"},
                             {"新類別", "N002", "乙公司", "", "", "", "", "沒有這個人", "NA"},
                             {existing.toLower().toStdString() + "x", "N003", "丙", "", "", "", "",
                              "", "2027-2-3 10:30"},
                             {existing.toStdString(), "N004", "丁", "", "", "", "", "", "NA"},
                         }));
    FileDialogs files({path});
    DialogScript dialogs;
    form().ImportButtonClick();
    EXPECT_EQ(files.shown, QStringList{"OpenDialog1"});
    EXPECT_EQ(dialogs.warnings(), QStringList{"4個資料已成功匯入."});
    // "新類別" created once, the case-different name created too.
    EXPECT_EQ(form().category->count(), categoriesBefore + 2);
    EXPECT_EQ(form().category->itemText(categoriesBefore), "新類別");
    // The filter stays on the last row's category and the search ran with it.
    EXPECT_EQ(form().category->currentText(), existing);
    EXPECT_EQ(form().displayRecord->text().left(5), "顯示: 1");

    ServerLink link(server);
    const auto categories = wire::queryCustomerCategories(link.channel);
    EXPECT_EQ(std::count(categories.begin(), categories.end(), "新類別"), 1);
    const auto first = serverCustomer("N001");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[1], "新類別");
    EXPECT_EQ((*first)[3], "甲公司");
    EXPECT_EQ((*first)[6], "台北");
    EXPECT_EQ((*first)[8], otherEmployee.toStdString());
    EXPECT_EQ((*first)[9], "2027/01/31");
    const auto second = serverCustomer("N002");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[9], "NA");
    EXPECT_EQ(
        (*second)[8],
        form().login.employee.name);  // unmatched: the logged-in one  // the logged-in employee
    EXPECT_EQ((*serverCustomer("N003"))[9], "2027/02/03");
}

TEST_F(CustomerIo, ImportStopsAtTheFirstBadRowAndKeepsTheRowsBefore) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    ASSERT_GE(form().category->count(), 2);
    const std::string cat = form().category->itemText(1).toStdString();
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> rows;
        QStringList warnings;
        int kept;              // new customers on the server
        int importAnyway = 0;  // likely duplicates the user imports all the same
    };
    const std::string tooLong(256, 'x');
    const std::vector<Case> cases = {
        {"title only", {}, {"0個資料已成功匯入."}, 0},
        {"refused by the server at row 3 (number taken)",
         {{cat, "A1", "甲a", "", "", "", "", "", "NA"},
          {cat, "A2", "甲b", "", "", "", "", "", "NA"},
          {cat, "A1", "甲c", "", "", "", "", "", "NA"}},
         {"3行無法加入, 匯入停止.\n「客戶編號」A1 已經有客戶使用.", "2個資料已成功匯入."},
         2,
         1},
        {"lower-case na is no date",
         {{cat, "B1", "乙a", "", "", "", "", "", "NA"},
          {cat, "B2", "乙b", "", "", "", "", "", "na"}},
         {"2行無法加入, 匯入停止.\n「到期日期」'na' 不是 NA 也不是日期.", "1個資料已成功匯入."},
         1},
        {"a name Big5 cannot hold",
         {{cat, "C1", "😀公司", "", "", "", "", "", "NA"}},
         {"1行無法加入, 匯入停止.\n「客戶名稱」有 Big5 無法表示的字元 (😀).", "0個資料已成功匯入."},
         0},
        {"a number longer than allowed",
         {{cat, tooLong, "a", "", "", "", "", "", "NA"}},
         {"1行無法加入, 匯入停止.\n「客戶編號」有 256 個位元組, 最多 64 個.", "0個資料已成功匯入."},
         0},
        {"an empty category sends nothing",
         {{"", "D1", "a", "", "", "", "", "", "NA"}},
         {"1行無法加入, 匯入停止.\n「類別」是空的.", "0個資料已成功匯入."},
         0},
    };
    size_t before = 0;
    const int categories = form().category->count();
    for (const Case& c : cases) {
        const QString path = folder.file("bad.xls");
        ASSERT_NO_FATAL_FAILURE(writeSheet(path, c.rows));
        FileDialogs files({path});
        DialogScript dialogs;
        for (int i = 0; i < c.importAnyway; ++i) {
            dialogs.answerYes();
        }
        form().ImportButtonClick();
        EXPECT_EQ(dialogs.warnings(), c.warnings) << c.what;
        EXPECT_EQ(dialogs.questions().size(), c.importAnyway) << c.what;
        EXPECT_TRUE(dialogs.problems().isEmpty()) << c.what;
        const size_t now = serverCustomers().size();
        EXPECT_EQ(now - before, static_cast<size_t>(c.kept)) << c.what;
        before = now;
    }
    EXPECT_EQ(form().category->count(), categories);  // no refused row made a category
}

TEST_F(CustomerIo, ImportOfWhatIsNoWorkbook) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    folder.write("text.xls", "類別,客戶編號\n");
    // A sheet whose last row is far beyond what one import takes: refused before any insert.
    wb::Workbook huge;
    huge.sheets.emplace_back();
    huge.sheets[0].setText(0, 0, "類別");
    huge.sheets[0].setText(999'999, 0, "一般");
    ASSERT_TRUE(wb::writeXlsx(huge, folder.file("huge.xlsx").toStdString()));
    FileDialogs files({folder.file("text.xls"), folder.file("huge.xlsx"), ""});
    DialogScript dialogs;
    form().ImportButtonClick();
    form().ImportButtonClick();
    form().ImportButtonClick();  // cancelled dialog: nothing
    ASSERT_EQ(dialogs.warnings().size(), 2);
    EXPECT_TRUE(dialogs.warnings()[0].startsWith("無法讀取檔案 " + folder.file("text.xls") +
                                                 ": 不是 Excel 檔 (.xls / .xlsx), 或檔案已損壞."));
    EXPECT_TRUE(dialogs.warnings()[1].startsWith("無法讀取檔案 " + folder.file("huge.xlsx") +
                                                 ": 資料太多, 一次最多匯入 200000 行."));
    EXPECT_TRUE(dialogs.warnings()[1].contains("row 1000000"));  // names the row
    EXPECT_TRUE(serverCustomers().empty());
}

TEST_F(CustomerIo, CancelledImportKeepsTheRowsSentAndSaysHowMany) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    const std::string cat = form().category->itemText(1).toStdString();
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 320; ++i) {
        rows.push_back(
            {cat, "P" + std::to_string(i), "客戶" + std::to_string(i), "", "", "", "", "", "NA"});
    }
    const QString path = folder.file("many.xlsx");
    ASSERT_NO_FATAL_FAILURE(writeSheet(path, rows));
    FileDialogs files({path});
    DialogScript dialogs;
    int steps = 0;
    auto previous = customerio::setProgressObserver([&](QProgressDialog& p) {
        if (++steps == 10) {
            p.cancel();
        }
    });
    form().ImportButtonClick();
    customerio::setProgressObserver(previous);
    EXPECT_EQ(dialogs.warnings(), QStringList{"匯入已取消. 10個資料已成功匯入."});
    EXPECT_EQ(serverCustomers().size(), 10u);
}

// A stored customer E1 and a sheet of four rows: row 2 has E1's telephone, row 3 row 1's
// name, row 4 E1's name (and a new category).
QString CustomerIo::duplicateSheet() {
    const std::string cat = form().category->itemText(1).toStdString();
    ServerLink link(server);
    wire::Customer stored;
    stored.id = "E1";
    stored.name = "永盛貿易股份有限公司";
    stored.tel = "02-2345-6789";
    EXPECT_GE(wire::insertCustomer(link.channel, stored).status, wire::kStatusOk);
    const QString path = folder.file("dup.xlsx");
    writeSheet(path, {
                         {cat, "N1", "大同商行", "03-1234567", "", "", "", "", "NA"},
                         {cat, "N2", "別的名字", "(02)23456789", "", "", "", "", "NA"},
                         {cat, "N3", "大同 商行", "", "", "", "", "", "NA"},
                         {"新類別", "N4", "永盛貿易", "", "", "", "", "", "NA"},
                     });
    return path;
}

TEST_F(CustomerIo, LikelyDuplicatesAreAskedAboutRowByRow) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    const QString path = duplicateSheet();
    const int categories = form().category->count();
    FileDialogs files({path});
    DialogScript dialogs;
    dialogs.answerNo();   // row 2: leave it out
    dialogs.answerNo();   // and go on asking
    dialogs.answerYes();  // row 3: import it all the same
    dialogs.answerNo();   // row 4: leave it out
    form().ImportButtonClick();
    EXPECT_EQ(dialogs.questions(),
              QStringList({"第 2 行可能與現有客戶重複:\n  E1  永盛貿易股份有限公司 (相同: 電話)\n"
                           "仍要匯入這一行嗎? (否: 略過這一行)",
                           "以後可能重複的行也都略過, 不再詢問嗎?",
                           "第 3 行可能與現有客戶重複:\n  N1  大同商行 (相同: 名稱)\n"
                           "仍要匯入這一行嗎? (否: 略過這一行)",
                           "第 4 行可能與現有客戶重複:\n  E1  永盛貿易股份有限公司 (相同: 名稱)\n"
                           "仍要匯入這一行嗎? (否: 略過這一行)"}));
    EXPECT_EQ(dialogs.warnings(),
              QStringList{"2個資料已成功匯入.\n略過 2 行可能重複的客戶: 第 2, 4 行."});
    EXPECT_TRUE(dialogs.problems().isEmpty());
    EXPECT_TRUE(serverCustomer("N1"));
    EXPECT_FALSE(serverCustomer("N2"));
    EXPECT_TRUE(serverCustomer("N3"));
    EXPECT_FALSE(serverCustomer("N4"));
    EXPECT_EQ(form().category->count(), categories);  // a row left out makes no category
}

TEST_F(CustomerIo, OneAnswerCanHoldForEveryLikelyDuplicateThatFollows) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    const QString path = duplicateSheet();
    FileDialogs files({path});
    DialogScript dialogs;
    dialogs.answerNo();   // row 2: leave it out
    dialogs.answerYes();  // and every later likely duplicate too
    form().ImportButtonClick();
    EXPECT_EQ(dialogs.questions().size(), 2);
    EXPECT_EQ(dialogs.questions().value(1), "以後可能重複的行也都略過, 不再詢問嗎?");
    EXPECT_EQ(dialogs.warnings(),
              QStringList{"1個資料已成功匯入.\n略過 3 行可能重複的客戶: 第 2, 3, 4 行."});
    EXPECT_TRUE(dialogs.problems().isEmpty());
    EXPECT_TRUE(serverCustomer("N1"));
    EXPECT_FALSE(serverCustomer("N3"));
}

TEST_F(CustomerIo, ExportThenImportRoundTrip) {
    ASSERT_NO_FATAL_FAILURE(start(30));
    const QString path = folder.file("round.xlsx");
    {
        FileDialogs files({path});
        DialogScript dialogs;
        dialogs.answerNo();
        form().exportButtonClick();
    }
    // Change the numbers so the server takes the rows as new customers; every row is still
    // a likely duplicate of the customer it came from, and the user imports them all the same.
    wb::Table t = readSheet(path);
    std::vector<std::vector<std::string>> rows(t.rows.begin() + 1, t.rows.end());
    for (auto& row : rows) {
        row[1] = "R" + row[1];
    }
    ASSERT_NO_FATAL_FAILURE(writeSheet(path, rows));
    FileDialogs files({path});
    DialogScript dialogs;
    dialogs.answerYes();  // the first row: import it
    dialogs.answerYes();  // and every later one without asking
    form().ImportButtonClick();
    EXPECT_EQ(dialogs.warnings(), QStringList{"30個資料已成功匯入."});
    EXPECT_EQ(dialogs.questions().value(1), "以後可能重複的行也都匯入, 不再詢問嗎?");
    EXPECT_TRUE(dialogs.problems().isEmpty());
    for (const auto& row : rows) {
        const auto stored = serverCustomer(row[1]);
        ASSERT_TRUE(stored) << row[1];
        EXPECT_EQ(std::vector<std::string>(stored->begin() + 1, stored->end()), row);
    }
}

// A customer with the longest texts a cell holds (a 256-byte name, 30 000 Chinese characters
// of notes: 60 000 CP950 bytes, within kestd's 65 535) leaves through .xlsx and through .xls
// (where the notes run over eight records of the string table), is deleted, comes back
// through the import and is the same customer again; the export asks nothing but whether to
// open the file.
TEST_F(CustomerIo, LargestTextsSurviveExportAndImportInBothFormats) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    const QString phrase = "客戶管理系統資料備註測試";
    QString notes;
    while (notes.size() < 30000) {
        notes += phrase;
    }
    notes.truncate(30000);
    wire::Customer big;
    big.id = "BIG1";
    big.name = QString("大").repeated(128).toStdString();  // 256 CP950 bytes
    big.info = notes.toStdString();
    big.tel = "02-1234-5678";
    for (const char* name : {"big.xlsx", "big.xls"}) {
        SCOPED_TRACE(name);
        {
            ServerLink link(server);
            ASSERT_GE(wire::insertCustomer(link.channel, big).status, wire::kStatusOk);
        }
        client->showAllCustomers();
        const QString path = folder.file(name);
        {
            FileDialogs files({path});
            DialogScript dialogs;
            dialogs.answerNo();
            form().exportButtonClick();
            ASSERT_EQ(dialogs.questions().size(), 1);  // the success question, nothing cut
            EXPECT_TRUE(dialogs.questions()[0].startsWith("1資料已成功輸出到"))
                << dialogs.questions()[0].toStdString();
            EXPECT_TRUE(folder.exists(name));
        }
        const auto stored = serverCustomer("BIG1");
        ASSERT_TRUE(stored);
        {
            ServerLink link(server);
            ASSERT_EQ(wire::deleteCustomer(link.channel, std::stoul((*stored)[0])),
                      wire::kStatusOk);
        }
        ASSERT_FALSE(serverCustomer("BIG1"));
        FileDialogs files({path});
        DialogScript dialogs;
        form().ImportButtonClick();
        EXPECT_EQ(dialogs.warnings(), QStringList{"1個資料已成功匯入."});
        const auto back = serverCustomer("BIG1");
        ASSERT_TRUE(back);
        ServerLink link(server);
        const auto oid = static_cast<wire::Oid>(std::stoul((*back)[0]));
        const wire::CustomerReply reply = wire::getCustomer(link.channel, oid);
        ASSERT_GE(reply.status, wire::kStatusOk);
        EXPECT_EQ(reply.customer.name, big.name);
        EXPECT_TRUE(reply.customer.info == big.info) << reply.customer.info.size() << " bytes";
        EXPECT_EQ(reply.customer.tel, big.tel);
        ASSERT_EQ(wire::deleteCustomer(link.channel, oid), wire::kStatusOk);  // for the next format
    }
}

// Notes of 40 000 ASCII characters fit kestd but no spreadsheet cell: the export says so
// before it writes, and writes nothing unless the user accepts the cut.
TEST_F(CustomerIo, TextsLongerThanACellAreNamedBeforeWriting) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    wire::Customer longNotes;
    longNotes.id = "L1";
    longNotes.name = "長備註";
    longNotes.info = std::string(40000, 'n');
    {
        ServerLink link(server);
        ASSERT_GE(wire::insertCustomer(link.channel, longNotes).status, wire::kStatusOk);
    }
    client->showAllCustomers();
    const QString path = folder.file("long.xlsx");
    {
        FileDialogs files({path});
        DialogScript dialogs;
        dialogs.answerNo();
        form().exportButtonClick();
        ASSERT_EQ(dialogs.questions().size(), 1);
        EXPECT_TRUE(
            dialogs.questions()[0].contains("第 1 行 (客戶編號 L1) 的「備註」: 40000 個字元"))
            << dialogs.questions()[0].toStdString();
        EXPECT_EQ(dialogs.warnings(), QStringList{"匯出已取消, 沒有寫入檔案."});
        EXPECT_FALSE(folder.exists("long.xlsx"));
    }
    FileDialogs files({path});
    DialogScript dialogs;
    dialogs.answerYes();  // cut it
    dialogs.answerNo();   // do not open the file
    form().exportButtonClick();
    const wb::Table t = readSheet(path);
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[1][6], std::string(32767, 'n'));
}

// Row 1 must hold the export's titles in order: a sheet with 客戶編號 and 客戶名稱 exchanged
// is refused before anything is sent.
TEST_F(CustomerIo, ASheetWithOtherTitlesIsRefusedBeforeAnythingIsSent) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    const std::string cat = form().category->itemText(1).toStdString();
    wb::Workbook book;
    book.sheets.emplace_back();
    const char* titles[] = {"類別", "客戶名稱", "客戶編號", "聯絡電話", "傳真",
                            "地址", "備註",     "負責員工", "到期日期"};
    const char* row[] = {cat.c_str(), "王小明", "S1", "", "", "", "", "", "NA"};
    for (int c = 0; c < 9; ++c) {
        book.sheets[0].setText(0, c, titles[c]);
        book.sheets[0].setText(1, c, row[c]);
    }
    const QString path = folder.file("swapped.xlsx");
    ASSERT_TRUE(wb::writeWorkbook(book, path.toStdString()));
    FileDialogs files({path});
    DialogScript dialogs;
    form().ImportButtonClick();
    ASSERT_EQ(dialogs.warnings().size(), 1);
    EXPECT_TRUE(dialogs.warnings()[0].startsWith(
        "無法匯入 " + path + ": 第 1 行不是匯出時的標題: B 欄是「客戶名稱」, 應該是「客戶編號」."))
        << dialogs.warnings()[0].toStdString();
    EXPECT_TRUE(serverCustomers().empty());
}

// Twelve rows left out as likely duplicates: the summary lists ten and counts the rest, and
// offers the whole list as a text file.
TEST_F(CustomerIo, ManySkippedRowsAreListedInShortAndSavedInFull) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    const std::string cat = form().category->itemText(1).toStdString();
    {
        ServerLink link(server);
        wire::Customer stored;
        stored.id = "T0";
        stored.name = "原客戶";
        stored.tel = "02-8888-1234";
        ASSERT_GE(wire::insertCustomer(link.channel, stored).status, wire::kStatusOk);
    }
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= 12; ++i) {
        rows.push_back({cat, "T" + std::to_string(i), "客戶" + std::to_string(i), "02-8888-1234",
                        "", "", "", "", "NA"});
    }
    const QString path = folder.file("skips.xlsx");
    ASSERT_NO_FATAL_FAILURE(writeSheet(path, rows));
    const QString list = folder.file("skips.txt");
    FileDialogs files({path, list});
    DialogScript dialogs;
    dialogs.answerNo();   // row 1: leave it out
    dialogs.answerYes();  // and every later one
    dialogs.answerYes();  // save the full list
    form().ImportButtonClick();
    ASSERT_EQ(dialogs.questions().size(), 3);
    EXPECT_EQ(dialogs.questions()[2],
              "0個資料已成功匯入.\n略過 12 行可能重複的客戶: 第 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 行"
              " 及其他 2 行.\n要把全部略過的行號存成文字檔嗎?");
    EXPECT_EQ(files.shown, QStringList({"OpenDialog1", "SaveSkipped"}));
    EXPECT_EQ(folder.read("skips.txt"),
              "略過的行 (可能重複的客戶), 共 12 行:\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
}

// ============================================================================ report export

TEST(ReportExport, GridOfTwelveRowsWithoutTheOidColumn) {
    TestFolder folder;
    kest::StringGrid grid;
    grid.setTitles({"ID", "事項日期", "客戶編號", "客戶名稱"});
    for (int r = 1; r <= 12; ++r) {
        const int row = grid.appendRow();
        grid.setRowTexts(row, {QString::number(1000 + r), "2026/12/0" + QString::number(r % 9 + 1),
                               "00" + QString::number(r), "客戶" + QString::number(r)});
    }
    const QString path = folder.file("report.xls");
    FileDialogs files({path});
    OpenedFiles opened;
    DialogScript dialogs;
    dialogs.answerYes();
    EXPECT_EQ(kest::exportReportGrid(grid, nullptr), path);
    EXPECT_EQ(dialogs.questions(), QStringList{"12 個資料已成功輸出到" + path + ", 開啟嗎?"});
    EXPECT_EQ(opened.paths, QStringList{path});
    const wb::Table t = readSheet(path);
    ASSERT_EQ(t.rows.size(), 13u);
    ASSERT_EQ(t.colCount(), 3);
    EXPECT_EQ(t.rows[0], (std::vector<std::string>{"事項日期", "客戶編號", "客戶名稱"}));
    EXPECT_EQ(t.rows[12][1], "0012");  // texts stay texts
    EXPECT_EQ(t.rows[12][2], "客戶12");
}

// What Python's csv module, its html.parser (a <br> read as a line end) or a look at the first
// bytes (the RTF of a .doc) make of an exported report: rows of cells as JSON.
QString readReportFile(const QString& path) {
    static const char* script = R"(
import csv, json, sys
from html.parser import HTMLParser
p = sys.argv[1]
if p.endswith('.csv'):
    with open(p, newline='', encoding='utf-8-sig') as f:
        print(json.dumps(list(csv.reader(f)), ensure_ascii=False))
elif p.endswith('.htm'):
    class Rows(HTMLParser):
        def __init__(self):
            super().__init__(); self.rows = []; self.cell = None
        def handle_starttag(self, tag, attrs):
            if tag == 'tr': self.rows.append([])
            if tag == 'td': self.cell = ''
            if tag == 'br' and self.cell is not None: self.cell += '\n'
        def handle_endtag(self, tag):
            if tag == 'td': self.rows[-1].append(self.cell); self.cell = None
        def handle_data(self, data):
            if self.cell is not None: self.cell += data
    r = Rows(); r.feed(open(p, encoding='utf-8').read())
    print(json.dumps(r.rows, ensure_ascii=False))
else:
    print(open(p, 'rb').read(6).decode('latin-1'))
)";
    QProcess python;
    python.start("python3", {"-c", script, path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        return "python3 failed: " + QString::fromUtf8(python.readAllStandardError());
    }
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

TEST(ReportExport, TheNameDecidesTheFormatAndAnUnknownEndingIsRefused) {
    TestFolder folder;
    kest::StringGrid grid;
    grid.setTitles({"ID", "事項日期", "事項摘要"});
    grid.setRowTexts(grid.appendRow(), {"7", "2026/12/01", "第一行, \"引號\"\n第二行 <b>&"});
    grid.setRowTexts(grid.appendRow(), {"8", "2026/12/02", "客戶"});
    const QString rows =
        R"([["事項日期", "事項摘要"], ["2026/12/01", "第一行, \"引號\"\n第二行 <b>&"], )"
        R"(["2026/12/02", "客戶"]])";
    struct Case {
        const char* name;
        QString readBack;  // empty: refused, nothing written
    };
    const Case cases[] = {
        {"r.csv", rows}, {"r.htm", rows}, {"r.doc", "{\\rtf1"},
        {"r.txt", ""},   {"r.CSV", ""},   {"r.html", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.file(c.name);
        FileDialogs files({path});
        OpenedFiles opened;
        DialogScript dialogs;
        dialogs.answerYes();
        if (c.readBack.isEmpty()) {
            EXPECT_EQ(kest::exportReportGrid(grid, nullptr), "");
            EXPECT_FALSE(folder.exists(c.name));
            EXPECT_TRUE(dialogs.questions().isEmpty());
            ASSERT_EQ(dialogs.warnings().size(), 1);
            EXPECT_TRUE(dialogs.warnings()[0].contains("xls, xlsx, csv, htm 或 doc"));
            continue;
        }
        EXPECT_EQ(kest::exportReportGrid(grid, nullptr), path);
        EXPECT_EQ(dialogs.questions(), QStringList{"2 個資料已成功輸出到" + path + ", 開啟嗎?"});
        EXPECT_EQ(readReportFile(path), c.readBack);
    }
}

TEST(ReportExport, EmptyGridAndDeclinedReplacement) {
    TestFolder folder;
    kest::StringGrid grid;
    grid.setTitles({"ID", "事項日期"});
    {
        DialogScript dialogs;
        EXPECT_EQ(kest::exportReportGrid(grid, nullptr), "");
        EXPECT_EQ(dialogs.warnings(), QStringList{"沒有資料."});
    }
    grid.setRowTexts(grid.appendRow(), {"1", "2026/12/01"});
    folder.write("r.xls", "old");
    FileDialogs files({folder.file("r.xls")});
    DialogScript dialogs;
    dialogs.answerNo();
    EXPECT_EQ(kest::exportReportGrid(grid, nullptr), "");
    EXPECT_EQ(dialogs.questions(), QStringList{"檔案存在, 取代它嗎?"});
    EXPECT_EQ(folder.read("r.xls"), "old");
}

TEST_F(CustomerIo, MoreCustomersThanAnXlsSheetHoldsAskForXlsx) {
    // Refused right after the first page, before 2 600 more pages are fetched for nothing.
    ASSERT_NO_FATAL_FAILURE(start(wb::kXlsMaxRows));
    FileDialogs files({folder.file("all.xls")});
    DialogScript dialogs;
    form().exportButtonClick();
    EXPECT_EQ(dialogs.warnings(),
              QStringList{"共 65536 個客戶, 超過 .xls 檔的上限 65535 個; 請用 .xlsx 檔名匯出."});
    EXPECT_FALSE(folder.exists("all.xls"));
    EXPECT_EQ(form().displayRecord->text(), "顯示: 1-25");
}
