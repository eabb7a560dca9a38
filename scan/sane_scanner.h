// The scanner layer over SANE, the Linux scanner stack: the library is loaded at run time
// (libsane.so.1), so the client starts and works without it and only scanning says it is
// missing. One SaneSession lists the devices and acquires one page from a device by name. No Qt
// here; progress and cancellation go through a callback.
// Invariant: a session that is available() has called sane_init and calls sane_exit exactly once
// when destroyed; every opened device is closed (and a started scan cancelled) before scan()
// returns, on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rgb_image.h"

namespace kest::scan {

struct ScannerDevice {
    std::string name;  // what the session opens it by, and what the client remembers
    std::string vendor;
    std::string model;
    std::string type;
};

struct ScanRequest {
    int dpi = 200;       // resolution asked of the device (it may round it)
    bool colour = true;  // colour mode when the device offers one, else its default
    double widthMm = 0;  // scan area from the top-left corner; 0 = the device's default
    double heightMm = 0;
};

enum class ScanOutcome { Done, Cancelled, Failed };

// Why a session or a scan failed, for a text of the client's own words; `detail` and error()
// keep the library's English for the log.
enum class ScanFailure {
    None,
    NoLibrary,     // libsane could not be loaded, or lacks an entry point
    Unsupported,   // the device cannot do what was asked
    Busy,          // the device is in use
    Invalid,       // no such device, or a setting it refused
    Jammed,        // paper jam in the feeder
    NoDocuments,   // the feeder is empty
    CoverOpen,     // the cover is open
    IoError,       // talking to the device failed
    NoMemory,      // the library ran out of memory
    AccessDenied,  // no permission to use the device
    BadPage,       // a page of a format or size the client does not take
    NoData,        // the device delivered nothing
    Other,
};

struct ScanResult {
    ScanOutcome outcome = ScanOutcome::Failed;
    ScanFailure failure = ScanFailure::None;  // set when outcome is Failed
    RgbImage image;
    std::string detail;  // why it failed (SANE's own status text), empty otherwise
};

// Called while the page is read: bytes so far and bytes expected (-1 when the device does not
// know the length). Returning false cancels the scan.
using ScanProgress = std::function<bool(int64_t done, int64_t total)>;

class SaneSession {
  public:
    // Loads `library` (once per process) and initialises SANE. SANE_CONFIG_DIR, read here, picks
    // the configuration folder (its dll.conf names the backends).
    explicit SaneSession(const char* library = "libsane.so.1");
    ~SaneSession();
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;

    // False when the library could not be loaded or initialised; failure() says why, error() in
    // the library's words.
    bool available() const { return initialised_; }
    ScanFailure failure() const { return failure_; }
    const std::string& error() const { return error_; }

    // The devices SANE finds now (local ones and, where configured, network ones).
    std::vector<ScannerDevice> devices();

    // Acquires one page from the device named `device`.
    ScanResult scan(const std::string& device, const ScanRequest& request,
                    const ScanProgress& progress = {});

  private:
    bool initialised_ = false;
    ScanFailure failure_ = ScanFailure::None;
    std::string error_;
};

}  // namespace kest::scan
