// Points where tests reach into the engine's commit and file operations: a routine called at
// named steps of a commit (so a test can hold or kill a process there), and replacements for
// the result of a flush and for the reservation of space when the file grows (so a test can
// make them fail as a failing disk or a full file system would).
//
// Invariant: every member is null unless a test set it; the engine then behaves exactly as
// without the seam (one pointer test per step, no other work).
#pragma once

#include <sys/types.h>

// Steps of writing a commit, in the order they are reached.
enum class dbCommitStep {
    oldVersionsFreed,  // the replaced versions are freed; nothing is flushed yet
    rootSwitched,      // the header names the new root; the switch is not flushed yet
    switchDurable,     // the switch is on disk; the next working root is not rebuilt yet
};

struct dbTestSeam {
    void (*commitStep)(dbCommitStep step) = nullptr;
    // Given what a flush of the mapping returned (0 or an error number), returns the result
    // the engine sees.
    int (*flushResult)(int rc) = nullptr;
    // Reserves `length` bytes of the file from `offset` in place of posix_fallocate; returns
    // 0 or an error number.
    int (*reserveSpace)(int fd, off_t offset, off_t length) = nullptr;
};

extern dbTestSeam dbTestHooks;
