// The print preview's layout: where printTitle, printControl and printGrid put their texts, lines
// and boxes on the pages (page pixels, 1/96 inch), the memo's page break, and the footer fields.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QWidget>
#include <cmath>

#include "preview_testkit.h"
#include "print/preview_document.h"
#include "ui/client_font.h"
#include "ui/string_grid.h"
#include "ui/widget_kind.h"

namespace {

using kest::print::mmToPx;
using kest::print::PageOp;
using kest::print::PreviewDocument;
using preview_test::opsOf;
using preview_test::textOp;
using preview_test::textsOn;

// A4 in page pixels, 1/96 inch each: 210 mm makes about 793.7 and 297 mm about 1122.5. Neither is
// a whole number, so the checks on x positions that derive from them use EXPECT_NEAR.
constexpr double kA4WidthPx = 210 * 96 / 25.4;
constexpr double kA4HeightPx = 297 * 96 / 25.4;

// ---- printTitle -------------------------------------------------------------------------------

struct TitleCase {
    // Handed to printTitle as the second line; the cases expect a subtitle of only blanks to count
    // as absent.
    const char* subtitle;
    // The third text handed to printTitle; on its own it does not move the rules.
    const char* detail;
    double rule;        // y of the first rule (the second is 5 below)
    QStringList drawn;  // texts drawn, in order
};

// Rules sit at 80 with the title alone and at 100 with a subtitle. With a subtitle and a detail
// they sit at 120. A detail alone leaves them at 80.
TEST(PrintTitle, RulesFollowTheLinesPresent) {
    const std::vector<TitleCase> cases = {
        {"", "", 80, {"事項報表"}},
        {"由 2026/01/01 至 2026/12/31", "", 100, {"事項報表", "由 2026/01/01 至 2026/12/31"}},
        {"由 2026/01/01 至 2026/12/31",
         "類別: 客戶",
         120,
         {"事項報表", "由 2026/01/01 至 2026/12/31", "類別: 客戶"}},
        {"", "類別: 客戶", 80, {"事項報表", "類別: 客戶"}},     // only the detail: rules stay at 80
        {"   ", "類別: 客戶", 80, {"事項報表", "類別: 客戶"}},  // a blank subtitle is empty
    };
    for (const TitleCase& c : cases) {
        // Tags every failure with the case's subtitle and detail, so a failing row of the table
        // can be told apart.
        SCOPED_TRACE(std::string(c.subtitle) + " | " + c.detail);
        PreviewDocument doc;
        doc.printTitle(QStringLiteral("事項報表"), QString::fromUtf8(c.subtitle),
                       QString::fromUtf8(c.detail));
        // The texts are compared in the order they were drawn, so a reordering of title, subtitle
        // and detail fails here.
        EXPECT_EQ(textsOn(doc.canvas(), 0), c.drawn);
        const auto lines = opsOf(doc.canvas(), 0, PageOp::Line);
        // There are exactly two rules whatever lines are present; only their height changes.
        ASSERT_EQ(lines.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            // The second rule is 5 below the first. For the subtitle-only case that gives y = 100
            // and y = 105, both horizontal.
            EXPECT_DOUBLE_EQ(lines[i].from().y(), c.rule + 5 * i);
            EXPECT_DOUBLE_EQ(lines[i].to().y(), c.rule + 5 * i);
            // The rules run from the 50-pixel left margin to 50 short of the page width, about
            // 743.7 on portrait A4.
            EXPECT_DOUBLE_EQ(lines[i].from().x(), 50);
            EXPECT_NEAR(lines[i].to().x(), kA4WidthPx - 50, 1e-9);
            EXPECT_EQ(lines[i].pen, QColor(Qt::black));
        }
        const PageOp title = textOp(doc.canvas(), 0, QStringLiteral("事項報表"));
        EXPECT_DOUBLE_EQ(title.box.top(), 50);
        // Centring is checked against the canvas's own text measure of the title, so the test does
        // not depend on the font's metrics. Left = (page width - text width) / 2.
        EXPECT_NEAR(title.box.left(),
                    (kA4WidthPx - kest::print::PageCanvas::textWidth(doc.canvas().font(title.font),
                                                                     title.text)) /
                        2,
                    1e-6);
        // Points become page pixels as pt × 96 / 72, so 18 pt gives 24 and 12 pt gives 16.
        EXPECT_NEAR(doc.canvas().font(title.font).pixelHeight, 24, 1e-9);  // 18 pt
        if (c.drawn.contains(QStringLiteral("類別: 客戶"))) {
            const PageOp detail = textOp(doc.canvas(), 0, QStringLiteral("類別: 客戶"));
            // The detail's top is expected at 100 in every case that draws it, whether or not a
            // subtitle is present.
            EXPECT_DOUBLE_EQ(detail.box.top(), 100);
            EXPECT_NEAR(doc.canvas().font(detail.font).pixelHeight, 16, 1e-9);  // 12 pt
        }
    }
    // Besides drawing, printTitle keeps the title and subtitle. It leaves no export grid and a
    // last text column of -1 until printGrid sets them.
    PreviewDocument doc;
    doc.printTitle(QStringLiteral("T"), QStringLiteral("S"), QString());
    EXPECT_EQ(doc.title(), QStringLiteral("T"));
    EXPECT_EQ(doc.subtitle(), QStringLiteral("S"));
    EXPECT_EQ(doc.exportGrid(), nullptr);
    EXPECT_EQ(doc.lastTextColumn(), -1);
}

TEST(PrintTitle, CentresOnALandscapePage) {
    PreviewDocument doc;
    // Landscape swaps the page's sides. The rule then ends at the A4 height minus 50, about
    // 1072.5.
    doc.canvas().setLandscape(true);
    doc.printTitle(QStringLiteral("報表"), QString(), QString());
    const auto lines = opsOf(doc.canvas(), 0, PageOp::Line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0].to().x(), kA4HeightPx - 50, 1e-9);
}

