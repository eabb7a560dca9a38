// kestshots' print previews: the customer list printed as a report (title and grid) and a
// customer form redrawn control by control, each shown in TPrintPreviewForm, plus the report
// written as a PDF (docs/sample_report.pdf) so a reader can see the print quality.
#include "kestshots_print.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <cstdio>

#include "print/page_output.h"
#include "print/print_preview_form.h"
#include "ui/date_pickers.h"
#include "ui/line_edit.h"
#include "ui/render.h"
#include "ui/string_grid.h"

namespace {

// A scanned business card, drawn.
QPixmap businessCard() {
    // The card is drawn at 360 x 200, the same size as the picture label at the end of
    // buildCustomerForm, so the label's scaled contents keep the card's proportions.
    QImage card(360, 200, QImage::Format_RGB32);
    card.fill(QColor(250, 248, 240));
    QPainter p(&card);
    p.setPen(QColor(40, 60, 120));
    // The frame is inset a few pixels from each edge, so the whole border lies inside the image.
    p.drawRect(card.rect().adjusted(4, 4, -5, -5));
    // Qt substitutes another family when this one is not installed, so the text still renders,
    // perhaps in a different face.
    QFont big(QStringLiteral("新細明體"));
    // A pixel size rather than a point size, so the text height is given in the card image's own
    // pixels and does not follow any screen resolution.
    big.setPixelSize(28);
    p.setFont(big);
    // Every line spans the full 360-pixel width with AlignHCenter, so each is centred; the tops at
    // 40, 95, 125 and 150 stack them down the card.
    p.drawText(QRect(0, 40, 360, 40), Qt::AlignHCenter, QStringLiteral("陳 大 文"));
    QFont small(QStringLiteral("新細明體"));
    small.setPixelSize(15);
    p.setFont(small);
    p.drawText(QRect(0, 95, 360, 24), Qt::AlignHCenter,
               QStringLiteral("大安貿易有限公司  業務經理"));
    p.drawText(QRect(0, 125, 360, 24), Qt::AlignHCenter, QStringLiteral("電話 02-2700-1234"));
    p.drawText(QRect(0, 150, 360, 24), Qt::AlignHCenter,
               QStringLiteral("台北市大安區復興南路一段 100 號"));
    return QPixmap::fromImage(card);
}

// A customer form built from the shared widgets at fixed positions.
void buildCustomerForm(QDialog& form) {
    form.setWindowTitle(QStringLiteral("客戶資料"));
    form.resize(740, 620);
    // Labels are 90 wide and right-aligned, so a label at x ends ten pixels before a field at x +
    // 100: a label at 10 spans 10 to 100 and its field starts at 110.
    auto label = [&form](QWidget* parent, const QString& text, int x, int y) {
        auto* l = new QLabel(text, parent);
        l->setGeometry(x, y, 90, 24);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    // Fields are 24 high like the labels, so each label and its field share a row.
    auto edit = [](QWidget* parent, const QString& text, int x, int y, int w) {
        auto* e = new kest::LineEdit(parent);
        e->setText(text);
        e->setGeometry(x, y, w, 24);
        return e;
    };
    label(&form, QStringLiteral("客戶編號:"), 10, 10);
    // The number field is an UpperCaseEdit, not the helper's LineEdit, so it is built by hand.
    auto* id = new kest::UpperCaseEdit(&form);
    id->setText(QStringLiteral("C0001"));
    id->setGeometry(110, 10, 120, 24);
    label(&form, QStringLiteral("客戶名稱:"), 240, 10);
    edit(&form, QStringLiteral("大安貿易有限公司"), 340, 10, 250);
    label(&form, QStringLiteral("類別:"), 10, 44);
    auto* category = new QComboBox(&form);
    category->addItems({QStringLiteral("一般客戶"), QStringLiteral("重要客戶")});
    category->setCurrentIndex(1);
    category->setGeometry(110, 44, 120, 24);
    label(&form, QStringLiteral("到期日:"), 240, 44);
    // A fixed date rather than today's, so every run renders the same form.
    auto* expiry = new kest::DatePicker(&form);
    expiry->setDate(QDate(2027, 6, 30));
    expiry->setGeometry(340, 44, 120, 24);
    label(&form, QStringLiteral("地址:"), 10, 78);
    edit(&form, QStringLiteral("台北市大安區復興南路一段 100 號 8 樓"), 110, 78, 480);

    // The children below are placed relative to the group box, so a label at (0, 20) sits inside
    // it.
    auto* contact = new QGroupBox(QStringLiteral("聯絡"), &form);
    contact->setGeometry(20, 120, 570, 80);
    label(contact, QStringLiteral("電話:"), 0, 20);
    edit(contact, QStringLiteral("02-2700-1234"), 100, 20, 150);
    label(contact, QStringLiteral("傳真:"), 260, 20);
    edit(contact, QStringLiteral("02-2700-1235"), 360, 20, 150);
    auto* vip = new QCheckBox(QStringLiteral("寄送型錄"), contact);
    vip->setChecked(true);
    vip->setGeometry(120, 50, 120, 22);
    auto* mail = new QRadioButton(QStringLiteral("電子郵件"), contact);
    mail->setChecked(true);
    mail->setGeometry(260, 50, 120, 22);

    label(&form, QStringLiteral("備註:"), 10, 214);
    auto* notes = new QPlainTextEdit(&form);
    notes->setPlainText(
        QStringLiteral("每月第一週拜訪一次。\n年度合約 2027/06 到期, 需提前兩個月報價。\n"
                       "聯絡窗口: 陳經理 (分機 302)"));
    notes->setGeometry(110, 214, 480, 90);

    // Every widget gets the dialog or the group box as its parent, so the caller's dialog owns and
    // deletes all of them.
    auto* picture = new QLabel(&form);
    picture->setPixmap(businessCard());
    picture->setScaledContents(true);
    picture->setGeometry(110, 320, 360, 200);
}

}  // namespace

// The local shot lambda folds each result into ok, so one failed file makes the result false while
// the remaining files are still attempted.
bool shootPrintPreviews(StringGrid* grid, QWidget* owner, const QString& shots,
                        const QString& docs) {
    bool ok = true;
    auto shot = [&ok, &shots](QWidget& widget, const char* file) {
        const QString path = QDir(shots).filePath(QString::fromLatin1(file));
        const bool written = kest::renderWindowToPng(&widget, path);
        std::printf("%s %s\n", written ? "wrote" : "FAILED", qPrintable(path));
        ok &= written;
    };

    // The list as a report, the way the report window and the event list print theirs.
    {
        TPrintPreviewForm preview(owner);
        int width = 0;
        // Sums the column widths to choose the page orientation: for example 100 + 250 + 400 =
        // 750, which is over 700 and so gives landscape.
        for (int c = 0; c < grid->columnCount(); ++c) {
            width += grid->columnWidth(c);
        }
        preview.setLandscape(width > 700);
        // Only the caption comes from the owner; the date range and the category line are fixed
        // texts, not taken from the grid.
        preview.printTitle(owner->windowTitle(), QStringLiteral("由 2026/01/01 至 2026/12/31"),
                           QStringLiteral("類別: 所有"));
        preview.printGrid(50, 150, grid, -1);
        preview.setFooterVisible(true);
        preview.setWindowState(Qt::WindowNoState);
        preview.resize(1024, 768);
        preview.FormShow();
        shot(preview, "print_preview_report.png");
        const QString pdf = QDir(docs).filePath(QStringLiteral("sample_report.pdf"));
        QString error;
        // Only PrintResult::Done counts as written. Any other result is a failure, and its error
        // text follows the path on the output line.
        const bool written = kest::print::writePdf(preview.canvas(), pdf, 1, 2, {}, &error) ==
                             kest::print::PrintResult::Done;
        std::printf("%s %s %s\n", written ? "wrote" : "FAILED", qPrintable(pdf), qPrintable(error));
        ok &= written;
    }

    // A customer form, the way the customer and event editors print themselves.
    {
        // The dialog itself is never shown; it exists only to be drawn into the preview.
        QDialog form(owner);
        buildCustomerForm(form);
        // The preview is declared after its parent dialog, so it is destroyed first and removes
        // itself from the dialog. If the order were reversed, the dialog would delete a stack
        // object.
        TPrintPreviewForm preview(&form);
        preview.printControls(&form, 30, 50);
        preview.resize(1024, 768);
        preview.FormShow();
        shot(preview, "print_preview_form.png");
    }
    return ok;
}
