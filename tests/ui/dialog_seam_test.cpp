// The DialogScript seam: answers are consumed in order, what was shown is recorded, the real
// forms' rules still apply to scripted input, and no modal loop ever runs.
#include <gtest/gtest.h>

#include <QLabel>

#include "ui/dialog_seam.h"
#include "ui/dialogs.h"
#include "ui/input_form.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/yes_no_form.h"

namespace {

using Kind = kest::DialogScript::Kind;

// Any modal loop while a script is installed is a fault: this handler records it.
struct NoModalLoop {
    int calls = 0;
    // The scope installs this lambda as the modal handler for as long as the guard lives; the
    // count must stay zero, because every dialog here should be answered by the script first.
    kest::ModalHandlerScope scope{[this](QDialog&) {
        ++calls;
        return 0;
    }};
};

// Six dialogs are shown but only four answers are queued: the two warnings take no answer, so the
// queue ends empty and no problem is reported.
TEST(DialogScript, AnswersInOrderAndRecordsEverything) {
    NoModalLoop guard;
    kest::DialogScript script;
    script.answerYes();
    script.answerNo();
    // The spaces around the text are kept: inputString hands the scripted text back untrimmed, as
    // checked below.
    script.answerInput(QStringLiteral(" 新類別 "));
    script.cancelInput();

    showWarning(QStringLiteral("無法連線"), nullptr);
    EXPECT_TRUE(confirmYesNo(QStringLiteral("刪除 2 個客戶嗎?"), nullptr));
    EXPECT_FALSE(confirmYesNo(QStringLiteral("刪除客戶 'A' 嗎?"), nullptr));
    QString first = QStringLiteral("舊");
    EXPECT_TRUE(inputString(QStringLiteral("類別名稱:"), first, nullptr));
    EXPECT_EQ(first, QStringLiteral(" 新類別 "));
    QString second = QStringLiteral("留下");
    // cancelInput makes inputString return false and leaves the caller's string as it was.
    EXPECT_FALSE(inputString(QStringLiteral("名稱:"), second, nullptr));
    EXPECT_EQ(second, QStringLiteral("留下"));
    showWarning(QStringLiteral("不能更改."), nullptr);

    EXPECT_EQ(guard.calls, 0);
    // Warnings are recorded too, one entry per call in call order, which makes six.
    ASSERT_EQ(script.shown.size(), 6u);
    const Kind kinds[] = {Kind::Warning, Kind::Question, Kind::Question,
                          Kind::Input,   Kind::Input,    Kind::Warning};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(script.shown[i].kind, kinds[i]) << i;
    }
    EXPECT_EQ(script.warnings(),
              QStringList({QStringLiteral("無法連線"), QStringLiteral("不能更改.")}));
    EXPECT_EQ(script.questions(), QStringList({QStringLiteral("刪除 2 個客戶嗎?"),
                                               QStringLiteral("刪除客戶 'A' 嗎?")}));
    EXPECT_EQ(script.shown[3].text, QStringLiteral("類別名稱:"));
    // initial is the value the caller's string held before the call, not the answer given.
    EXPECT_EQ(script.shown[3].initial, QStringLiteral("舊"));
    // On an input record, answeredYes tells whether the input was confirmed or cancelled.
    EXPECT_TRUE(script.shown[3].answeredYes);
    EXPECT_FALSE(script.shown[4].answeredYes);
    EXPECT_EQ(script.pendingAnswers(), 0);
    EXPECT_TRUE(script.problems().isEmpty());
}

// An empty queue and an answer of the wrong kind both give false, and each adds one entry to
// problems(); the mismatched answer is not consumed.
TEST(DialogScript, MissingOrMismatchedAnswersSayNoAndAreReported) {
    kest::DialogScript script;
    EXPECT_FALSE(confirmYesNo(QStringLiteral("沒有答案?"), nullptr));
    script.answerInput(QStringLiteral("abc"));
    EXPECT_FALSE(confirmYesNo(QStringLiteral("錯的答案?"), nullptr));
    EXPECT_EQ(script.pendingAnswers(), 1);  // the input answer is still there
    EXPECT_EQ(script.problems().size(), 2);
}

// The blank answer is refused by the form, so it counts as a problem and leaves the string
// unchanged; the next answer goes into a field pre-filled with "UpperCase", so "abc" is stored as
// "ABC".
TEST(DialogScript, ScriptedInputObeysTheForm) {
    kest::DialogScript script;
    script.answerInput(QStringLiteral("   "));  // refused by the non-blank rule
    script.answerInput(QStringLiteral("abc"));  // typed into an upper-case field
    QString blank = QStringLiteral("原來");
    EXPECT_FALSE(inputString(QStringLiteral("?"), blank, nullptr));
    EXPECT_EQ(blank, QStringLiteral("原來"));
    EXPECT_EQ(script.problems().size(), 1);
    QString upper = QStringLiteral("UpperCase");
    EXPECT_TRUE(inputString(QStringLiteral("?"), upper, nullptr));
    EXPECT_EQ(upper, QStringLiteral("ABC"));
}

// onForm receives the real form built by the dialog function, so its layout and caption can be
// checked even though no modal loop runs.
TEST(DialogScript, OnFormSeesTheRealForm) {
    kest::DialogScript script;
    std::vector<int> tops;
    QString caption;
    script.onForm = [&](QDialog& d) {
        tops.push_back(d.findChild<QLabel*>(QStringLiteral("msg"))->y());
        caption = d.windowTitle();
    };
    script.answerNo();
    script.answerNo();
    // 24 such characters are 48 Big5 bytes and leave the label at y 40; 25 are 50 bytes and put it
    // at 24, matching the QuestionLabelTop cases.
    confirmYesNo(QString(24, QChar(0x5BA2)), nullptr);
    confirmYesNo(QString(25, QChar(0x5BA2)), nullptr);
    EXPECT_EQ(tops, (std::vector<int>{40, 24}));
    EXPECT_EQ(caption, QStringLiteral("信息"));
    script.cancelInput();
    QString t;
    // The input dialog sets its own caption, which replaces the one left by the questions.
    inputString(QStringLiteral("?"), t, nullptr);
    EXPECT_EQ(caption, QStringLiteral("輸入字串"));
}

// The script registers itself as current() while it lives and clears that when destroyed, after
// which dialogs go to the modal handler again.
TEST(DialogScript, UninstallsItself) {
    {
        kest::DialogScript script;
        EXPECT_EQ(kest::DialogScript::current(), &script);
    }
    EXPECT_EQ(kest::DialogScript::current(), nullptr);
    int calls = 0;
    kest::ModalHandlerScope scope([&](QDialog&) {
        ++calls;
        // The handler returns mrOk, which confirmYesNo reports as Yes.
        return int(kest::mrOk);
    });
    EXPECT_TRUE(confirmYesNo(QStringLiteral("?"), nullptr));
    EXPECT_EQ(calls, 1);
}

}  // namespace
