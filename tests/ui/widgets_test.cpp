// The shared widgets: StringGrid's grid numbering and selection, the Big5 guard of the text
// inputs, the upper-case edit, action-bound buttons, date pickers, widget kinds and fonts.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "gui_testkit.h"
#include "ui/action_button.h"
#include "ui/big5_validator.h"
#include "ui/client_font.h"
#include "ui/date_pickers.h"
#include "ui/line_edit.h"
#include "ui/string_grid.h"
#include "ui/widget_kind.h"

namespace {

using kest::testkit::showActive;

// ---- StringGrid ---------------------------------------------------------------------------

StringGrid* makeGrid(QWidget* parent, int dataRows) {
    // Grid rows count from the title row at 0, so appendRow hands out 1, 2, … and the loop checks
    // that. Row r holds ID 100+r, code C r and name 客戶r; for r = 2 that is "102", "C2", "客戶2".
    auto* grid = new StringGrid(parent);
    grid->setTitles({QStringLiteral("ID"), QStringLiteral("客戶編號"), QStringLiteral("客戶名稱")});
    grid->hideIdColumn();
    for (int r = 1; r <= dataRows; ++r) {
        const int row = grid->appendRow();
        EXPECT_EQ(row, r);
        grid->setRowTexts(row, {QString::number(100 + r), QStringLiteral("C%1").arg(r),
                                QStringLiteral("客戶%1").arg(r)});
    }
    return grid;
}

TEST(StringGrid, TitleRowStaysAtRowZero) {
    QWidget w;
    StringGrid* grid = makeGrid(&w, 2);
    // Two data rows plus the title row make 3. cells takes the column first and the row second, so
    // cells(2, 0) is the third title.
    EXPECT_EQ(grid->gridRowCount(), 3);
    EXPECT_EQ(grid->cells(2, 0), QStringLiteral("客戶名稱"));

    // The new empty row becomes grid row 1 and the data rows move down. "101" moves to row 2 and
    // 客戶2 to row 3, while the write of "200" goes to the ID column of the new row.
    grid->insertRowBelowTitle();
    grid->setCells(0, 1, QStringLiteral("200"));
    EXPECT_EQ(grid->gridRowCount(), 4);
    EXPECT_EQ(grid->rowTexts(0), QStringList({QStringLiteral("ID"), QStringLiteral("客戶編號"),
                                              QStringLiteral("客戶名稱")}));
    EXPECT_EQ(grid->cells(0, 1), QStringLiteral("200"));
    EXPECT_EQ(grid->cells(1, 1), QString());
    EXPECT_EQ(grid->cells(0, 2), QStringLiteral("101"));
    EXPECT_EQ(grid->cells(2, 3), QStringLiteral("客戶2"));

    // Only the title row is left; its texts survive the clear.
    grid->clearToTitle();
    EXPECT_EQ(grid->gridRowCount(), 1);
    EXPECT_FALSE(grid->hasData());
    EXPECT_EQ(grid->cells(1, 0), QStringLiteral("客戶編號"));
    EXPECT_EQ(grid->cells(0, 1), QString());  // outside: empty, no crash
    // A write past the last row is dropped and does not grow the grid.
    grid->setCells(0, 5, QStringLiteral("lost"));
    EXPECT_EQ(grid->gridRowCount(), 1);

    grid->setGridRowCount(0);  // never below the title row
    EXPECT_EQ(grid->gridRowCount(), 1);
    // Removing row 0 leaves the title in place.
    grid->removeGridRow(0);
    EXPECT_EQ(grid->cells(0, 0), QStringLiteral("ID"));
}

TEST(StringGrid, CountsTheSameThroughABaseClassPointer) {
    QWidget w;
    StringGrid* grid = makeGrid(&w, 2);
    QTableWidget* base = grid;
    // Qt's numbering through Qt's names, the grid's numbering through the grid's names.
    EXPECT_EQ(base->rowCount(), 2);
    EXPECT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->gridRowCount(), 3);
    // Selecting through the base class must be reported in grid numbering, so Qt's row 0 comes
    // back as 1.
    base->selectRow(0);  // Qt's row 0 is the first data row, grid row 1
    EXPECT_EQ(grid->topSelectedRow(), 1);
}