// ---- printControl -----------------------------------------------------------------------------

QLabel* label(QWidget* parent, const QString& text, int x, int y, int w = 100) {
    // Every test label is 20 high. Its parent owns it and deletes it with the form.
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, 20);
    return l;
}

// printControls adds its offsets (30, 50) to each widget's own position. The label at (10, 20)
// thus lands at (40, 70).
TEST(PrintControl, LabelsByColourCaptionAndAlignment) {
    QWidget form;
    label(&form, QStringLiteral("客戶名稱:"), 10, 20);
    QLabel* grey = label(&form, QStringLiteral("灰色"), 10, 40);
    // A label in grey (128, 128, 128) is left out of the expected texts, as are the empty, hidden
    // and push-button ones.
    QPalette palette = grey->palette();
    palette.setColor(QPalette::WindowText, QColor(128, 128, 128));
    grey->setPalette(palette);
    label(&form, QString(), 10, 60);
    // A right-aligned label's box starts at its right end: 10 + 30 + 120 = 160. Its top is 80 + 50
    // = 130.
    QLabel* right = label(&form, QStringLiteral("右"), 10, 80, 120);
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A centred label starts at its middle. A width of 121 halves to 60 in integers, giving 40 +
    // 60.
    QLabel* centre = label(&form, QStringLiteral("中"), 10, 100, 121);
    centre->setAlignment(Qt::AlignHCenter);
    QLabel* hidden = label(&form, QStringLiteral("隱藏"), 10, 120);
    hidden->hide();
    auto* button = new QPushButton(QStringLiteral("按鈕"), &form);
    button->setGeometry(10, 140, 80, 20);

    PreviewDocument doc;
    doc.printControls(&form, 30, 50);
    EXPECT_EQ(textsOn(doc.canvas(), 0), QStringList({QStringLiteral("客戶名稱:"),
                                                     QStringLiteral("右"), QStringLiteral("中")}));
    const PageOp p = textOp(doc.canvas(), 0, QStringLiteral("客戶名稱:"));
    EXPECT_EQ(p.box.topLeft(), QPointF(40, 70));
    EXPECT_TRUE(p.align & Qt::AlignLeft);
    const PageOp r = textOp(doc.canvas(), 0, QStringLiteral("右"));
    EXPECT_EQ(r.box.topLeft(), QPointF(40 + 120, 130));
    EXPECT_TRUE(r.align & Qt::AlignRight);
    const PageOp c = textOp(doc.canvas(), 0, QStringLiteral("中"));
    EXPECT_EQ(c.box.topLeft(), QPointF(40 + 60, 150));  // 121 div 2
    EXPECT_TRUE(c.align & Qt::AlignHCenter);
}

