// The scripted answers of the three shared dialogs. See dialog_seam.h.
#include "dialog_seam.h"

namespace kest {
namespace {
// Points to the newest live script. Each constructor pushes onto this chain and each destructor
// pops back to previous_, so nested scripts have to end in reverse order.
DialogScript* installed = nullptr;

const char* kindName(DialogScript::Kind kind) {
    switch (kind) {
        case DialogScript::Kind::Warning:
            return "warning";
        case DialogScript::Kind::Question:
            return "question";
        case DialogScript::Kind::Input:
            return "input";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}
}  // namespace

DialogScript::DialogScript() : previous_(installed) {
    installed = this;
}

DialogScript::~DialogScript() {
    installed = previous_;
}

DialogScript* DialogScript::current() {
    return installed;
}

// Only questions and inputs are queued; warnings take no answer.
void DialogScript::answerYes() {
    answers_.push_back({Kind::Question, true, {}});
}
void DialogScript::answerNo() {
    answers_.push_back({Kind::Question, false, {}});
}
void DialogScript::answerInput(const QString& typed) {
    answers_.push_back({Kind::Input, true, typed});
}
void DialogScript::cancelInput() {
    answers_.push_back({Kind::Input, false, {}});
}

// Keeps the order shown, filtered to one kind.
QStringList DialogScript::texts(Kind kind) const {
    QStringList out;
    for (const Shown& s : shown) {
        if (s.kind == kind) {
            out << s.text;
        }
    }
    return out;
}

bool DialogScript::takeAnswer(Kind kind, const QString& text, Answer& answer) {
    if (answers_.empty()) {
        problems_ << QStringLiteral("no answer left for %1 \"%2\"").arg(kindName(kind), text);
        return false;
    }
    // On a kind mismatch a problem is recorded and the front answer stays queued, so a later
    // dialog of the right kind can still take it.
    if (answers_.front().kind != kind) {
        problems_ << QStringLiteral("%1 \"%2\" met an answer for a %3")
                         .arg(kindName(kind), text, kindName(answers_.front().kind));
        return false;
    }
    answer = answers_.front();
    answers_.pop_front();
    return true;
}

}  // namespace kest
