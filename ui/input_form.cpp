// TInputForm: layout, the non-blank rule, the upper-case pre-fill and the keys. See
// input_form.h.
#include "input_form.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>

#include "action_button.h"
#include "client_font.h"
#include "line_edit.h"
#include "modal.h"
#include "widget_kind.h"

namespace kest {

const QColor TInputForm::kFocusColor(237, 240, 125);
const QString TInputForm::kUpperCase = QStringLiteral("UpperCase");

// Every child below is parented to the dialog, so Qt deletes them with it; the form keeps no state
// beyond its widgets.
TInputForm::TInputForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("InputForm"));
    setWindowTitle(QStringLiteral("輸入字串"));
    // The window is 606 x 286 with its frame; the client area is that less a 8-pixel frame on
    // each side and a 28-pixel title bar.
    setFixedSize(590, 250);
    // setWindowFlags replaces every flag, so the window gets only a title and a close box, with no
    // minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(clientFont(15, true));

    msg = new QLabel(QStringLiteral("請輸入字串:"), this);
    msg->setObjectName(QStringLiteral("msg"));
    msg->setGeometry(24, 26, 551, 51);
    msg->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    msg->setWordWrap(true);
    msg->setFont(clientFont(19, true));
    // Plain text, so a prompt containing something like "<b>" is shown literally and never read as
    // markup.
    msg->setTextFormat(Qt::PlainText);
    // The label's text colour is forced to black, whatever the style's palette would give.
    QPalette black = msg->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    msg->setPalette(black);
    setWidgetKind(msg, kind::label);

    inputText = new LineEdit(this);
    inputText->setObjectName(QStringLiteral("inputText"));
    inputText->setGeometry(44, 86, 511, 26);
    inputText->setFont(clientFont(16, false));
    inputText->setFocusColor(kFocusColor);
    // Key presses for the edit reach eventFilter first, so Enter can be taken there before the
    // edit or the dialog's default-button handling sees it.
    inputText->installEventFilter(this);

    // Button clicks and the F4 and Esc shortcuts all end in these actions' slots, so confirming
    // and cancelling each have one code path.
    YesAction = makeAction(this, "YesAction", QStringLiteral("確定 F4"), QKeySequence(Qt::Key_F4));
    NoAction =
        makeAction(this, "NoAction", QStringLiteral("取消 Esc"), QKeySequence(Qt::Key_Escape));
    connect(YesAction, &QAction::triggered, this, &TInputForm::YesActionExecute);
    connect(NoAction, &QAction::triggered, this, &TInputForm::NoActionExecute);

    YesButton = new ActionButton(YesAction, this);
    YesButton->setObjectName(QStringLiteral("YesButton"));
    YesButton->setGeometry(174, 150, 125, 50);
    YesButton->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    NoButton = new ActionButton(NoAction, this);
    NoButton->setObjectName(QStringLiteral("NoButton"));
    NoButton->setGeometry(314, 150, 125, 50);
    NoButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    // An auto-default button is pressed by Enter while it has the focus.
    YesButton->setAutoDefault(true);
    NoButton->setAutoDefault(true);
    // Tab order: inputText, NoButton, YesButton.
    setTabOrder(inputText, NoButton);
    setTabOrder(NoButton, YesButton);

    // primaryScreen() can be null, and then the window keeps Qt's default position. width() is the
    // 590-pixel client width, so on a 1920 x 1040 available area the top-left lands at (665, 395).
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
}

// Must run before the form is shown. For "UpperCase", upper-case mode goes on first and the field
// is then emptied. Any other text is placed as given, and its letters keep their case because
// upper-case mode stays off.
void TInputForm::setup(const QString& prompt, const QString& text) {
    msg->setText(prompt);
    if (text == kUpperCase) {
        inputText->setUpperCase(true);
        inputText->clear();
    } else {
        inputText->setText(text);
    }
}

// Returns at the first character that counts. An empty text gives false, "  \t" gives false and "
// a" gives true.
bool TInputForm::acceptable(const QString& text) {
    for (QChar c : text) {
        // Blanks (also the ideographic one) and control characters do not count.
        if (!c.isSpace() && c.category() != QChar::Other_Control) {
            return true;
        }
    }
    return false;
}

// A blank field just leaves the form open, with no message; the user must type something or
// cancel.
void TInputForm::YesActionExecute() {
    if (acceptable(inputText->text())) {
        done(mrOk);
    }
}

void TInputForm::NoActionExecute() {
    done(mrCancel);
}

// QDialog::reject would close with Rejected, which is 0 and equals mrNone; here Esc and the close
// box give mrCancel (2).
void TInputForm::reject() {
    done(mrCancel);
}

// After setup this does nothing, because the field no longer holds the word. It only acts when
// "UpperCase" was put into inputText directly.
void TInputForm::FormShow() {
    if (inputText->text() == kUpperCase) {
        inputText->setUpperCase(true);
        inputText->clear();
    }
}

// Return on the main keyboard and Enter on the keypad both confirm. The key counts as consumed
// even when the text is blank.
bool TInputForm::inputTextKeyDown(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) {
        return false;
    }
    YesActionExecute();
    return true;
}

// The focus comes last, after FormShow. TabFocusReason makes QLineEdit select its whole text, so
// typing replaces a pre-filled value.
void TInputForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
    inputText->setFocus(Qt::TabFocusReason);
}

bool TInputForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == inputText && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keypad Enter carries KeypadModifier. Shift, Ctrl or Alt with Enter falls through to
        // normal handling.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (inputTextKeyDown(key->key())) {
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace kest