TEST(DatePicker, QtDateTimeKeepsItsMeaning) {
    DatePicker picker;
    picker.setPickedDateTime(QDateTime(QDate(2016, 9, 5), QTime(23, 59, 59)));
    // Through the base class, date() still gives the picked day, while the grid's own accessor
    // keeps 23:59:59.
    QDateTimeEdit* base = &picker;
    EXPECT_EQ(base->date(), QDate(2016, 9, 5));
    EXPECT_EQ(picker.pickedDateTime().time(), QTime(23, 59, 59));
}

TEST(StringGrid, IdColumnIsPracticallyHidden) {
    QWidget w;
    StringGrid* grid = makeGrid(&w, 1);
    // The ID column is shrunk to at most 2 px rather than hidden.
    EXPECT_LE(grid->colWidth(0), 2);
    EXPECT_FALSE(grid->isColumnHidden(0));  // still there: the oid is read from it
}

// Maps a grid row to Qt's model row by subtracting 1; grid row 4 is model row 3. Column 1 is used
// because column 0 is nearly zero wide and could not be hit by a click.
QPoint rowCentre(StringGrid* grid, int row) {
    return grid->visualRect(grid->model()->index(row - 1, 1)).center();
}

TEST(StringGrid, MultiRowSelectionReportsGridRows) {
    QWidget w;
    w.resize(600, 400);
    StringGrid* grid = makeGrid(&w, 5);
    grid->setGeometry(0, 0, 600, 400);
    // Real mouse clicks reach the viewport only once the window is shown and active.
    ASSERT_TRUE(showActive(w));
    // With nothing selected, topSelectedRow gives 0, the title row's number, and selectedRows
    // gives an empty list.
    EXPECT_EQ(grid->topSelectedRow(), 0);
    EXPECT_TRUE(grid->selectedRows().empty());

    // Clicks in the order 4, Ctrl+2, Ctrl+5 come back sorted as {2, 4, 5}, and the top row is the
    // smallest of them.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(grid, 4));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(grid, 2));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(grid, 5));
    EXPECT_EQ(grid->selectedRows(), (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(grid->topSelectedRow(), 2);
    EXPECT_EQ(grid->cells(2, grid->topSelectedRow()), QStringLiteral("客戶2"));

    // selectGridRow replaces the selection, while setRowSelected adds to it.
    grid->selectGridRow(3);
    EXPECT_EQ(grid->selectedRows(), (std::vector<int>{3}));
    grid->setRowSelected(1, true);
    EXPECT_EQ(grid->selectedRows(), (std::vector<int>{1, 3}));
    // Asking for row 0 still clears the earlier selection.
    grid->selectGridRow(0);  // the title row cannot be selected
    EXPECT_TRUE(grid->selectedRows().empty());

    // After inserting below the title, the selected row moves down with its data.
    grid->selectGridRow(2);
    grid->insertRowBelowTitle();
    EXPECT_EQ(grid->selectedRows(), (std::vector<int>{3}));
}

TEST(StringGrid, DoubleClicksComeInGridNumbering) {
    QWidget w;
    w.resize(600, 400);
    StringGrid* grid = makeGrid(&w, 3);
    grid->setGeometry(0, 0, 600, 400);
    ASSERT_TRUE(showActive(w));
    // Each signal carries (column, grid row).
    QSignalSpy spy(grid, &StringGrid::gridDoubleClicked);
    // QTest's widget double-click sends no press of its own; a real one follows a click.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(grid, 2));
    // Double-clicking column 1 of row 2 must arrive as {1, 2}, in grid numbering rather than Qt's
    // row 1.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(grid, 2));
    QHeaderView* header = grid->horizontalHeader();
    // Aims 5 px into header section 2, halfway down the header. A header double-click reports row
    // 0, the title row.
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                       QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0], (QList<QVariant>{1, 2}));
    EXPECT_EQ(spy[1], (QList<QVariant>{2, 0}));
}

