// SaneSession over a run-time loaded libsane. The entry points are resolved once; the library
// stays loaded for the rest of the process, as some backends start threads that must not see
// their code unmapped.
#include "sane_scanner.h"

#include <dlfcn.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace kest::scan {
namespace {

// One loaded libsane's entry points; `loaded` is true only when dlopen succeeded and every
// function resolved, otherwise `error` holds the loader's message or the first missing name.
struct SaneApi {
    bool loaded = false;
    std::string error;
    SANE_Status (*init)(SANE_Int*, SANE_Auth_Callback) = nullptr;
    void (*exit)() = nullptr;
    SANE_Status (*getDevices)(const SANE_Device***, SANE_Bool) = nullptr;
    SANE_Status (*open)(SANE_String_Const, SANE_Handle*) = nullptr;
    void (*close)(SANE_Handle) = nullptr;
    const SANE_Option_Descriptor* (*getOptionDescriptor)(SANE_Handle, SANE_Int) = nullptr;
    SANE_Status (*controlOption)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) = nullptr;
    SANE_Status (*getParameters)(SANE_Handle, SANE_Parameters*) = nullptr;
    SANE_Status (*start)(SANE_Handle) = nullptr;
    SANE_Status (*read)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) = nullptr;
    void (*cancel)(SANE_Handle) = nullptr;
    SANE_String_Const (*strstatus)(SANE_Status) = nullptr;
};

// Stores the symbol in `f`, cast to its function pointer type; a missing symbol leaves `f` null
// and its name in `error`.
template <typename F>
bool resolve(void* lib, const char* name, F& f, std::string& error) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    if (!f) {
        error = std::string("missing ") + name;
    }
    return f != nullptr;
}

const SaneApi& api(const char* library) {
    static std::mutex mutex;
    // A failed load is cached too, so later sessions asking for the same name get the same error
    // without another dlopen; the library handle is never closed.
    static std::vector<std::pair<std::string, SaneApi>> loaded;  // one per library name
    // The lock covers both the search and the load, so two threads asking for the same name load
    // it only once.
    std::lock_guard lock(mutex);
    for (auto& [name, a] : loaded) {
        if (name == library) {
            return a;
        }
    }
    SaneApi a;
    // RTLD_NOW resolves every symbol of the library at load time, so a library with unresolved
    // dependencies fails here rather than at a later call.
    void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        a.error = why ? why : "cannot load the SANE library";
    } else {
        // The && chain stops at the first missing entry point, whose name is then left in a.error.
        a.loaded = resolve(lib, "sane_init", a.init, a.error) &&
                   resolve(lib, "sane_exit", a.exit, a.error) &&
                   resolve(lib, "sane_get_devices", a.getDevices, a.error) &&
                   resolve(lib, "sane_open", a.open, a.error) &&
                   resolve(lib, "sane_close", a.close, a.error) &&
                   resolve(lib, "sane_get_option_descriptor", a.getOptionDescriptor, a.error) &&
                   resolve(lib, "sane_control_option", a.controlOption, a.error) &&
                   resolve(lib, "sane_get_parameters", a.getParameters, a.error) &&
                   resolve(lib, "sane_start", a.start, a.error) &&
                   resolve(lib, "sane_read", a.read, a.error) &&
                   resolve(lib, "sane_cancel", a.cancel, a.error) &&
                   resolve(lib, "sane_strstatus", a.strstatus, a.error);
    }
    loaded.emplace_back(library, a);
    return loaded.back().second;
}

// The SaneApi the live session uses (sessions never overlap: the window opens one at a time).
const SaneApi* current = nullptr;

// Uses the library's wording while a session is live; otherwise, or when it returns null, the text
// is "SANE status " followed by the number.
std::string statusText(SANE_Status s) {
    const char* t = current && current->strstatus ? current->strstatus(s) : nullptr;
    return t ? t : "SANE status " + std::to_string(int(s));
}

// Statuses without a case of their own become Other; scan deals with EOF and CANCELLED itself and
// never passes them here.
ScanFailure failureOf(SANE_Status s) {
    switch (s) {
        case SANE_STATUS_UNSUPPORTED:
            return ScanFailure::Unsupported;
        case SANE_STATUS_DEVICE_BUSY:
            return ScanFailure::Busy;
        case SANE_STATUS_INVAL:
            return ScanFailure::Invalid;
        case SANE_STATUS_JAMMED:
            return ScanFailure::Jammed;
        case SANE_STATUS_NO_DOCS:
            return ScanFailure::NoDocuments;
        case SANE_STATUS_COVER_OPEN:
            return ScanFailure::CoverOpen;
        case SANE_STATUS_IO_ERROR:
            return ScanFailure::IoError;
        case SANE_STATUS_NO_MEM:
            return ScanFailure::NoMemory;
        case SANE_STATUS_ACCESS_DENIED:
            return ScanFailure::AccessDenied;
        default:
            return ScanFailure::Other;
    }
}

