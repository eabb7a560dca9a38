// The warning, confirmation and input dialogs: the real forms driven by keys and clicks (shown
// offscreen, never in a modal loop), and the three operations run through execModal.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include "gui_testkit.h"
#include "ui/action_button.h"
#include "ui/dialogs.h"
#include "ui/input_form.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/qt_translations.h"
#include "ui/yes_no_form.h"

namespace {

using kest::mrCancel;
using kest::mrNo;
using kest::mrOk;
using kest::testkit::playUser;
using kest::testkit::showActive;

// Each 客 is two Big5 bytes, so chinese(n) hits byte-length thresholds with n characters:
// chinese(25) is 50 bytes.
QString chinese(int n) {
    return QString(n, QChar(0x5BA2));
}  // 客 × n: 2n Big5 bytes

// ---- Qt's own texts ------------------------------------------------------------------------

// Qt's standard buttons (and with them the file dialogs) speak Traditional Chinese once Qt's
// translations are loaded, as kestcrm does at start-up.
TEST(QtTranslations, StandardButtonsInChinese) {
    // A null result means Qt's translation files were not found; the assert message names the
    // package that provides them.
    QTranslator* translator = kest::installQtTranslations(*qApp);
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Open |
                         QDialogButtonBox::Save);
    const QString cancel = box.button(QDialogButtonBox::Cancel)->text();
    const QString open = box.button(QDialogButtonBox::Open)->text();
    // The translator is removed right after the texts are read, so the translation does not carry
    // over into later tests in the same process.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    EXPECT_TRUE(cancel.contains(QStringLiteral("取消"))) << qPrintable(cancel);
    EXPECT_TRUE(open.contains(QStringLiteral("開啟"))) << qPrintable(open);
}

// ---- TYesNoForm ------------------------------------------------------------------------

struct QuestionTop {
    // Used as the parameter's test-name suffix.
    const char* name;
    QString question;
    int top;
};

class QuestionLabelTop : public ::testing::TestWithParam<QuestionTop> {};

// The label's top depends on the question's Big5 byte count: up to 49 bytes it stays at 40, from
// 50 bytes it moves to 24. An empty question counts as zero bytes.
TEST_P(QuestionLabelTop, ShortQuestionsMoveDown) {
    TYesNoForm form;
    form.setupAsQuestion(GetParam().question);
    EXPECT_EQ(form.msg->y(), GetParam().top);
    EXPECT_EQ(form.msg->text(), GetParam().question);
    // Both buttons keep their places and captions.
    EXPECT_FALSE(form.NoButton->isHidden());
    EXPECT_EQ(form.YesButton->text(), QStringLiteral("是 F4 (&Y)"));
    EXPECT_EQ(form.NoButton->text(), QStringLiteral("否 Esc (&N)"));
    // In the question layout Yes sits at x 157 beside No; the warning layout below centres the
    // lone button at x 220.
    EXPECT_EQ(form.YesButton->geometry(), QRect(157, 155, 120, 33));
}

INSTANTIATE_TEST_SUITE_P(
    Big5Bytes, QuestionLabelTop,
    ::testing::Values(QuestionTop{"Chinese24", chinese(24), 40},
                      QuestionTop{"Chinese25", chinese(25), 24},
                      QuestionTop{"Ascii49", QString(49, QLatin1Char('a')), 40},
                      QuestionTop{"Ascii50", QString(50, QLatin1Char('a')), 24},
                      // 24 Chinese characters and one ASCII letter: 49 bytes though 25 chars.
                      QuestionTop{"Mixed49", chinese(24) + QLatin1Char('x'), 40},
                      QuestionTop{"Empty", QString(), 40}),
    [](const auto& info) { return std::string(info.param.name); });