// A line edit's text starts at the edit's corner plus the offsets: (100 + 30, 10 + 50) = (130,
// 60).
TEST(PrintControl, EditsTextAtTheirCornerRightAlignedAtTheirEnd) {
    QWidget form;
    auto* edit = new QLineEdit(QStringLiteral("台北市"), &form);
    edit->setGeometry(100, 10, 200, 24);
    auto* empty = new QLineEdit(&form);
    empty->setGeometry(100, 40, 200, 24);
    auto* amount = new QLineEdit(QStringLiteral("1,234"), &form);
    amount->setAlignment(Qt::AlignRight);
    amount->setGeometry(100, 70, 200, 24);
    auto* password = new QLineEdit(QStringLiteral("secret"), &form);
    password->setEchoMode(QLineEdit::Password);
    password->setGeometry(100, 100, 200, 24);

    PreviewDocument doc;
    doc.printControls(&form, 30, 50);
    const QStringList texts = textsOn(doc.canvas(), 0);
    // Three texts come from the four edits. The password edit contributes one, but not its real
    // text.
    ASSERT_EQ(texts.size(), 3);  // the empty edit draws nothing
    EXPECT_FALSE(texts.contains(QStringLiteral("secret")));
    EXPECT_EQ(textOp(doc.canvas(), 0, QStringLiteral("台北市")).box.topLeft(), QPointF(130, 60));
    const PageOp a = textOp(doc.canvas(), 0, QStringLiteral("1,234"));
    // A right-aligned edit's box starts at its right end: 100 + 200 + 30 = 330. Its top is 70 + 50
    // = 120.
    EXPECT_EQ(a.box.topLeft(), QPointF(330, 120));
    EXPECT_TRUE(a.align & Qt::AlignRight);
}

// A disabled control is dimmed on the screen only: on paper its text keeps its own colour.
TEST(PrintControl, DisabledControlsPrintInTheirOwnColour) {
    // Both the printed edit and the printed label are compared with the Active palette colour, not
    // the Disabled one.
    QWidget form;
    auto* edit = new QLineEdit(QStringLiteral("2026/12/04"), &form);
    edit->setGeometry(100, 10, 200, 24);
    edit->setEnabled(false);
    auto* label = new QLabel(QStringLiteral("最近更改員工:"), &form);
    label->setGeometry(10, 10, 80, 24);
    label->setEnabled(false);

    PreviewDocument doc;
    doc.printControls(&form, 0, 0);
    const QColor text = edit->palette().color(QPalette::Active, QPalette::Text);
    // If the style gave disabled and active text the same colour, the check below would prove
    // nothing, so the test stops here.
    ASSERT_NE(edit->palette().color(QPalette::Disabled, QPalette::Text).rgb(), text.rgb());
    EXPECT_EQ(textOp(doc.canvas(), 0, QStringLiteral("2026/12/04")).pen.rgb(), text.rgb());
    EXPECT_EQ(textOp(doc.canvas(), 0, QStringLiteral("最近更改員工:")).pen.rgb(),
              label->palette().color(QPalette::Active, QPalette::WindowText).rgb());
}

// Each pass uses a fresh form and document, so the unchecked pass must draw the square and no
// lines at all.
TEST(PrintControl, CheckBoxSquareAndTick) {
    for (const bool checked : {false, true}) {
        QWidget form;
        // The ampersand is a mnemonic marker; the printed text is expected without it.
        auto* box = new QCheckBox(QStringLiteral("&VIP 客戶"), &form);
        box->setGeometry(50, 60, 120, 20);
        box->setChecked(checked);
        PreviewDocument doc;
        // The box at (50, 60) plus offsets (30, 50) gives L = 80 and T = 110. The text goes at L +
        // 20 and the 20-pixel square from L - 10 to L + 10.
        doc.printControl(box, 30, 50);  // L = 80, T = 110
        EXPECT_EQ(textOp(doc.canvas(), 0, QStringLiteral("VIP 客戶")).box.topLeft(),
                  QPointF(100, 110));
        const auto rects = opsOf(doc.canvas(), 0, PageOp::Rect);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].box, QRectF(QPointF(70, 110), QPointF(90, 130)));
        EXPECT_EQ(rects[0].pen, QColor(Qt::black));
        const auto lines = opsOf(doc.canvas(), 0, PageOp::Line);
        if (!checked) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 2u);
        // The tick is two strokes meeting at the bottom. Measured from the square's corner (70,
        // 110), it runs (3, 7) to (7, 17) to (17, 3).
        EXPECT_EQ(lines[0].from(), QPointF(73, 117));
        EXPECT_EQ(lines[0].to(), QPointF(77, 127));
        EXPECT_EQ(lines[1].from(), QPointF(77, 127));
        EXPECT_EQ(lines[1].to(), QPointF(87, 113));
    }
}

