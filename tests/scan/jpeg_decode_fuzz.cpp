// Fuzzes the JPEG decoder with arbitrary bytes, as a broken or hostile server reply would bring
// them: it must refuse or decode, never crash, read out of bounds or allocate beyond the picture
// limit; a decoded picture must be as large as it says.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "scan/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kest::scan::RgbImage image;
    std::string error;
    if (kest::scan::decodeJpeg(std::span(data, size), image, error)) {
        if (image.rgb.size() != size_t(image.width) * size_t(image.height) * 3) {
            __builtin_trap();
        }
    }
    return 0;
}
