// The settings interfaces over the engine's store object. Every engine exception stops here.
#include "settings.h"

#include <exception>

#include "kestdb.h"

namespace kest::store {
namespace {

class KestdbScannerSettings final : public ScannerSettings {
  public:
    std::optional<ScannerChoice> readScanner() override {
        kestdbDatabase& db = kestdbStore();
        if (!db.isOpen) {
            return std::nullopt;
        }
        try {
            if (auto row = readScannerSetup(db)) {
                return ScannerChoice{row->scanner, row->size};
            }
        } catch (const std::exception&) {
            // The engine has said why on standard error; nothing is stored as far as we know.
        }
        return std::nullopt;
    }

    bool saveScannerName(const std::string& scanner) override {
        kestdbDatabase& db = kestdbStore();
        if (!db.isOpen) {
            return false;
        }
        try {
            ::saveScannerName(db, scanner.c_str());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    bool saveScannerSize(int32_t size) override {
        kestdbDatabase& db = kestdbStore();
        if (!db.isOpen) {
            return false;
        }
        try {
            ::saveScannerSize(db, size);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
};

class KestdbPaperSettings final : public PaperSettings {
  public:
    bool available() const override { return kestdbStore().isOpen; }

    std::optional<PaperChoice> readPaper() override {
        kestdbDatabase& db = kestdbStore();
        if (!db.isOpen) {
            return std::nullopt;
        }
        try {
            if (auto row = readPrintPreviewSetup(db)) {
                return PaperChoice{row->pageSize, row->pageHeight, row->pageWidth};
            }
        } catch (const std::exception&) {
            // The engine has said why on standard error; the window keeps its defaults.
        }
        return std::nullopt;
    }

    bool savePaper(const PaperChoice& paper) override {
        kestdbDatabase& db = kestdbStore();
        if (!db.isOpen) {
            return false;
        }
        try {
            savePrintPreviewSetup(db, {paper.pageSize, paper.pageHeight, paper.pageWidth});
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
};

class KestdbServerTrust final : public ServerTrust {
  public:
    std::optional<std::string> trustedFingerprint(const std::string& server) override {
        kestdbDatabase& db = kestdbStore();
        if (!db.isOpen) {
            return std::nullopt;
        }
        try {
            std::string fingerprint = readTrustedFingerprint(db, server);
            // The read's shared lock goes at once: a second client in the same folder that
            // trusts a server meanwhile must not wait for this one's next commit. (A commit
            // that fails concerns other settings written before; the read stands.)
            db.commit();
            return fingerprint;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    bool trustFingerprint(const std::string& server, const std::string& fingerprint) override {
        kestdbDatabase& db = kestdbStore();
        if (!db.isOpen || server.empty() || fingerprint.empty()) {
            return false;
        }
        try {
            return saveTrustedFingerprint(db, server, fingerprint);
        } catch (const std::exception&) {
            db.rollback();
            return false;
        }
    }

    bool forgetFingerprint(const std::string& server) override {
        kestdbDatabase& db = kestdbStore();
        if (!db.isOpen) {
            return false;
        }
        try {
            return removeTrustedFingerprint(db, server);
        } catch (const std::exception&) {
            db.rollback();
            return false;
        }
    }
};

}  // namespace

ScannerSettings& storeScannerSettings() {
    static KestdbScannerSettings settings;
    return settings;
}

PaperSettings& storePaperSettings() {
    static KestdbPaperSettings settings;
    return settings;
}

ServerTrust& storeServerTrust() {
    static KestdbServerTrust trust;
    return trust;
}

}  // namespace kest::store