// The radio at (10, 10): its text at x 33, a 14-pixel circle inset 3 from the corner, and a
// 6-pixel filled dot inset 7.
TEST(PrintControl, RadioButtonCircleAndDot) {
    QWidget form;
    auto* radio = new QRadioButton(QStringLiteral("男"), &form);
    radio->setGeometry(10, 10, 60, 20);
    radio->setChecked(true);
    PreviewDocument doc;
    doc.printControl(radio, 0, 0);
    EXPECT_EQ(textOp(doc.canvas(), 0, QStringLiteral("男")).box.topLeft(), QPointF(33, 10));
    const auto circles = opsOf(doc.canvas(), 0, PageOp::Ellipse);
    ASSERT_EQ(circles.size(), 2u);
    EXPECT_EQ(circles[0].box, QRectF(QPointF(13, 13), QPointF(27, 27)));
    EXPECT_EQ(circles[1].box, QRectF(QPointF(17, 17), QPointF(23, 23)));
    EXPECT_EQ(circles[1].brush, QColor(Qt::black));
    // After drawing the black dot, the canvas brush is back to the one the outer circle used.
    // Later shapes are not filled by accident.
    EXPECT_EQ(doc.canvas().brush(), circles[0].brush);  // the brush is given back
}

// The group box (100, 200, 300 × 150) plus offsets (30, 50) is framed from (130, 250) to (430,
// 400) in light grey.
TEST(PrintControl, GroupBoxFrameCaptionChildrenAndHiding) {
    QWidget form;
    auto* group = new QGroupBox(QStringLiteral("地址"), &form);
    group->setGeometry(100, 200, 300, 150);
    label(group, QStringLiteral("電話:"), 10, 30);
    auto* untitled = new QGroupBox(&form);
    untitled->setGeometry(100, 400, 300, 50);

    PreviewDocument doc;
    doc.printControls(&form, 30, 50);
    const auto rects = opsOf(doc.canvas(), 0, PageOp::Rect);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].box, QRectF(QPointF(130, 250), QPointF(430, 400)));
    EXPECT_EQ(rects[0].pen, QColor(192, 192, 192));
    EXPECT_EQ(rects[1].box, QRectF(QPointF(130, 450), QPointF(430, 500)));  // no caption: framed
    // The caption is padded with a blank on each side. It sits 20 right of and 7 above the frame's
    // corner.
    const PageOp caption = textOp(doc.canvas(), 0, QStringLiteral(" 地址 "));
    EXPECT_EQ(caption.box.topLeft(), QPointF(150, 243));
    // It is drawn opaque, so it hides the frame line running under it.
    EXPECT_TRUE(caption.opaque);
    // A child's position is taken inside its group: 130 + 10 and 250 + 30.
    EXPECT_EQ(textOp(doc.canvas(), 0, QStringLiteral("電話:")).box.topLeft(), QPointF(140, 280));
    EXPECT_EQ(doc.canvas().pen(), QColor(Qt::black));  // the pen colour is restored

    group->hide();
    PreviewDocument hidden;
    hidden.printControls(&form, 30, 50);
    // Once the captioned group is hidden, its frame, caption and children are skipped. Only the
    // untitled box remains, whose padded empty caption is two blanks.
    EXPECT_EQ(textsOn(hidden.canvas(), 0), QStringList({QStringLiteral("  ")}));
    EXPECT_EQ(opsOf(hidden.canvas(), 0, PageOp::Rect).size(), 1u);
}