// ---- Big5 guard ----------------------------------------------------------------------------

TEST(Big5Validator, RefusesWhatCp950CannotHold) {
    // Besides rejecting emoji, é and a simplified-only character, the validator accepts ASCII
    // punctuation and the empty string.
    Big5Validator v;
    const struct {
        QString text;
        QValidator::State state;
    } cases[] = {
        {QStringLiteral("客戶"), QValidator::Acceptable},
        {QStringLiteral("ABC 123 ,.;'"), QValidator::Acceptable},
        {QString(), QValidator::Acceptable},
        {QStringLiteral("客戶😀"), QValidator::Invalid},   // emoji
        {QStringLiteral("\u00e9"), QValidator::Invalid},  // é: no Big5 code
        {QStringLiteral("汉"), QValidator::Invalid},      // simplified only
    };
    for (const auto& c : cases) {
        // validate takes the text and position by non-const reference, so each case works on a
        // copy.
        QString text = c.text;
        int pos = 0;
        EXPECT_EQ(v.validate(text, pos), c.state) << c.text.toStdString();
    }
    // dropNonBig5 removes the characters it cannot hold and keeps the others in order. big5Length
    // counts two per Chinese character and one per ASCII letter: 2 + 2 + 1 + 1 = 6.
    EXPECT_EQ(kest::dropNonBig5(QStringLiteral("客😀戶汉")), QStringLiteral("客戶"));
    EXPECT_EQ(kest::big5Length(QStringLiteral("客戶ab")), 6);
}

TEST(LineEdit, RefusesTypedOrPastedNonBig5AndKeepsTheRest) {
    LineEdit edit;
    ASSERT_TRUE(showActive(edit));
    // Typing goes key by key, so only the emoji key is refused and the characters before and after
    // it stay.
    kest::testkit::typeText(&edit, QStringLiteral("客😀戶"));
    EXPECT_EQ(edit.text(), QStringLiteral("客戶"));
    edit.insert(QStringLiteral("X😀"));  // a paste holding an emoji is refused whole
    EXPECT_EQ(edit.text(), QStringLiteral("客戶"));
    edit.setText(QStringLiteral("A😀B"));
    EXPECT_EQ(edit.text(), QStringLiteral("AB"));
    // Even when setText is called through QLineEdit, the text is still cleaned.
    static_cast<QLineEdit&>(edit).setText(QStringLiteral("C😀D"));  // Qt's own setText
    EXPECT_EQ(edit.text(), QStringLiteral("CD"));
}

TEST(UpperCaseEdit, StoresLettersInUpperCase) {
    UpperCaseEdit edit;
    ASSERT_TRUE(showActive(edit));
    // Letters are stored upper-cased, while the digit and the Chinese character pass unchanged.
    kest::testkit::typeText(&edit, QStringLiteral("ab1客c"));
    EXPECT_EQ(edit.text(), QStringLiteral("AB1客C"));
    edit.setText(QStringLiteral("admin"));
    EXPECT_EQ(edit.text(), QStringLiteral("ADMIN"));
    // Upper-casing also holds when setText is called through QLineEdit.
    static_cast<QLineEdit&>(edit).setText(QStringLiteral("bob"));  // through the base class
    EXPECT_EQ(edit.text(), QStringLiteral("BOB"));
}