// The index of the active, settable option `name`, or -1.
int findOption(SANE_Handle h, const char* name) {
    // Option 0 holds SANE's option count, so the search starts at 1 and ends at the first index
    // without a descriptor. An option with the name that is inactive or read-only is skipped, so
    // -1 also covers a device that will not take a value for it now.
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = current->getOptionDescriptor(h, i);
        if (!d) {
            return -1;
        }
        if (d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap) &&
            SANE_OPTION_IS_SETTABLE(d->cap)) {
            return int(i);
        }
    }
}

// Sets a numeric option (integer or fixed-point) to `value`; the device may round it.
void setNumber(SANE_Handle h, const char* name, double value) {
    const int i = findOption(h, name);
    if (i < 0) {
        return;
    }
    // Fetched again by index because findOption returns only the number.
    const SANE_Option_Descriptor* d = current->getOptionDescriptor(h, i);
    // A size of one word means a single value; anything larger is an array option.
    if (d->size != sizeof(SANE_Word)) {
        return;  // a vector option; not one of the plain ones set here
    }
    SANE_Word w = 0;
    if (d->type == SANE_TYPE_FIXED) {
        // Rounded rather than truncated as SANE_FIX does, so 38.1 mm stays 1.5 inch and not a
        // hair less (which would lose a line).
        w = SANE_Word(std::lround(value * (1 << SANE_FIXED_SCALE_SHIFT)));
    } else if (d->type == SANE_TYPE_INT) {
        // A resolution of 299.6 becomes 300.
        w = SANE_Int(std::lround(value));
    } else {
        return;
    }
    // The status and the info flags are ignored, so a refused or rounded value does not stop the
    // scan.
    current->controlOption(h, i, SANE_ACTION_SET_VALUE, &w, nullptr);
}

// Chooses the colour mode when the device lists one ("Color", or a vendor's spelling of it).
void setColourMode(SANE_Handle h) {
    const int i = findOption(h, SANE_NAME_SCAN_MODE);
    if (i < 0) {
        return;
    }
    const SANE_Option_Descriptor* d = current->getOptionDescriptor(h, i);
    if (d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST) {
        return;
    }
    // The list ends with a null pointer; the first accepted spelling in the device's order is
    // chosen.
    for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s) {
        if (std::strcmp(*s, SANE_VALUE_SCAN_MODE_COLOR) == 0 || std::strcmp(*s, "Colour") == 0 ||
            std::strcmp(*s, "24bit Color") == 0) {
            // The buffer is at least the option's declared size, which SANE expects for a string
            // value, and at least the string plus its terminator.
            std::vector<char> value(size_t(std::max<SANE_Int>(d->size, SANE_Int(strlen(*s) + 1))));
            std::memcpy(value.data(), *s, strlen(*s) + 1);
            current->controlOption(h, i, SANE_ACTION_SET_VALUE, value.data(), nullptr);
            return;
        }
    }
}

// `lines` counts the whole lines the bytes hold, which can be fewer than p.lines when reading
// stopped early, or any number when p.lines was -1.
struct Frame {
    SANE_Parameters p{};
    std::vector<uint8_t> bytes;
    int lines = 0;
};

// One sample (0..255) of channel c of pixel x in line y of a frame with `channels` samples.
uint8_t sample(const Frame& f, int channels, int x, int y, int c) {
    // Lines are stepped by bytes_per_line rather than pixels * channels, so any padding at the end
    // of a device's line is skipped.
    const uint8_t* row = f.bytes.data() + size_t(y) * size_t(f.p.bytes_per_line);
    const size_t index = size_t(x) * size_t(channels) + size_t(c);
    switch (f.p.depth) {
        case 1: {
            // Bits are packed most significant first: sample index 10 is bit 5 of byte 1.
            const bool set = (row[index / 8] >> (7 - index % 8)) & 1;
            // In a grey frame a set bit is black; in colour frames it is full intensity.
            return (f.p.format == SANE_FRAME_GRAY) == set ? 0 : 255;
        }
        case 16: {
            uint16_t v;
            // memcpy avoids an unaligned 16-bit load; the sample is read in the host's byte order
            // and only its high byte is kept, so 0x80FF gives 128.
            std::memcpy(&v, row + index * 2, 2);
            return uint8_t(v >> 8);
        }
        default:
            return row[index];
    }
}

}  // namespace