// A plain QWidget draws nothing itself, but its children are offset by its position: (20 + 5, 30 +
// 6) = (25, 36).
TEST(PrintControl, PlainContainersPassTheirControlsThrough) {
    QWidget form;
    auto* holder = new QWidget(&form);
    holder->setGeometry(20, 30, 300, 100);
    label(holder, QStringLiteral("內層"), 5, 6);
    PreviewDocument doc;
    doc.printControls(&form, 0, 0);
    EXPECT_EQ(textOp(doc.canvas(), 0, QStringLiteral("內層")).box.topLeft(), QPointF(25, 36));
}

TEST(PrintControl, MemoFlowsOntoANewPageAfterTheLineBelowTheLimit) {
    // A4: limit = trunc(1122.5) - 80 = 1042; step = 16 + 3.
    QWidget form;
    auto* memo = new QPlainTextEdit(&form);
    memo->setFont(kest::clientFont(16));
    // At y 1000 with a step of 19, lines are drawn at 1000, 1019, 1038 and 1057. The first three
    // are at or above 1042.
    memo->setGeometry(10, 1000, 300, 100);
    memo->setPlainText(QStringLiteral("一\n二\n三\n四\n五\n六"));
    label(&form, QStringLiteral("之後"), 10, 300);

    PreviewDocument doc;
    EXPECT_EQ(doc.memoBottomLimit(), 1042);
    doc.printControls(&form, 0, 0);
    ASSERT_EQ(doc.canvas().pageCount(), 2);
    EXPECT_EQ(textsOn(doc.canvas(), 0), QStringList({QStringLiteral("一"), QStringLiteral("二"),
                                                     QStringLiteral("三"), QStringLiteral("四")}));
    // The line at 1057 is the first past the limit. It stays on page 0, and the rest go on a new
    // page.
    EXPECT_EQ(textOp(doc.canvas(), 0, QStringLiteral("四")).box.top(), 1057);  // crossed: kept
    // On the new page, lines start one step below 50: 69, then 88.
    EXPECT_EQ(textOp(doc.canvas(), 1, QStringLiteral("五")).box.top(), 50 + 19);
    EXPECT_EQ(textOp(doc.canvas(), 1, QStringLiteral("六")).box.top(), 50 + 38);
    // The next control goes on the new page at its own position.
    EXPECT_EQ(textOp(doc.canvas(), 1, QStringLiteral("之後")).box.top(), 300);

    // With only four lines, the crossing line is also the last, and no empty page is started.
    memo->setPlainText(QStringLiteral("一\n二\n三\n四"));  // the crossing line is the last one
    PreviewDocument last;
    last.printControl(memo, 0, 0);
    EXPECT_EQ(last.canvas().pageCount(), 1);
    EXPECT_EQ(textOp(last.canvas(), 0, QStringLiteral("四")).box.top(), 1057);
}