// For a warning the label is always at 24, whatever the text's length, unlike a question.
TEST(YesNoForm, WarningHasOneCentredButtonAndKeepsTheLabelUp) {
    TYesNoForm form;
    form.setupAsWarning(QStringLiteral("無法連線"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("信息"));
    // 559 by 220 is the base size; the long-text test also expects a text that fits to keep it.
    EXPECT_EQ(form.size(), QSize(559, 220));
    EXPECT_TRUE(form.NoButton->isHidden());
    EXPECT_EQ(form.YesButton->text(), QStringLiteral("確定"));
    EXPECT_EQ(form.YesButton->geometry(), QRect(220, 155, 120, 33));
    EXPECT_EQ(form.msg->y(), 24);
    EXPECT_EQ(form.msg->text(), QStringLiteral("無法連線"));
}

// A text longer than the label holds (a certificate warning with two fingerprints, a list of
// rows) makes the dialog taller: every wrapped line lies inside the label, and the buttons stay
// below it, inside the dialog. A text that fits keeps the form's size.
TEST(YesNoForm, LongTextsGrowTheDialogInsteadOfBeingCut) {
    // Each fingerprint contains a newline, so it takes two lines of the message.
    const QString fingerprint = QStringLiteral(
        "E4:8C:F3:B6:79:0F:6A:10:77:4A:8B:88:F5:E4:02:C8\n9C:63:08:ED:A2:97:C7:ED:B5:7B:99:F6:9F");
    const struct {
        const char* name;
        QString text;
        bool question;
    } cases[] = {
        {"two fingerprints",
         "警告: 伺服器的憑證與先前信任的不同.\n\n先前信任的指紋:\n" + fingerprint +
             "\n\n現在的指紋:\n" + fingerprint + "\n\n可能有人冒充伺服器.",
         false},
        {"twelve lines", QStringLiteral("第 N 行\n").repeated(12), true},
        {"one long paragraph", chinese(400), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TYesNoForm form;
        // Both setups must grow the form, so each case picks which one it runs.
        if (c.question) {
            form.setupAsQuestion(c.text);
        } else {
            form.setupAsWarning(c.text);
        }
        // heightForWidth is the height the wrapped text needs at the label's current width; the
        // label must be at least that tall or lines would be cut.
        EXPECT_GE(form.msg->height(), form.msg->heightForWidth(form.msg->width()));
        EXPECT_GT(form.height(), 220);
        // QRect::bottom() is the label's last pixel row, so the button must start no higher than
        // that row.
        EXPECT_GE(form.YesButton->y(), form.msg->geometry().bottom());
        EXPECT_LE(form.YesButton->geometry().bottom(), form.height());
        // This also holds for warnings: the hidden NoButton is expected at the same y as
        // YesButton.
        EXPECT_EQ(form.YesButton->y(), form.NoButton->y());
    }
    // chinese(20) fits in the label, so setupAsWarning keeps the base size.
    TYesNoForm fits;
    fits.setupAsWarning(chinese(20));
    EXPECT_EQ(fits.size(), QSize(559, 220));
}

struct KeyCase {
    const char* name;
    int key;
    int result;
};

class QuestionKeys : public ::testing::TestWithParam<KeyCase> {};

// The key goes to whatever widget holds the focus, which is NoButton, so Enter answers No; the
// form must hide itself with the listed result.
TEST_P(QuestionKeys, CloseWithTheirResult) {
    TYesNoForm form;
    form.setupAsQuestion(QStringLiteral("刪除客戶 'A' 嗎?"));
    ASSERT_TRUE(showActive(form));
    // KeyCase keeps the key as an int, so it is cast back to Qt::Key here.
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(GetParam().key));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Keys, QuestionKeys,
                         ::testing::Values(KeyCase{"F4", Qt::Key_F4, mrOk},
                                           KeyCase{"Y", Qt::Key_Y, mrOk},
                                           KeyCase{"Esc", Qt::Key_Escape, mrNo},
                                           KeyCase{"N", Qt::Key_N, mrNo},
                                           // NoButton holds the focus: Enter means No.
                                           KeyCase{"Enter", Qt::Key_Return, mrNo}),
                         [](const auto& info) { return std::string(info.param.name); });

// The focus check backs the Enter-means-No case above.
TEST(YesNoForm, NoButtonHoldsTheFocusAndButtonsAnswer) {
    TYesNoForm form;
    form.setupAsQuestion(QStringLiteral("?"));
    ASSERT_TRUE(showActive(form));
    EXPECT_EQ(QApplication::focusWidget(), form.NoButton);
    QTest::mouseClick(form.YesButton, Qt::LeftButton);
    EXPECT_EQ(form.result(), mrOk);

    // A fresh form is needed because the first one was closed by the Yes click.
    TYesNoForm again;
    again.setupAsQuestion(QStringLiteral("?"));
    ASSERT_TRUE(showActive(again));
    QTest::mouseClick(again.NoButton, Qt::LeftButton);
    EXPECT_EQ(again.result(), mrNo);
}

// Closing without a button leaves mrCancel, which is different from the mrNo the No button gives.
TEST(YesNoForm, TitleBarCloseGivesCancel) {
    TYesNoForm form;
    form.setupAsQuestion(QStringLiteral("?"));
    ASSERT_TRUE(showActive(form));
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), mrCancel);
}

// ---- confirmYesNo and showWarning through execModal ---------------------------------------

