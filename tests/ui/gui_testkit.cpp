// Helpers for GUI tests. See gui_testkit.h.
#include "gui_testkit.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QTest>
#include <algorithm>

namespace kest::testkit {

// Two waits in a row, each up to 5 s: first for the platform window, then, polling every 5 ms, for
// QApplication's active window to become this widget's top-level window. Returns false when either
// wait runs out.
bool showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 5000)) {
        return false;
    }
    // The platform window may report active before QApplication has moved its active window
    // (and the keyboard focus) over; keys sent in between go to the previous window.
    QDeadlineTimer deadline(5000);
    while (QApplication::activeWindow() != window.window() && !deadline.hasExpired()) {
        QTest::qWait(5);
    }
    return QApplication::activeWindow() == window.window();
}

void typeText(QWidget* widget, const QString& text) {
    for (qsizetype i = 0; i < text.size();) {
        // A high surrogate followed by another unit gives n = 2, so a character beyond the BMP,
        // such as an emoji made of two UTF-16 units, is sent as one key event.
        const qsizetype n = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString ch = text.mid(i, n);
        // ASCII goes through keyClicks. Anything else is sent as a press and release of
        // Key_unknown that carries the text.
        if (n == 1 && ch[0].unicode() < 0x80) {
            QTest::keyClicks(widget, ch);
        } else {
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, ch, Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, ch, Qt::NoModifier);
        }
        i += n;
    }
}

kest::ModalHandler playUser(std::function<void(QDialog&)> user, int* stillOpen) {
    return [user = std::move(user), stillOpen](QDialog& dialog) {
        // Starting from 0 (QDialog::Rejected) keeps a result left from an earlier run of the same
        // dialog from being returned.
        dialog.setResult(0);
        showActive(dialog);
        user(dialog);
        // Lets events queued by the user's actions, such as a close, be handled before the
        // visibility check.
        QApplication::processEvents();
        if (dialog.isVisible()) {
            if (stillOpen != nullptr) {
                ++*stillOpen;
            }
            dialog.reject();
        }
        return dialog.result();
    };
}

QStringList cutLabels(const QWidget& root) {
    QStringList cut;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        const QString text = label->text();
        if (!label->isVisible() || text.isEmpty()) {
            continue;
        }
        const QRect room = label->contentsRect();
        bool fits;
        if (label->wordWrap()) {
            fits = label->heightForWidth(label->width()) <= label->height();
        } else {
            const QFontMetrics metrics = label->fontMetrics();
            const QStringList lines = text.split(QLatin1Char('\n'));
            int widest = 0;
            for (const QString& line : lines) {
                widest = std::max(widest, metrics.horizontalAdvance(line));
            }
            // Two pixels of slack on the height: 3 lines at 18 px line spacing need 54 px and
            // still fit in 52.
            fits = widest <= room.width() &&
                   metrics.lineSpacing() * static_cast<int>(lines.size()) <= room.height() + 2;
        }
        if (!fits) {
            cut << text;
        }
    }
    return cut;
}

}  // namespace kest::testkit