TEST(PrintControl, CheckListItemsInColumns) {
    QWidget form;
    auto* list = new QListWidget(&form);
    list->setFont(kest::clientFont(12));
    list->setGeometry(0, 0, 200, 100);
    list->setProperty("columns", 2);
    for (int i = 0; i < 5; ++i) {
        auto* item = new QListWidgetItem(QStringLiteral("項%1").arg(i), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(i == 1 ? Qt::Checked : Qt::Unchecked);
    }
    // The assertion makes sure the list is treated as a check list, so the column layout below is
    // what gets tested.
    ASSERT_EQ(kest::widgetKind(list), QStringLiteral("checklist"));
    PreviewDocument doc;
    // Five items in 2 columns make 3 per column. Item i goes in column i / 3, row i % 3, at top 20
    // + 1 + 14 × row and text x L + 30 + 100 × column.
    doc.printControl(list, 10, 20);  // L = 10, T = 20; cw = 100; 3 per column; step 14
    const QPointF expected[] = {{40, 21}, {40, 35}, {40, 49}, {140, 21}, {140, 35}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(textOp(doc.canvas(), 0, QStringLiteral("項%1").arg(i)).box.topLeft(), expected[i])
            << i;
    }
    const auto rects = opsOf(doc.canvas(), 0, PageOp::Rect);
    // The ops are the frame first, then one square per item in order. rects[4] is therefore item
    // 3's square.
    ASSERT_EQ(rects.size(), 6u);  // the frame and five squares
    EXPECT_EQ(rects[0].box, QRectF(QPointF(10, 20), QPointF(210, 120)));
    // Item 3 is column 1, row 0. Its 15-pixel square starts at L + 100 + 5 = 115, T + 1 = 21.
    EXPECT_EQ(rects[4].box, QRectF(QPointF(115, 21), QPointF(130, 36)));
    const auto ticks = opsOf(doc.canvas(), 0, PageOp::Line);
    ASSERT_EQ(ticks.size(), 2u);  // item 1 only
    // Only item 1 is checked. Its square spans (15, 35) to (30, 50), and the tick goes (16, 40) to
    // (20, 50) to (26, 36).
    EXPECT_EQ(ticks[0].from(), QPointF(16, 40));
    EXPECT_EQ(ticks[0].to(), QPointF(20, 50));
    EXPECT_EQ(ticks[1].to(), QPointF(26, 36));

    list->setProperty("columns", 0);  // no columns: the frame alone, no division by zero
    PreviewDocument none;
    none.printControl(list, 10, 20);
    // With 0 columns only the frame is drawn: exactly one op on the page.
    EXPECT_EQ(none.canvas().page(0).ops.size(), 1u);
}

TEST(PrintControl, ShapesAndImages) {
    QWidget form;
    auto* line = new QWidget(&form);
    kest::setWidgetKind(line, kest::print::kShapeKind);
    // A shape with no "shape" property and height 1 prints as a single horizontal line across its
    // width: (10, 10) to (210, 10).
    line->setGeometry(10, 10, 200, 1);
    auto* round = new QWidget(&form);
    kest::setWidgetKind(round, kest::print::kShapeKind);
    round->setProperty("shape", QStringLiteral("roundrect"));
    round->setGeometry(10, 20, 100, 40);
    auto* picture = new QLabel(&form);
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    picture->setPixmap(QPixmap::fromImage(image));
    picture->setScaledContents(true);
    picture->setGeometry(300, 10, 100, 100);

    PreviewDocument doc;
    doc.printControls(&form, 0, 0);
    const auto lines = opsOf(doc.canvas(), 0, PageOp::Line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].from(), QPointF(10, 10));
    EXPECT_EQ(lines[0].to(), QPointF(210, 10));
    const auto rounds = opsOf(doc.canvas(), 0, PageOp::RoundRect);
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0].box, QRectF(10, 20, 100, 40));
    // A roundrect shape keeps its geometry and is drawn with a corner radius of 10.
    EXPECT_EQ(rounds[0].radius, 10);
    const auto images = opsOf(doc.canvas(), 0, PageOp::Image);
    ASSERT_EQ(images.size(), 1u);
    // The 200 × 100 picture is scaled by 0.5 to keep its aspect ratio. It fills 100 × 50 at the
    // label's corner rather than the whole 100 × 100.
    EXPECT_EQ(images[0].box, QRectF(300, 10, 100, 50));  // s = min(100/200, 100/100)
}

// ---- printGrid --------------------------------------------------------------------------------