TEST(ConfirmYesNo, TrueOnlyForYes) {
    struct Way {
        const char* name;
        // The callback playUser runs on the dialog while it is shown.
        std::function<void(QDialog&)> user;
        bool expected;
    };
    // key(k) builds a callback that sends k to the focused widget of the dialog.
    const auto key = [](Qt::Key k) {
        return [k](QDialog&) { QTest::keyClick(QApplication::focusWidget(), k); };
    };
    const Way ways[] = {
        {"F4", key(Qt::Key_F4), true},
        {"Y", key(Qt::Key_Y), true},
        {"N", key(Qt::Key_N), false},
        {"Esc", key(Qt::Key_Escape), false},
        {"title bar", [](QDialog& d) { d.close(); }, false},
    };
    for (const Way& way : ways) {
        int stillOpen = 0;
        // stillOpen is expected to stay zero after each way, showing that the action closed the
        // dialog.
        kest::ModalHandlerScope scope(playUser(way.user, &stillOpen));
        // Only the Yes keys give true; N, Esc and a title-bar close all give false.
        EXPECT_EQ(confirmYesNo(QStringLiteral("斷線了, 從新連線嗎?"), nullptr), way.expected)
            << way.name;
        EXPECT_EQ(stillOpen, 0) << way.name;
    }
}

// A warning has only one button, so even N, Esc and Enter close it.
TEST(ShowWarning, EveryKeyAndTheTitleBarCloseIt) {
    const Qt::Key keys[] = {Qt::Key_F4, Qt::Key_Y, Qt::Key_Escape, Qt::Key_N, Qt::Key_Return};
    for (Qt::Key k : keys) {
        int stillOpen = 0;
        QString shownText;
        kest::ModalHandlerScope scope(playUser(
            [k, &shownText](QDialog& d) {
                // The label is found by its object name "msg", the same child the form exposes as
                // msg.
                shownText = d.findChild<QLabel*>(QStringLiteral("msg"))->text();
                QTest::keyClick(QApplication::focusWidget(), k);
            },
            &stillOpen));
        showWarning(QStringLiteral("沒有選擇資料."), nullptr);
        // The key's readable name is printed when the check fails.
        EXPECT_EQ(stillOpen, 0) << QKeySequence(k).toString().toStdString();
        EXPECT_EQ(shownText, QStringLiteral("沒有選擇資料."));
    }
    int stillOpen = 0;
    // The loop's scopes ended with each iteration, so this one is the only handler installed.
    kest::ModalHandlerScope scope(playUser([](QDialog& d) { d.close(); }, &stillOpen));
    showWarning(QStringLiteral("x"), nullptr);
    EXPECT_EQ(stillOpen, 0);
}

// The handler sees the dialog parented to the owner; after the call the dialog is destroyed, so
// the QPointer becomes null and the owner has no QDialog children left.
TEST(Dialogs, AreModalOverTheOwnerAndGoneAfterTheCall) {
    QWidget owner;
    QPointer<QDialog> seen;
    {
        kest::ModalHandlerScope scope([&](QDialog& d) {
            seen = &d;
            EXPECT_EQ(d.parentWidget(), &owner);
            // Returning mrOk directly, with no key pressed, counts as Yes.
            return int(mrOk);
        });
        EXPECT_TRUE(confirmYesNo(QStringLiteral("?"), &owner));
    }
    EXPECT_TRUE(seen.isNull());
    EXPECT_TRUE(owner.findChildren<QDialog*>().isEmpty());
}

TEST(Dialogs, KeysGoToTheDialogNotToTheOwnersActions) {
    // The main window has F4 (delete) and Esc-like actions of its own; while a dialog is up
    // they must neither fire nor make the dialog's keys ambiguous.
    QWidget owner;
    // One counter is shared by all three owner actions.
    int ownerFired = 0;
    for (Qt::Key k : {Qt::Key_F4, Qt::Key_Escape, Qt::Key_Y}) {
        // The owner gets actions with the same keys the dialogs use; none of them may fire.
        QAction* a = kest::makeAction(&owner, "ownerAction", QStringLiteral("x"), QKeySequence(k));
        QObject::connect(a, &QAction::triggered, [&] { ++ownerFired; });
    }
    ASSERT_TRUE(showActive(owner));
    const struct {
        Qt::Key key;
        bool expected;
    } cases[] = {{Qt::Key_F4, true}, {Qt::Key_Y, true}, {Qt::Key_Escape, false}};
    for (const auto& c : cases) {
        int stillOpen = 0;
        kest::ModalHandlerScope scope(playUser(
            [&](QDialog&) { QTest::keyClick(QApplication::focusWidget(), c.key); }, &stillOpen));
        EXPECT_EQ(confirmYesNo(QStringLiteral("?"), &owner), c.expected);
        EXPECT_EQ(stillOpen, 0);
    }
    // The input form gets the same check: F4 typed into its field must confirm the input, not
    // trigger the owner's F4 action.
    int stillOpen = 0;
    kest::ModalHandlerScope scope(playUser(
        [](QDialog& d) {
            auto& form = static_cast<TInputForm&>(d);
            // A letter is typed first, since a blank field would refuse F4.
            QTest::keyClicks(form.inputText, QStringLiteral("a"));
            QTest::keyClick(form.inputText, Qt::Key_F4);
        },
        &stillOpen));
    QString text;
    EXPECT_TRUE(inputString(QStringLiteral("?"), text, &owner));
    EXPECT_EQ(stillOpen, 0);
    // Zero after all four dialogs: none of the keys reached the owner's actions.
    EXPECT_EQ(ownerFired, 0);
}

