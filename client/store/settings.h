// The settings windows keep in the local store, as small interfaces a window takes as a
// parameter (with the store's own as the default), so a test can hand a window settings of its
// own. Failures are results, never exceptions: a closed store reads as "nothing stored" and a
// write that the engine refuses answers false (the engine has said why on standard error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kest::store {

// The picture window's scanner and the shrink size it last saved.
struct ScannerChoice {
    std::string scanner;  // empty: none chosen
    int32_t size = 0;     // 0: keep the size
};

class ScannerSettings {
  public:
    virtual ~ScannerSettings() = default;
    // nullopt: nothing stored, or the store is not open or could not be read.
    virtual std::optional<ScannerChoice> readScanner() = 0;
    // The chosen device ("" when the choice was cancelled); not committed.
    virtual bool saveScannerName(const std::string& scanner) = 0;
    // The size of the picture just saved; committed.
    virtual bool saveScannerSize(int32_t size) = 0;
};

// The print preview's paper.
struct PaperChoice {
    int8_t pageSize = 0;  // index into the paper list, 8 = custom
    double pageHeight = 0;
    double pageWidth = 0;
};

class PaperSettings {
  public:
    virtual ~PaperSettings() = default;
    // False when nothing can be kept (the store is not open): the window then neither reads
    // nor asks about what it would store.
    virtual bool available() const = 0;
    // nullopt: nothing stored, or the store is not open or could not be read.
    virtual std::optional<PaperChoice> readPaper() = 0;
    // Replaces the stored paper; not committed (the main window's close commits).
    virtual bool savePaper(const PaperChoice& paper) = 0;
};

// The certificates the user trusted for encrypted connections, one per server ("host:port").
// The main window asks before the first encrypted connection to a server whose certificate no
// authority signs and keeps the answer here; a later certificate with another fingerprint is
// refused.
class ServerTrust {
  public:
    virtual ~ServerTrust() = default;
    // The SHA-256 fingerprint trusted for `server`: "" when none is; nullopt when the store is
    // not open or could not be read, so nobody can tell whether one was trusted (the caller
    // must not take that for a first meeting).
    virtual std::optional<std::string> trustedFingerprint(const std::string& server) = 0;
    // Keeps `fingerprint` for `server` (replacing any); committed. False when it was not kept.
    virtual bool trustFingerprint(const std::string& server, const std::string& fingerprint) = 0;
    // Forgets what was trusted for `server` (after its administrator replaced the
    // certificate); committed. False when it could not be forgotten.
    virtual bool forgetFingerprint(const std::string& server) = 0;
};

// The settings of the program's one local store (KestCRMClient.kst). Each reference stays valid
// for the whole run; every call does nothing (nullopt, false) while the store is closed.
ScannerSettings& storeScannerSettings();
PaperSettings& storePaperSettings();
ServerTrust& storeServerTrust();

}  // namespace kest::store