TEST(PrintGrid, SpreadsOverPagesWithTheHeaderRepeated) {
    QWidget owner;
    kest::StringGrid* grid = preview_test::reportGrid(&owner, 100);
    PreviewDocument doc;
    // With a last text column of -1, the document reports 3 as its last text column.
    doc.printGrid(50, 150, grid, -1);
    EXPECT_EQ(doc.exportGrid(), grid);
    EXPECT_EQ(doc.lastTextColumn(), 3);

    // Rows must end above the 5 mm bottom margin. Pages after the first start their header at 15
    // mm.
    const double bottom = kA4HeightPx - mmToPx(5);
    const double top = mmToPx(15);
    const int pages = doc.canvas().pageCount();
    ASSERT_GT(pages, 1);
    // The canvas is left on the last page, so later output continues after the grid.
    EXPECT_EQ(doc.canvas().currentPage(), pages - 1);
    // The hidden ID column takes no room: 客戶編號 starts at dx (plus the cell inset).
    const PageOp head = textOp(doc.canvas(), 0, QStringLiteral("客戶編號"));
    EXPECT_EQ(head.box.top(), 150);
    // The header text starts at dx plus a 2-pixel cell inset: 52.
    EXPECT_EQ(head.box.left(), 52);
    // The header's height is measured as the gap between its top and the first data row's top.
    const double headerHeight = textOp(doc.canvas(), 0, QStringLiteral("C1")).box.top() - 150;
    ASSERT_GT(headerHeight, 10);
    int seen = 0;
    for (int p = 0; p < pages; ++p) {
        SCOPED_TRACE(p);
        const PageOp pageHead = textOp(doc.canvas(), p, QStringLiteral("客戶名稱"));
        EXPECT_DOUBLE_EQ(pageHead.box.top(), p == 0 ? 150 : top);
        const double first = p == 0 ? 150 + headerHeight : top + headerHeight;
        // Rows are 24 high here. A page holds floor((bottom - first row top) / 24) of them.
        const int fits = static_cast<int>(std::floor((bottom - first) / 24));
        int rowsHere = 0;
        for (const PageOp& op : opsOf(doc.canvas(), p, PageOp::Text)) {
            EXPECT_LE(op.box.bottom(), bottom + 1e-9) << op.text.toStdString();
            // Any four-digit text starting with 1 would be a value of the hidden ID column, which
            // must never be drawn.
            EXPECT_FALSE(op.text.contains(QRegularExpression(QStringLiteral("^1\\d{3}$"))))
                << "the hidden ID column";
            if (op.text.startsWith(QLatin1Char('C'))) {
                EXPECT_EQ(op.text, QStringLiteral("C%1").arg(seen + 1));
                EXPECT_DOUBLE_EQ(op.box.top(), first + 24 * rowsHere);
                ++seen;
                ++rowsHere;
            }
        }
        if (p < pages - 1) {
            // Every page but the last holds exactly as many rows as fit, so no room is wasted
            // before a break.
            EXPECT_EQ(rowsHere, fits);  // a page is filled before the next one starts
        }
    }
    EXPECT_EQ(seen, 100);
}

TEST(PrintGrid, ColumnsAfterLastTextColumnAreRightAlignedAndCentred) {
    QWidget owner;
    kest::StringGrid* grid = preview_test::reportGrid(&owner, 2);
    PreviewDocument doc;
    doc.printGrid(50, 150, grid, 2);
    const PageOp name = textOp(doc.canvas(), 0, QStringLiteral("客戶1"));
    // Columns up to the last text column (2) are left and top aligned. Later ones are right
    // aligned and vertically centred.
    EXPECT_EQ(name.align, int(Qt::AlignLeft | Qt::AlignTop));
    const PageOp amount = textOp(doc.canvas(), 0, QStringLiteral("1.50"));
    EXPECT_EQ(amount.align, int(Qt::AlignRight | Qt::AlignVCenter));
    // The amount column starts after the widths of columns 1 and 2 (80 + 160) plus the inset: 292.
    // Its box is the column width minus an inset on each side: 96.
    EXPECT_EQ(amount.box.left(), 50 + 80 + 160 + 2);
    EXPECT_EQ(amount.box.width(), 100 - 4);
    EXPECT_EQ(amount.box.height(), 24);
    // Printing leaves the grid's own widths alone; the hidden column still reports 1.
    EXPECT_EQ(grid->columnWidth(0), 1);  // the hidden column keeps its width
}

TEST(PrintGrid, ALaterGridContinuesWhereTheCurrentPageIs) {
    QWidget owner;
    kest::StringGrid* grid = preview_test::reportGrid(&owner, 3);
    PreviewDocument doc;
    // Starting a page first moves the current page to 1. The grid begins there and leaves page 0
    // empty.
    doc.canvas().newPage();
    doc.printGrid(50, 150, grid, -1);
    EXPECT_EQ(doc.canvas().pageCount(), 2);
    EXPECT_TRUE(doc.canvas().page(0).ops.empty());
    EXPECT_EQ(textsOn(doc.canvas(), 1).count(QStringLiteral("C3")), 1);
}

TEST(PrintGrid, HiddenRowsTakeNoRoom) {
    QWidget owner;
    kest::StringGrid* grid = preview_test::reportGrid(&owner, 3);
    // Hiding a row removes it from the layout. C3 then follows C1 one row height (24) below.
    grid->setRowHidden(1, true);  // grid row 2
    PreviewDocument doc;
    doc.printGrid(50, 150, grid, -1);
    const QStringList texts = textsOn(doc.canvas(), 0);
    EXPECT_FALSE(texts.contains(QStringLiteral("C2")));
    EXPECT_DOUBLE_EQ(textOp(doc.canvas(), 0, QStringLiteral("C3")).box.top(),
                     textOp(doc.canvas(), 0, QStringLiteral("C1")).box.top() + 24);
}

