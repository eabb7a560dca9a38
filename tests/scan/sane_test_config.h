// A SANE configuration folder of the test program's own: its dll.conf enables only the `test`
// backend (the virtual "frontend-tester" devices test:0 and test:1), and SANE_CONFIG_DIR points
// at it, so no real scanner or network backend is ever probed. libsane reads SANE_CONFIG_DIR
// once per process, so there is one folder for the whole run (removed at exit); each
// SaneTestConfig object only rewrites its dll.conf and the test backend's test.conf.
// Invariant: while an object lives, dll.conf names exactly the backends it was last given; when
// it goes, the test backend is back to its own defaults.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class SaneTestConfig {
  public:
    SaneTestConfig() { setBackends("test\n"); }
    ~SaneTestConfig() {
        setBackends("test\n");
        setTestOptions("");
    }
    SaneTestConfig(const SaneTestConfig&) = delete;
    SaneTestConfig& operator=(const SaneTestConfig&) = delete;

    // Rewrites dll.conf (one backend name a line; empty: none).
    void setBackends(const std::string& lines) { std::ofstream(folder() + "/dll.conf") << lines; }
    // Rewrites test.conf, the test backend's option defaults (one "option value" a line, read at
    // each session's start; empty: the backend's own defaults), e.g. `read-status-code
    // "SANE_STATUS_JAMMED"` makes every read of a page fail with that status.
    void setTestOptions(const std::string& lines) {
        std::ofstream(folder() + "/test.conf") << lines;
    }

    static const std::string& folder() {
        // Never destroyed, so the removal at exit can still read it.
        static const std::string* path = [] {
            char pattern[] = "/tmp/kest-sane-XXXXXX";
            auto* dir = new std::string(mkdtemp(pattern));
            setenv("SANE_CONFIG_DIR", dir->c_str(), 1);
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(folder(), ignored);
            });
            return dir;
        }();
        return *path;
    }
};
