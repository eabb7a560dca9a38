// The card proposal window: found fields are offered ticked with their confidence, the user
// corrects, unticks or cancels, and only what he took comes back; a picture without text says
// so; a recognition can be cancelled while it runs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <sstream>
#include <string>

#include "card_generator.h"
#include "scan/card/card_ocr.h"
#include "scan/card/card_proposal_form.h"
#include "ui/dialog_seam.h"
#include "ui/line_edit.h"
#include "ui/modal.h"

namespace {

card::Fields sampleFields() {
    card::Fields f;
    f.name = {"永盛貿易股份有限公司", 93};
    f.tel = {"02-2345-6789", 88};
    f.fax = {"02-2345-6790", 87};
    f.address = {"台北市大安區忠孝東路四段100號5樓", 91};
    f.person = {"王大明", 76};
    f.title = {"業務經理", 76};
    f.mobile = {"0912-345-678", 90};
    f.email = {"daming@ys.com.tw", 85};
    return f;
}

std::string mappedFiles() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

// Tesseract, Leptonica and OpenCV come with the first recogniser, not with the program: a client
// that never reads a card does not carry them. (CTest runs each test in a process of its own, so
// no earlier test has read a card here.)
TEST(CardProposal, TheRecognisersLibrariesAreLoadedAtItsFirstUse) {
    for (const char* library : {"libtesseract", "liblept", "libopencv_imgproc"}) {
        EXPECT_EQ(mappedFiles().find(library), std::string::npos) << library;
    }
    card::Recogniser recogniser;
    ASSERT_TRUE(recogniser.ready()) << recogniser.error();
    for (const char* library : {"libtesseract", "liblept", "libopencv_imgproc"}) {
        EXPECT_NE(mappedFiles().find(library), std::string::npos) << library;
    }
}

TEST(CardProposal, FoundFieldsAreOfferedTickedWithTheirConfidence) {
    TCardProposalForm form(QImage{});
    form.showFields(sampleFields());
    EXPECT_EQ(form.nameRow.text->text(), "永盛貿易股份有限公司");
    EXPECT_TRUE(form.nameRow.take->isChecked());
    EXPECT_EQ(form.nameRow.confidence->text(), "93%");
    EXPECT_EQ(form.personRow.text->text(), "王大明 業務經理");
    EXPECT_FALSE(form.webRow.take->isChecked());  // not found: not offered
    EXPECT_TRUE(form.webRow.confidence->text().isEmpty());
    EXPECT_TRUE(form.takeCheckedButton->isEnabled());
    EXPECT_EQ(form.addressRow.text->cursorPosition(), 0);  // a long address shows its city
}

TEST(CardProposal, TakeCheckedReturnsOnlyTheTickedFieldsAsCorrected) {
    TCardProposalForm form(QImage{});
    form.showFields(sampleFields());
    form.telRow.take->setChecked(false);
    form.faxRow.text->setText("02-2345-6791");  // the user corrects a digit
    form.emailRow.take->setChecked(false);
    form.takeCheckedClick();
    EXPECT_EQ(form.result(), kest::mrOk);
    const CardProposal& p = form.taken();
    EXPECT_EQ(p.name, "永盛貿易股份有限公司");
    EXPECT_EQ(p.tel, "");
    EXPECT_EQ(p.fax, "02-2345-6791");
    EXPECT_EQ(p.address, "台北市大安區忠孝東路四段100號5樓");
    EXPECT_EQ(p.notes, "聯絡人: 王大明 業務經理\n手機: 0912-345-678");
}

TEST(CardProposal, TakeAllTakesEveryFieldAndCancelTakesNothing) {
    TCardProposalForm all(QImage{});
    all.showFields(sampleFields());
    all.telRow.take->setChecked(false);  // take-all ignores the ticks
    all.takeAllClick();
    EXPECT_EQ(all.taken().tel, "02-2345-6789");
    EXPECT_EQ(all.taken().notes,
              "聯絡人: 王大明 業務經理\n手機: 0912-345-678\nE-mail: daming@ys.com.tw");

    TCardProposalForm none(QImage{});
    none.showFields(sampleFields());
    none.cancelClick();
    EXPECT_EQ(none.result(), kest::mrCancel);
    EXPECT_TRUE(none.taken().empty());
}

TEST(CardProposal, APictureWithoutTextSaysSoAndOffersNothing) {
    QImage blank(1063, 638, QImage::Format_RGB888);
    blank.fill(Qt::white);
    kest::DialogScript dialogs;
    TCardProposalForm form(blank);
    form.start();
    QTRY_VERIFY_WITH_TIMEOUT(!form.busy(), 60000);
    QTRY_COMPARE(form.status->text(), QStringLiteral("這張圖沒有辨識出客戶資料."));
    EXPECT_EQ(dialogs.warnings(), QStringList{"這張圖沒有辨識出客戶資料."});
    EXPECT_FALSE(form.takeAllButton->isEnabled());
}

TEST(CardProposal, CancellingARunningRecognitionTakesNothingAndWaitsForTheWorker) {
    const cardgen::Card card = cardgen::makeCard(1, 0);
    auto form = std::make_unique<TCardProposalForm>(card.image);
    form->start();
    EXPECT_TRUE(form->busy());
    EXPECT_FALSE(form->takeAllButton->isEnabled());
    form->cancelClick();
    EXPECT_TRUE(form->taken().empty());
    form.reset();  // must not leave the worker writing into a deleted form
}

TEST(CardProposal, AGeneratedCardFillsTheFormFromTheWorker) {
    const cardgen::Card card = cardgen::makeCard(1, 0);  // a stacked card, scanned
    TCardProposalForm form(card.image);
    form.start();
    QTRY_VERIFY_WITH_TIMEOUT(!form.busy(), 60000);
    QTRY_VERIFY(form.takeAllButton->isEnabled());
    EXPECT_EQ(cardgen::comparable(form.nameRow.text->text()),
              cardgen::comparable(card.truth.company));
    EXPECT_EQ(cardgen::comparable(form.telRow.text->text()), cardgen::comparable(card.truth.tel));
}

}  // namespace