SaneSession::SaneSession(const char* library) {
    const SaneApi& a = api(library);
    if (!a.loaded) {
        error_ = a.error;
        failure_ = ScanFailure::NoLibrary;
        return;
    }
    SANE_Int version = 0;
    const SANE_Status s = a.init(&version, nullptr);
    if (s != SANE_STATUS_GOOD) {
        // a.strstatus is called directly because `current` is not set yet, and statusText would
        // fall back to the bare number.
        error_ = a.strstatus(s);
        failure_ = failureOf(s);
        return;
    }
    // `current` is set only after sane_init succeeds; a failed session keeps its message and
    // failure for scan to return.
    current = &a;
    initialised_ = true;
}

SaneSession::~SaneSession() {
    if (initialised_) {
        // sane_exit runs only for a session whose init succeeded, and clearing `current` stops
        // statusText from calling into the library afterwards.
        current->exit();
        current = nullptr;
    }
}

std::vector<ScannerDevice> SaneSession::devices() {
    std::vector<ScannerDevice> list;
    if (!initialised_) {
        return list;
    }
    const SANE_Device** devs = nullptr;
    // SANE_FALSE asks for network devices as well as local ones.
    if (current->getDevices(&devs, SANE_FALSE) != SANE_STATUS_GOOD || !devs) {
        return list;
    }
    // Null fields become empty strings, and every field is copied so the list does not point into
    // memory the library owns.
    const auto text = [](const char* s) { return std::string(s ? s : ""); };
    for (; *devs; ++devs) {
        list.push_back({text((*devs)->name), text((*devs)->vendor), text((*devs)->model),
                        text((*devs)->type)});
    }
    return list;
}