// ---- TInputForm ---------------------------------------------------------------------------

TEST(InputForm, BlankFieldCannotBeConfirmed) {
    // Whitespace alone counts as blank, including tabs and ideographic spaces (U+3000); every
    // confirm path must leave the form open.
    const QString blanks[] = {QString(), QStringLiteral("   "), QStringLiteral(" \t "),
                              QStringLiteral("\u3000\u3000")};
    struct Way {
        const char* name;
        std::function<void(TInputForm&)> press;
    };
    const Way ways[] = {
        {"F4", [](TInputForm& f) { QTest::keyClick(f.inputText, Qt::Key_F4); }},
        {"Enter", [](TInputForm& f) { QTest::keyClick(f.inputText, Qt::Key_Return); }},
        {"keypad Enter",
         [](TInputForm& f) { QTest::keyClick(f.inputText, Qt::Key_Enter, Qt::KeypadModifier); }},
        {"OK button", [](TInputForm& f) { QTest::mouseClick(f.YesButton, Qt::LeftButton); }},
    };
    for (const QString& blank : blanks) {
        for (const Way& way : ways) {
            // A fresh form for each attempt, so one refused attempt cannot affect the next.
            TInputForm form;
            form.setup(QStringLiteral("請輸入類別名稱:"), blank);
            ASSERT_TRUE(showActive(form));
            way.press(form);
            EXPECT_TRUE(form.isVisible()) << way.name << " on '" << blank.toStdString() << "'";
            // A result of 0 means the form was not closed with any answer.
            EXPECT_EQ(form.result(), 0) << way.name;
        }
    }
}

// Enter and F4 give mrOk; Esc, the Cancel button and a title-bar close all give mrCancel, never
// mrNo.
TEST(InputForm, EnterAndF4ConfirmText_EscAndCloseCancel) {
    const struct {
        const char* name;
        std::function<void(TInputForm&)> press;
        int result;
    } cases[] = {
        {"Enter", [](TInputForm& f) { QTest::keyClick(f.inputText, Qt::Key_Return); }, mrOk},
        {"F4", [](TInputForm& f) { QTest::keyClick(f.inputText, Qt::Key_F4); }, mrOk},
        {"Esc", [](TInputForm& f) { QTest::keyClick(f.inputText, Qt::Key_Escape); }, mrCancel},
        {"Cancel", [](TInputForm& f) { QTest::mouseClick(f.NoButton, Qt::LeftButton); }, mrCancel},
        {"title bar", [](TInputForm& f) { f.close(); }, mrCancel},
    };
    for (const auto& c : cases) {
        TInputForm form;
        // The pre-fill is not blank, so confirming is allowed.
        form.setup(QStringLiteral("?"), QStringLiteral("x"));
        ASSERT_TRUE(showActive(form));
        c.press(form);
        EXPECT_FALSE(form.isVisible()) << c.name;
        EXPECT_EQ(form.result(), c.result) << c.name;
    }
}

// The field's Base colour turns light yellow while it has the focus and changes back when the
// focus leaves.
TEST(InputForm, FocusedFieldIsLightYellow) {
    TInputForm form;
    form.setup(QStringLiteral("?"), QString());
    ASSERT_TRUE(showActive(form));
    EXPECT_EQ(QApplication::focusWidget(), form.inputText);
    EXPECT_EQ(form.inputText->palette().color(QPalette::Base), QColor(237, 240, 125));
    form.NoButton->setFocus();
    // processEvents lets the focus change reach the field before its colour is read.
    QApplication::processEvents();
    EXPECT_NE(form.inputText->palette().color(QPalette::Base), QColor(237, 240, 125));
}

