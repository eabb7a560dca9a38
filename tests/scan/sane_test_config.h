// A SANE configuration folder of the test's own: its dll.conf enables only the `test` backend
// (the virtual "frontend-tester" devices test:0 and test:1), and SANE_CONFIG_DIR points at it
// while the object lives, so no real scanner or network backend is ever probed.
// Invariant: the previous SANE_CONFIG_DIR is restored and the folder removed on destruction.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class SaneTestConfig {
  public:
    SaneTestConfig() {
        char pattern[] = "/tmp/kest-sane-XXXXXX";
        folder_ = mkdtemp(pattern);
        std::ofstream(folder_ + "/dll.conf") << "test\n";
        if (const char* old = std::getenv("SANE_CONFIG_DIR")) {
            previous_ = old;
            hadPrevious_ = true;
        }
        setenv("SANE_CONFIG_DIR", folder_.c_str(), 1);
    }
    ~SaneTestConfig() {
        if (hadPrevious_) {
            setenv("SANE_CONFIG_DIR", previous_.c_str(), 1);
        } else {
            unsetenv("SANE_CONFIG_DIR");
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SaneTestConfig(const SaneTestConfig&) = delete;
    SaneTestConfig& operator=(const SaneTestConfig&) = delete;
    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
    std::string previous_;
    bool hadPrevious_ = false;
};