ScanResult SaneSession::scan(const std::string& device, const ScanRequest& request,
                             const ScanProgress& progress) {
    ScanResult result;
    if (!initialised_) {
        result.detail = error_;
        result.failure = failure_;
        return result;
    }
    SANE_Handle h = nullptr;
    if (SANE_Status s = current->open(device.c_str(), &h); s != SANE_STATUS_GOOD) {
        result.detail = statusText(s);
        result.failure = failureOf(s);
        return result;
    }
    if (request.colour) {
        setColourMode(h);
    }
    // An option the device lacks or will not set is skipped, and the device's own value is used.
    setNumber(h, SANE_NAME_SCAN_RESOLUTION, request.dpi);
    if (request.widthMm > 0 && request.heightMm > 0) {
        // The area starts at the top-left corner, so a 210 x 297 request asks for one A4 page.
        setNumber(h, SANE_NAME_SCAN_TL_X, 0);
        setNumber(h, SANE_NAME_SCAN_TL_Y, 0);
        setNumber(h, SANE_NAME_SCAN_BR_X, request.widthMm);
        setNumber(h, SANE_NAME_SCAN_BR_Y, request.heightMm);
    }

    std::vector<Frame> frames;
    int64_t done = 0;
    bool cancelled = false;
    std::string failure;
    ScanFailure reason = ScanFailure::None;
    // Notes a failure: the library's words and what it means.
    const auto fail = [&](SANE_Status s) {
        failure = statusText(s);
        reason = failureOf(s);
    };
    // A scanner delivering red, green and blue as separate frames starts each with its own
    // sane_start; one delivering a single frame sets last_frame on it.
    for (bool last = false; !last && failure.empty() && !cancelled;) {
        if (SANE_Status s = current->start(h); s != SANE_STATUS_GOOD) {
            fail(s);
            break;
        }
        Frame f;
        if (SANE_Status s = current->getParameters(h, &f.p); s != SANE_STATUS_GOOD) {
            fail(s);
            break;
        }
        last = f.p.last_frame;
        const int64_t lines = f.p.lines;  // -1: unknown until the end (hand scanners)
        // Checked before any byte is kept: only depths 1, 8 and 16 are taken, and a known line
        // count must keep the page within kMaxPicturePixels. An unknown count (-1) is limited only
        // by the byte cap below.
        if (f.p.bytes_per_line <= 0 || f.p.pixels_per_line <= 0 ||
            (f.p.depth != 1 && f.p.depth != 8 && f.p.depth != 16) ||
            (lines > 0 && !pictureSizeAllowed(f.p.pixels_per_line, lines))) {
            failure = "unsupported or oversized page (" + std::to_string(f.p.pixels_per_line) +
                      " x " + std::to_string(lines) + ", depth " + std::to_string(f.p.depth) + ")";
            reason = ScanFailure::BadPage;
            break;
        }
        const int frameCount = f.p.format == SANE_FRAME_RED || f.p.format == SANE_FRAME_GREEN ||
                                       f.p.format == SANE_FRAME_BLUE
                                   ? 3
                                   : 1;
        // For example, 2550 pixels at 3 bytes is 7650 bytes per line, times 3300 lines and 1 frame
        // gives 25245000; -1 when the line count is unknown. `done` runs across frames, so with
        // three frames it reaches the total only at the end of the last.
        const int64_t total = lines > 0 ? int64_t(f.p.bytes_per_line) * lines * frameCount : -1;
        // Six bytes per pixel covers three 16-bit samples, so the cap is 384 million bytes for 64
        // million pixels.
        const size_t cap = size_t(kMaxPicturePixels) * 6;  // 16-bit RGB of the largest picture
        if (lines > 0) {
            // Reserved only for a known line count, which was checked against the pixel limit
            // above.
            f.bytes.reserve(size_t(f.p.bytes_per_line) * size_t(lines));
        }
        uint8_t buffer[64 * 1024];
        for (;;) {
            SANE_Int got = 0;
            const SANE_Status s = current->read(h, buffer, sizeof buffer, &got);
            // EOF ends this frame normally; the outer loop starts the next frame unless this one
            // was the last.
            if (s == SANE_STATUS_EOF) {
                break;
            }
            if (s != SANE_STATUS_GOOD) {
                if (s == SANE_STATUS_CANCELLED) {
                    cancelled = true;
                } else {
                    fail(s);
                }
                break;
            }
            f.bytes.insert(f.bytes.end(), buffer, buffer + got);
            done += got;
            if (f.bytes.size() > cap) {
                failure = "page too large";
                reason = ScanFailure::BadPage;
                break;
            }
            // A false from the callback counts as the user's cancel, just like
            // SANE_STATUS_CANCELLED.
            if (progress && !progress(done, total)) {
                cancelled = true;
                break;
            }
        }
        // A partial last line is dropped: 10000 bytes at 7650 bytes per line give 1 line.
        f.lines = int(f.bytes.size() / size_t(f.p.bytes_per_line));
        frames.push_back(std::move(f));
    }
    current->cancel(h);  // ends the scan (also a finished one) before the device is closed
    current->close(h);

    // A cancel returns neither an image nor a failure, even when some frames were read completely.
    if (cancelled) {
        result.outcome = ScanOutcome::Cancelled;
        return result;
    }
    if (!failure.empty() || frames.empty()) {
        result.detail = failure.empty() ? "no data" : failure;
        result.failure = failure.empty() ? ScanFailure::NoData : reason;
        return result;
    }

    // Frames to RGB: one grey or RGB frame, or one frame per colour.
    const int width = frames[0].p.pixels_per_line;
    // The height is that of the shortest frame, so colour frames of 3300, 3300 and 3298 lines give
    // 3298.
    int height = frames[0].lines;
    for (const Frame& f : frames) {
        height = std::min(height, f.lines);
    }
    // Checked again because a page with an unknown line count was limited only by its byte count
    // while reading.
    if (height <= 0 || !pictureSizeAllowed(width, height)) {
        result.detail = "empty or oversized page";
        result.failure = height <= 0 ? ScanFailure::NoData : ScanFailure::BadPage;
        return result;
    }
    // Every channel starts at zero, so a colour missing from a set of separate frames stays zero.
    RgbImage image(width, height);
    for (const Frame& f : frames) {
        // Checked per frame while filling, so on a mismatch the partly filled image is thrown away
        // with the error.
        if (f.p.pixels_per_line != width) {
            result.detail = "frames of different widths";
            result.failure = ScanFailure::BadPage;
            return result;
        }
        for (int y = 0; y < height; ++y) {
            uint8_t* out = image.row(y);
            for (int x = 0; x < width; ++x, out += 3) {
                switch (f.p.format) {
                    case SANE_FRAME_GRAY:
                        // Grey is copied to all three channels, so a 1-bit grey frame gives pure
                        // black or white.
                        out[0] = out[1] = out[2] = sample(f, 1, x, y, 0);
                        break;
                    case SANE_FRAME_RGB:
                        for (int c = 0; c < 3; ++c) {
                            out[c] = sample(f, 3, x, y, c);
                        }
                        break;
                    // A separate-colour frame fills only its own channel, so the three frames
                    // complete each pixel together, in whatever order they came.
                    case SANE_FRAME_RED:
                        out[0] = sample(f, 1, x, y, 0);
                        break;
                    case SANE_FRAME_GREEN:
                        out[1] = sample(f, 1, x, y, 0);
                        break;
                    case SANE_FRAME_BLUE:
                        out[2] = sample(f, 1, x, y, 0);
                        break;
                    // Any other frame format leaves its pixels at zero.
                    default:
                        break;
                }
            }
        }
    }
    result.outcome = ScanOutcome::Done;
    result.image = std::move(image);
    return result;
}

}  // namespace kest::scan