// ---- footer -----------------------------------------------------------------------------------

TEST(PageCanvas, FooterFieldsAndPaperSizes) {
    kest::print::PageCanvas canvas;
    // A fresh canvas already has one page. After newPage there are two, which {NUMPAGES} shows.
    canvas.newPage();
    canvas.setFooterCaption(
        QStringLiteral("總 {NUMPAGES} 頁   第 {PAGE} 頁  列印日期: {DATE} {TIME}"));
    const QDateTime when(QDate(2026, 12, 12), QTime(9, 5, 7));
    // {PAGE} is the page index plus one. The date is written year/month/day and the time with
    // zero-padded hours, minutes and seconds.
    EXPECT_EQ(canvas.footerText(0, when),
              QStringLiteral("總 2 頁   第 1 頁  列印日期: 2026/12/12 09:05:07"));
    EXPECT_EQ(canvas.qpageSize().id(), QPageSize::A4);
    // A size matching the Letter sheet in millimetres is recognised as Letter.
    canvas.setPaperMm(279.4, 215.9);
    EXPECT_EQ(canvas.qpageSize().id(), QPageSize::Letter);
    canvas.setPaperMm(100, 50);
    // An unknown size becomes Custom, with its 100 mm side as the height.
    EXPECT_EQ(canvas.qpageSize().id(), QPageSize::Custom);
    EXPECT_NEAR(canvas.qpageSize().size(QPageSize::Millimeter).height(), 100, 1e-6);
}

// ---- painting ---------------------------------------------------------------------------------

// The bounding box of the pixels that are not white.
QRect inked(const QImage& image) {
    // Each non-white pixel is united into the box. An all-white image leaves it empty.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

TEST(PageCanvas, PaintsPagePixelsScaledToTheDevice) {
    kest::print::PageCanvas canvas;
    // With no pen the rect has no outline, so the inked area is exactly the black fill.
    canvas.setPen(QColor());
    canvas.setBrush(Qt::black);
    // The arguments are two corners: the fill covers x 100 to 200 and y 100 to 150.
    canvas.rect(100, 100, 200, 150);
    canvas.setFont(kest::print::PageFont::clientFace(18));
    // The font is set on page 0, and the text is drawn after a new page, so it lands on page 1.
    canvas.newPage();
    canvas.textAt(100, 100, QStringLiteral("客戶報表"));
    for (const double scale : {0.5, 1.0, 2.0}) {
        SCOPED_TRACE(scale);
        QImage image(static_cast<int>(canvas.pageWidthPx() * scale),
                     static_cast<int>(canvas.pageHeightPx() * scale), QImage::Format_RGB32);
        for (const int page : {0, 1}) {
            // Each page is painted on a freshly whitened image, so the box sees only that page's
            // ink.
            image.fill(Qt::white);
            QPainter painter(&image);
            canvas.paintPage(painter, page, scale, QDateTime::currentDateTime());
            painter.end();
            const QRect box = inked(image);
            if (page == 0) {
                EXPECT_NEAR(box.left(), 100 * scale, 1);
                EXPECT_NEAR(box.top(), 100 * scale, 1);
                // QRect's right and bottom are inclusive, so the far edge is right + 1. It should
                // match 200 × scale within a pixel.
                EXPECT_NEAR(box.right() + 1, 200 * scale, 1);
                EXPECT_NEAR(box.bottom() + 1, 150 * scale, 1);
            } else {
                // 18 pt text: about 24 page pixels high and 4 characters of about 24 wide.
                EXPECT_NEAR(box.left(), 100 * scale, 4 * scale + 1);
                EXPECT_GE(box.top(), 100 * scale - 1);
                EXPECT_NEAR(box.height(), 22 * scale, 5 * scale + 1);
                EXPECT_NEAR(box.width(), 4 * 24 * scale, 8 * scale + 2);
            }
        }
    }
}

}  // namespace