TEST(InstallBig5Guard, GuardsEveryTextInputOfAForm) {
    QWidget form;
    auto* edit = new QLineEdit(&form);
    auto* memo = new QPlainTextEdit(&form);
    auto* combo = new QComboBox(&form);
    // An editable combo box creates the line edit the guard attaches to.
    combo->setEditable(true);
    auto* date = new QDateEdit(&form);
    auto* number = new QLineEdit(&form);
    auto* digits = new QIntValidator(number);
    number->setValidator(digits);
    memo->setPlainText(QStringLiteral("先有😀的"));
    // Installing the guard also cleans text that the memo held before, as the later check shows.
    kest::installBig5Guard(&form);

    EXPECT_NE(qobject_cast<const Big5Validator*>(edit->validator()), nullptr);
    EXPECT_NE(qobject_cast<const Big5Validator*>(combo->lineEdit()->validator()), nullptr);
    const auto* dateEdit = date->findChild<QLineEdit*>();
    ASSERT_NE(dateEdit, nullptr);
    // The line edit inside the date edit is left without a Big5 guard.
    EXPECT_EQ(qobject_cast<const Big5Validator*>(dateEdit->validator()), nullptr);
    EXPECT_EQ(number->validator(), digits);  // an edit's own validator is kept
    edit->setText(QStringLiteral("名😀稱"));
    EXPECT_EQ(edit->text(), QStringLiteral("名稱"));

    EXPECT_EQ(memo->toPlainText(), QStringLiteral("先有的"));
    memo->moveCursor(QTextCursor::End);
    memo->insertPlainText(QStringLiteral("\n客😀戶"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("先有的\n客戶"));
    // A second install must not break the guard: the emoji inserted afterwards is still dropped.
    kest::installBig5Guard(&form);  // twice does no harm
    memo->insertPlainText(QStringLiteral("😀"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("先有的\n客戶"));
}

// Setting a whole text in a guarded notes box (as the customer editor does with stored notes)
// cleans it without a warning from Qt: a warning nobody sees still hides real ones.
QStringList* g_qtWarnings = nullptr;
// Keeps every message except debug and info, and only while g_qtWarnings points to a list.
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (g_qtWarnings != nullptr && type != QtDebugMsg && type != QtInfoMsg) {
        *g_qtWarnings << text;
    }
}

TEST(InstallBig5Guard, AWholeNewTextIsCleanedWithoutAQtWarning) {
    QPlainTextEdit memo;
    kest::guardBig5(&memo);
    QStringList warnings;
    g_qtWarnings = &warnings;
    // The handler is installed only around the setPlainText calls. Restoring the previous handler
    // and clearing the pointer afterwards keeps later messages from being written into the local
    // list once it is gone.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    struct {
        const char* set;
        const char* kept;
    } cases[] = {{"備註", "備註"},
                 {"第一行\n第二行", "第一行\n第二行"},
                 {"尾巴😀", "尾巴"},
                 {"😀", ""},
                 {"", ""}};
    for (const auto& c : cases) {
        memo.setPlainText(QString::fromUtf8(c.set));
        EXPECT_EQ(memo.toPlainText(), QString::fromUtf8(c.kept));
    }
    qInstallMessageHandler(previous);
    g_qtWarnings = nullptr;
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join("|"));
}

// ---- ActionButton --------------------------------------------------------------------------

