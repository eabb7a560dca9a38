// BusyCursor: the wait cursor over the whole program for the life of the object (long work
// on the user-interface thread: a search of every page, writing a file, laying out pages).
// Invariant: every override it sets is restored exactly once, by restore() or at the end of
// its scope, so nested and early-restored busy cursors never leave the wait cursor behind.
#pragma once

#include <QGuiApplication>

namespace kest {

class BusyCursor {
  public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { restore(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

    // Back to the normal cursor before the scope ends (a question to the user, say).
    void restore() {
        if (on_) {
            QGuiApplication::restoreOverrideCursor();
            on_ = false;
        }
    }

  private:
    bool on_ = true;
};

}  // namespace kest
