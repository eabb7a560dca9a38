// JPEG through libjpeg-turbo. libjpeg reports fatal errors through error_exit, which must not
// return; here it jumps back (longjmp) to the one function that started the work. That function
// holds no object with a destructor, and everything the jump must leave intact (the libjpeg
// structures, the error text, the output vector) lives in its caller, so nothing is skipped or
// left indeterminate by the jump.
#include "jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace kest::scan {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are not printed. Data that ends early is an error here: libjpeg would otherwise
// fill the rest of the picture with grey and call it a success.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level == -1) {
        cinfo->err->num_warnings++;
        if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
            errorExit(cinfo);
        }
    }
}

// Resizes `v`; false when memory runs out. The jump to the error handler happens outside any
// catch block, so no exception is left half-handled.
template <class Buffer>
bool grow(Buffer* v, size_t size) {
    try {
        v->resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void setUpErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = emitMessage;
    err.message[0] = '\0';
}

// ---- encoding: rows pulled from a RowSource, bytes pushed to a ByteSink in chunks

constexpr size_t kOutputChunk = 64 * 1024;

struct SinkDestination {
    jpeg_destination_mgr pub;
    const ByteSink* sink;
    uint8_t* buffer;  // kOutputChunk bytes, owned by the caller of runEncode
    bool sinkFailed;
};

void initDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<SinkDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kOutputChunk;
}

void failWith(j_compress_ptr cinfo, const char* message) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "%s", message);
    std::longjmp(err->jump, 1);
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<SinkDestination*>(cinfo->dest);
    // libjpeg calls this with the whole buffer full, whatever free_in_buffer says.
    if (!(*d->sink)(d->buffer, kOutputChunk)) {
        failWith(cinfo, "the encoded picture could not be written");
    }
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kOutputChunk;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<SinkDestination*>(cinfo->dest);
    const size_t used = kOutputChunk - d->pub.free_in_buffer;
    if (used > 0 && !(*d->sink)(d->buffer, used)) {
        failWith(cinfo, "the encoded picture could not be written");
    }
}

// Returns true when the whole picture was written. No automatic object with a destructor.
bool runEncode(jpeg_compress_struct* cinfo, ErrorManager* err, SinkDestination* dest, int width,
               int height, const RowSource* rows, int quality) {
    if (setjmp(err->jump)) {
        return false;
    }
    jpeg_create_compress(cinfo);
    cinfo->dest = &dest->pub;
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        const uint8_t* pixels = (*rows)(static_cast<int>(cinfo->next_scanline));
        if (pixels == nullptr) {
            failWith(reinterpret_cast<j_compress_ptr>(cinfo), "the picture could not be read");
        }
        JSAMPROW row = const_cast<JSAMPROW>(pixels);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

// ---- decoding

// Returns true when the picture was read completely into `out`. No automatic object with a
// destructor; `out` belongs to the caller.
bool runDecode(jpeg_decompress_struct* cinfo, ErrorManager* err, const uint8_t* data, size_t size,
               RgbImage* out, bool* tooLarge) {
    if (setjmp(err->jump)) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    if (!pictureSizeAllowed(cinfo->image_width, cinfo->image_height)) {
        *tooLarge = true;
        return false;
    }
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(cinfo);
    out->width = static_cast<int>(cinfo->output_width);
    out->height = static_cast<int>(cinfo->output_height);
    if (!grow(&out->rgb, size_t(out->width) * size_t(out->height) * 3)) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    JSAMPARRAY cmykRow = nullptr;
    if (cmyk) {
        cmykRow = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                              cinfo->output_width * 4, 1);
    }
    while (cinfo->output_scanline < cinfo->output_height) {
        uint8_t* target = out->row(static_cast<int>(cinfo->output_scanline));
        if (!cmyk) {
            JSAMPROW row = target;
            jpeg_read_scanlines(cinfo, &row, 1);
            continue;
        }
        jpeg_read_scanlines(cinfo, cmykRow, 1);
        // Adobe writes CMYK JPEGs inverted: each stored value is 255 minus the ink.
        const uint8_t* s = cmykRow[0];
        for (int x = 0; x < out->width; ++x, s += 4, target += 3) {
            target[0] = static_cast<uint8_t>(s[0] * s[3] / 255);
            target[1] = static_cast<uint8_t>(s[1] * s[3] / 255);
            target[2] = static_cast<uint8_t>(s[2] * s[3] / 255);
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

}  // namespace

bool encodeJpegRows(int width, int height, const RowSource& rows, const ByteSink& sink,
                    std::string& error, int quality) {
    if (width <= 0 || height <= 0) {
        error = "no picture to encode";
        return false;
    }
    std::vector<uint8_t> buffer;
    if (!grow(&buffer, kOutputChunk)) {
        error = "out of memory";
        return false;
    }
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    setUpErrors(err);
    cinfo.err = &err.pub;
    SinkDestination dest{};
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = emptyOutputBuffer;
    dest.pub.term_destination = termDestination;
    dest.sink = &sink;
    dest.buffer = buffer.data();
    const bool ok = runEncode(&cinfo, &err, &dest, width, height, &rows, quality);
    jpeg_destroy_compress(&cinfo);
    if (!ok) {
        error = err.message;
    }
    return ok;
}

bool encodeJpeg(const RgbImage& image, std::vector<uint8_t>& out, std::string& error, int quality) {
    out.clear();
    if (image.empty() || image.rgb.size() != size_t(image.width) * size_t(image.height) * 3) {
        error = "no picture to encode";
        return false;
    }
    const bool ok = encodeJpegRows(
        image.width, image.height, [&image](int y) { return image.row(y); }, vectorSink(out), error,
        quality);
    if (!ok) {
        out.clear();
    }
    return ok;
}

ByteSink vectorSink(std::vector<uint8_t>& out) {
    return [&out](const uint8_t* bytes, size_t size) {
        try {
            if (out.empty()) {
                out.reserve(size_t(1) << 20);
            }
            out.insert(out.end(), bytes, bytes + size);
            return true;
        } catch (const std::bad_alloc&) {
            out.clear();
            return false;
        }
    };
}

bool decodeJpeg(std::span<const uint8_t> bytes, RgbImage& out, std::string& error) {
    out = RgbImage();
    if (bytes.empty()) {
        error = "empty JPEG data";
        return false;
    }
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    setUpErrors(err);
    cinfo.err = &err.pub;
    bool tooLarge = false;
    const bool ok = runDecode(&cinfo, &err, bytes.data(), bytes.size(), &out, &tooLarge);
    if (!ok) {
        if (tooLarge) {
            error = "picture of " + std::to_string(cinfo.image_width) + " x " +
                    std::to_string(cinfo.image_height) + " pixels is too large";
        } else {
            error = err.message;
        }
        out = RgbImage();
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

}  // namespace kest::scan