// Text "UpperCase" placed in the field after setup still takes effect on show: the field opens
// empty and turns typed letters into capitals.
TEST(InputForm, UpperCaseWordPutByOtherMeansAppliesOnShow) {
    TInputForm form;
    form.setup(QStringLiteral("?"), QString());
    form.inputText->setText(QStringLiteral("UpperCase"));
    ASSERT_TRUE(showActive(form));
    EXPECT_EQ(form.inputText->text(), QString());
    QTest::keyClicks(form.inputText, QStringLiteral("ab"));
    EXPECT_EQ(form.inputText->text(), QStringLiteral("AB"));
}

// ---- inputString through execModal --------------------------------------------------------

TEST(InputString, ReturnsTheTextUntrimmed) {
    // Called with one argument, so no stillOpen count is kept.
    kest::ModalHandlerScope scope(playUser([](QDialog& d) {
        auto& form = static_cast<TInputForm&>(d);
        // Leading and trailing spaces are typed on purpose; the returned text must keep them.
        kest::testkit::typeText(form.inputText, QStringLiteral("  客戶 "));
        QTest::mouseClick(form.YesButton, Qt::LeftButton);
    }));
    QString text;
    ASSERT_TRUE(inputString(QStringLiteral("請輸入:"), text, nullptr));
    EXPECT_EQ(text, QStringLiteral("  客戶 "));
}

// Three confirm attempts on a blank field must all be refused, so the form is still open; Escape
// then cancels and the caller's string keeps its old value.
TEST(InputString, BlankThenCancelLeavesTheTextUnchanged) {
    int stillOpen = 0;
    bool refused = false;
    kest::ModalHandlerScope scope(playUser(
        [&](QDialog& d) {
            auto& form = static_cast<TInputForm&>(d);
            // The field is cleared first, because the pre-fill "原來" would otherwise make it
            // non-blank.
            form.inputText->clear();
            QTest::keyClicks(form.inputText, QStringLiteral("   "));
            QTest::keyClick(form.inputText, Qt::Key_F4);
            QTest::keyClick(form.inputText, Qt::Key_Return);
            QTest::mouseClick(form.YesButton, Qt::LeftButton);
            refused = form.isVisible();
            QTest::keyClick(form.inputText, Qt::Key_Escape);
        },
        &stillOpen));
    QString text = QStringLiteral("原來");
    EXPECT_FALSE(inputString(QStringLiteral("?"), text, nullptr));
    EXPECT_TRUE(refused);
    EXPECT_EQ(stillOpen, 0);
    EXPECT_EQ(text, QStringLiteral("原來"));
}

// The "UpperCase" pre-fill opens an empty field, and the typed "abc" is stored as "ABC".
TEST(InputString, UpperCaseOpensEmptyAndStoresCapitals) {
    QString seenAtOpen = QStringLiteral("?");
    kest::ModalHandlerScope scope(playUser([&](QDialog& d) {
        auto& form = static_cast<TInputForm&>(d);
        seenAtOpen = form.inputText->text();
        QTest::keyClicks(form.inputText, QStringLiteral("abc"));
        QTest::keyClick(form.inputText, Qt::Key_F4);
    }));
    QString text = QStringLiteral("UpperCase");
    ASSERT_TRUE(inputString(QStringLiteral("請輸入密碼:"), text, nullptr));
    EXPECT_EQ(seenAtOpen, QString());
    EXPECT_EQ(text, QStringLiteral("ABC"));
}

// Only the exact spelling "UpperCase" is special; lower case, all capitals, a trailing space or
// any other text is shown as an ordinary pre-fill.
TEST(InputString, OtherSpellingsOfUpperCaseArePlainPreFills) {
    for (const QString& prefill : {QStringLiteral("uppercase"), QStringLiteral("UPPERCASE"),
                                   QStringLiteral("UpperCase "), QStringLiteral("客戶")}) {
        QString seenAtOpen;
        kest::ModalHandlerScope scope(playUser([&](QDialog& d) {
            auto& form = static_cast<TInputForm&>(d);
            seenAtOpen = form.inputText->text();
            // The cursor moves to the end, so the typed x is added after the pre-fill.
            form.inputText->end(false);
            QTest::keyClicks(form.inputText, QStringLiteral("x"));
            QTest::keyClick(form.inputText, Qt::Key_Return);
        }));
        QString text = prefill;
        ASSERT_TRUE(inputString(QStringLiteral("?"), text, nullptr));
        EXPECT_EQ(seenAtOpen, prefill);
        EXPECT_EQ(text, prefill + QLatin1Char('x'));  // typed letters stay lower case
    }
}

}  // namespace