TEST(ActionButton, FollowsItsAction) {
    QWidget form;
    // The action is made with an object name, a text and the F2 shortcut; the button takes its
    // text from the action.
    QAction* insert = kest::makeAction(&form, "insertAction", QStringLiteral("加入 F2"),
                                       QKeySequence(Qt::Key_F2));
    int triggered = 0;
    QObject::connect(insert, &QAction::triggered, [&] { ++triggered; });
    auto* button = new ActionButton(insert, &form);
    EXPECT_EQ(button->text(), QStringLiteral("加入 F2"));
    // The F2 shortcut fires only while the form is the active window.
    ASSERT_TRUE(showActive(form));

    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(&form, Qt::Key_F2);
    // One mouse click and one F2 press make two triggers.
    EXPECT_EQ(triggered, 2);

    // A disabled action disables the button and its shortcut, so neither the click nor F2 adds a
    // trigger.
    insert->setEnabled(false);
    EXPECT_FALSE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(&form, Qt::Key_F2);
    EXPECT_EQ(triggered, 2);

    insert->setEnabled(true);
    // Enabling and renaming the action reach the button without any further call.
    insert->setText(QStringLiteral("新增 F2"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("新增 F2"));
}

// ---- Date pickers --------------------------------------------------------------------------

TEST(DatePicker, ShowsYearMonthDayAndKeepsTheTimeOfDay) {
    DatePicker picker;
    EXPECT_TRUE(picker.calendarPopup());
    const QDateTime end(QDate(2016, 9, 5), QTime(23, 59, 59));
    picker.setPickedDateTime(end);
    // The display shows year/month/day only, while pickedDateTime and stamp still return the full
    // time.
    EXPECT_EQ(picker.text(), QStringLiteral("2016/09/05"));
    EXPECT_EQ(picker.pickedDateTime(), end);
    EXPECT_EQ(picker.stamp(), end.toSecsSinceEpoch());
    // Picking another day keeps the stored time of day, 23:59:59.
    picker.setDate(QDate(2016, 10, 1));  // the user picks another day
    EXPECT_EQ(picker.pickedDateTime(), QDateTime(QDate(2016, 10, 1), QTime(23, 59, 59)));
    picker.setStamp(0);
    EXPECT_EQ(picker.stamp(), 0);

    DateTimePicker both;
    both.setStamp(1473004800);
    EXPECT_EQ(both.stamp(), 1473004800);
    // The expected text comes from formatting the same stamp in local time, so the check holds in
    // any time zone.
    EXPECT_EQ(
        both.text(),
        QDateTime::fromSecsSinceEpoch(1473004800).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
}

// ---- Widget kinds and fonts ----------------------------------------------------------------

TEST(WidgetKind, ThePreviewCanTellControlsApart) {
    QWidget form;
    QLabel picture(&form);
    QPixmap pixmap(4, 4);
    pixmap.fill(Qt::red);
    // A label holding a pixmap counts as "image" rather than "label".
    picture.setPixmap(pixmap);
    QListWidget checks(&form);
    checks.addItem(QStringLiteral("a"));
    // A list whose items are user-checkable counts as "checklist".
    checks.item(0)->setFlags(checks.item(0)->flags() | Qt::ItemIsUserCheckable);
    QFrame panel(&form);
    const struct {
        const char* expected;
        QWidget* widget;
    } cases[] = {
        {"label", new QLabel(QStringLiteral("標籤"), &form)},
        {"image", &picture},
        {"edit", new QLineEdit(&form)},
        {"edit", new UpperCaseEdit(&form)},
        {"combo", new QComboBox(&form)},
        {"memo", new QPlainTextEdit(&form)},
        {"check", new QCheckBox(&form)},
        {"radio", new QRadioButton(&form)},
        {"date", new DatePicker(&form)},
        {"date", new DateTimePicker(&form)},
        {"date", new QDateEdit(&form)},
        {"grid", new StringGrid(&form)},
        {"group", new QGroupBox(&form)},
        {"panel", &panel},
        {"checklist", &checks},
        {"", new QPushButton(&form)},
        {"", new ActionButton(&form)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kest::widgetKind(c.widget), QString::fromLatin1(c.expected))
            << c.widget->metaObject()->className();
    }
    auto* custom = new QWidget(&form);
    // setWidgetKind gives a plain QWidget a kind it would otherwise not have.
    kest::setWidgetKind(custom, kest::kind::memo);
    EXPECT_EQ(kest::widgetKind(custom), QStringLiteral("memo"));
}

TEST(ClientFont, FontconfigKnowsTheMingAlias) {
    // The alias file is loaded by applyClientFont in the test main.
    for (const char* face : {"新細明體", "PMingLiU", "細明體"}) {
        // Each of the three names must resolve to a family starting with "AR PL UMing". A failure
        // prints the name and what it resolved to.
        EXPECT_TRUE(kest::fontconfigMatch(QString::fromUtf8(face))
                        .startsWith(QStringLiteral("AR PL UMing")))
            << face << " → " << kest::fontconfigMatch(QString::fromUtf8(face)).toStdString();
    }
}

TEST(ClientFont, MingFaceRendersChinese) {
    EXPECT_TRUE(kest::resolvedClientFamily().contains(QStringLiteral("UMing")))
        << kest::resolvedClientFamily().toStdString();
    // Every character of the sample must have a glyph in the client font at size 16; a failure
    // prints its code point.
    const QFontMetrics metrics(kest::clientFont(16, true));
    for (QChar c : QStringLiteral("信息輸入字串確定客戶")) {
        EXPECT_TRUE(metrics.inFont(c)) << int(c.unicode());
    }
}

}  // namespace
