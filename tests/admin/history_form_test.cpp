// The history window alone, from rows written by hand: kestd's codes as the windows label them,
// and a long value that wraps in its cell (up to six lines) with the whole text as its tool tip.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>

#include "admin/history_form.h"
#include "link/protocol.h"
#include "ui/string_grid.h"

namespace {

// Every field but the record, the field name and the two values is fixed, so each test row differs
// only in what the history grid is meant to translate.
wire::HistoryRow row(const std::string& record, const std::string& field,
                     const std::string& oldValue, const std::string& newValue) {
    wire::HistoryRow h;
    h.when = 1700000000;
    h.employee = "ADMIN 系統管理員";
    h.address = "127.0.0.1";
    h.record = record;
    h.recordOid = 42;
    h.action = "change";
    h.field = field;
    h.oldValue = oldValue;
    h.newValue = newValue;
    return h;
}

TEST(HistoryForm, CodesReadAsTheWindowsLabelThem) {
    // The old value holds every right as a decimal string, and the new value holds only login and
    // reports, so the new cell lists those two and then everything taken away.
    const std::string all = std::to_string(wire::kPermAll);
    const std::string two = std::to_string(wire::kPermLogin | wire::kPermReports);
    THistoryForm form(
        {row("employee", "permission", all, two), row("employee", "password", "", "changed"),
         row("picture", "picture", "名片.jpg (5120 bytes)", ""),
         row("eventCategory", "name", "拜訪", "來訪"), row("employee", "permission", two, "0")},
        HistorySubject{"員工歷史", "員工編號: E1", ""});
    EXPECT_EQ(form.windowTitle(), "員工歷史");
    // The caption is the subject's caption, three spaces, and then the number of rows passed in,
    // here five.
    EXPECT_EQ(form.caption->text(), "員工編號: E1   共 5 項更改");
    // Grid row 0 is the title row, so history row n is grid row n+1; dropping the first four cells
    // leaves record and action, field, old value and new value.
    const auto shown = [&](int r) { return form.grid->rowTexts(r).mid(4); };
    // A permission value is shown as its rights joined by 、, and a reduced value adds a second
    // line listing with 取消 what the old value had and the new one lacks.
    EXPECT_EQ(
        shown(1),
        QStringList(
            {"員工 更改", "權限",
             "登入、加入客戶、更改客戶、刪除客戶、事項、員工、設定、報表、更改事項、查看所有客戶",
             "登入、報表\n(取消: 加入客戶、更改客戶、刪除客戶、事項、員工、設定、更改事項、"
             "查看所有客戶)"}));
    // A password's new value "changed" is shown as 已更改, and an empty old value stays empty.
    EXPECT_EQ(shown(2), QStringList({"員工 更改", "密碼", "", "已更改"}));
    // Within a picture value only "bytes" is translated; the file name and size pass through.
    EXPECT_EQ(shown(3), QStringList({"圖案 更改", "圖案", "名片.jpg (5120 位元組)", ""}));
    EXPECT_EQ(shown(4), QStringList({"事項類別 更改", "名稱", "拜訪", "來訪"}));
    // Zero rights read (無), and the second line still lists what was taken.
    EXPECT_EQ(shown(5),
              QStringList({"員工 更改", "權限", "登入、報表", "(無)\n(取消: 登入、報表)"}));
    // Rights added and taken in one change; an insert lists them with nothing to compare.
    THistoryForm both(
        {row("employee", "permission", std::to_string(wire::kPermLogin | wire::kPermDeleteCustomer),
             std::to_string(wire::kPermLogin | wire::kPermReports | wire::kPermEvents))},
        "", "");
    // cells takes the column first, so this is the new value of the only row; rights gained come
    // before rights lost, joined by "; ".
    EXPECT_EQ(both.grid->cells(7, 1), "登入、事項、報表\n(加上: 事項、報表; 取消: 刪除客戶)");
    wire::HistoryRow inserted = row("employee", "permission", "", std::to_string(wire::kPermLogin));
    inserted.action = "insert";
    // For an insert the new value lists the rights only, with no 加上 or 取消 line.
    THistoryForm insert({inserted}, "", "");
    EXPECT_EQ(insert.grid->cells(7, 1), "登入");
}

TEST(HistoryForm, ALongValueWrapsUpToSixLinesWithItsWholeTextAsToolTip) {
    // 400 repetitions are far more than six lines of any cell width, and 12 short words fill only
    // a few lines.
    std::string longNotes;
    for (int i = 0; i < 400; ++i) {
        longNotes += "每月第一個星期一拜訪 ";
    }
    std::string someLines;
    for (int i = 0; i < 12; ++i) {
        someLines += "備註 ";
    }
    THistoryForm form(
        {row("customer", "tel", "02-1", "02-2"), row("customer", "info", "", longNotes),
         row("customer", "info", someLines, "")},
        "A001", "大同");
    const int line = form.grid->fontMetrics().lineSpacing();
    const int shortRow = form.grid->rowHeight(0);
    EXPECT_LT(shortRow, 2 * line);
    // The long row stops at six lines plus 6 pixels of slack and still takes at least five.
    EXPECT_LE(form.grid->rowHeight(1), 6 * line + 6);
    EXPECT_GE(form.grid->rowHeight(1), 5 * line);
    EXPECT_GT(form.grid->rowHeight(2), shortRow);
    EXPECT_LT(form.grid->rowHeight(2), form.grid->rowHeight(1));
    // item takes the row first, unlike cells; the tool tip carries the full text although the cell
    // shows at most six lines.
    EXPECT_EQ(form.grid->item(1, 7)->toolTip(), QString::fromStdString(longNotes));
    EXPECT_EQ(form.grid->item(2, 6)->toolTip(), QString::fromStdString(someLines));
}

}  // namespace
