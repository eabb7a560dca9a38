// Buttons bound to actions. See action_button.h.
#include "action_button.h"

#include <QAction>
#include <QKeySequence>

namespace kest {

// Auto-default is turned off so that, inside a dialog, Enter does not press this button; only a
// click or the action's own shortcut fires it.
ActionButton::ActionButton(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
    // A click triggers the action only while one is bound and enabled. The QPointer reads null
    // once the action is deleted, so a click after that does nothing.
    connect(this, &QPushButton::clicked, this, [this] {
        if (action_ && action_->isEnabled()) {
            action_->trigger();
        }
    });
}

ActionButton::ActionButton(QAction* action, QWidget* parent) : ActionButton(parent) {
    setAction(action);
}

void ActionButton::setAction(QAction* action) {
    // The previous action's changed signal is cut first, so an old action can no longer rewrite
    // this button's caption.
    if (changed_) {
        disconnect(changed_);
    }
    action_ = action;
    // Binding null keeps the last copied caption and enabled state as they are.
    if (action != nullptr) {
        changed_ = connect(action, &QAction::changed, this, &ActionButton::syncFromAction);
        syncFromAction();
    }
}

void ActionButton::syncFromAction() {
    if (!action_) {
        return;
    }
    setText(action_->text());
    setEnabled(action_->isEnabled());
}

QAction* makeAction(QWidget* owner, const char* objectName, const QString& text,
                    const QKeySequence& shortcut) {
    auto* action = new QAction(text, owner);
    action->setObjectName(QString::fromLatin1(objectName));
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
    }
    // Window context lets the shortcut fire with focus anywhere in the owner's window. Adding the
    // action to the owner is what makes the shortcut active at all.
    action->setShortcutContext(Qt::WindowShortcut);
    owner->addAction(action);
    return action;
}

}  // namespace kest
