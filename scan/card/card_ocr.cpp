// card::Recogniser: loads the recogniser module at the first use and hands each call to it. See
// card_ocr.h.
#include "card_ocr.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "card_ocr_engine.h"

namespace card {

namespace {

// The module's entry point, or null with `why` filled. Loaded once per process and never
// unloaded (Tesseract keeps threads and caches of its own).
KestCardOcrCreate moduleEntry(std::string& why) {
    // call_once runs the search once per process, even when several threads build a Recogniser at
    // the same moment; every later call gets the same entry or the same failure text.
    static std::once_flag once;
    static KestCardOcrCreate entry = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        namespace fs = std::filesystem;
        std::vector<fs::path> candidates;
        std::error_code ec;
        // On failure (ec set) only the build folder is tried; /usr/bin/x gives /usr/lib/kestcrm/
        // plus the module's name.
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            candidates.push_back(self.parent_path().parent_path() / "lib" / "kestcrm" /
                                 kCardOcrModule);
        }
        candidates.push_back(fs::path(KEST_CLIENT_MODULE_DIR) / kCardOcrModule);
        std::string tried;
        // The first candidate that exists decides: a failed dlopen or dlsym there returns at once,
        // without trying the next path.
        for (const fs::path& path : candidates) {
            if (!fs::exists(path, ec)) {
                tried += (tried.empty() ? "" : ", ") + path.string();
                continue;
            }
            // RTLD_LOCAL keeps the module's Tesseract, Leptonica and OpenCV symbols out of the
            // program's global scope.
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                const char* e = dlerror();
                failure = "無法載入名片辨識模組 " + path.string() + ": " + (e ? e : "");
                return;
            }
            entry = reinterpret_cast<KestCardOcrCreate>(dlsym(handle, kCardOcrEntry));
            if (entry == nullptr) {
                failure = "名片辨識模組 " + path.string() + " 不完整.";
            }
            return;
        }
        failure = "找不到名片辨識模組 (" + tried + ").";
    });
    // `why` is overwritten on each call, and it is left empty when the entry was found.
    why = failure;
    return entry;
}

}  // namespace

Recogniser::Recogniser(const std::string& languages) {
    const KestCardOcrCreate create = moduleEntry(error_);
    if (create == nullptr) {
        return;
    }
    // kestCardOcrCreate returns null when construction throws, which is reported here as lack of
    // memory.
    engine_.reset(create(languages.c_str()));
    if (!engine_) {
        error_ = "記憶體不足, 無法啟動文字辨識.";
    } else if (!engine_->ready()) {
        error_ = engine_->error();
    }
}

Recogniser::~Recogniser() = default;

bool Recogniser::ready() const {
    return engine_ != nullptr && engine_->ready();
}

std::vector<Line> Recogniser::recognise(const Image& image, const std::atomic<bool>* cancel) {
    // With no engine, or models that failed to load, the result is empty rather than a call
    // through null.
    if (!ready()) {
        return {};
    }
    return engine_->recognise(image, cancel);
}

}  // namespace card
