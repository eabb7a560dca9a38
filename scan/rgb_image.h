// RgbImage: the picture as the scanning layer, the JPEG codec and the resize pass it around,
// without any Qt type, so each can be used (and tested, and timed) without a display.
// Invariant: rgb.size() == width * height * 3 (rows top to bottom, R G B per pixel, no padding);
// an empty image has width == height == 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kest::scan {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), rgb(size_t(w) * size_t(h) * 3) {}
    bool empty() const { return width <= 0 || height <= 0; }
    uint8_t* row(int y) { return rgb.data() + size_t(y) * size_t(width) * 3; }
    const uint8_t* row(int y) const { return rgb.data() + size_t(y) * size_t(width) * 3; }
};

// The largest picture the client takes in, from a file, a scanner or the server: 64 million
// pixels (a full A4 page scanned at 600 dpi is about 35 million). Anything larger is refused
// before its pixels are allocated.
inline constexpr long long kMaxPicturePixels = 64LL * 1000 * 1000;

inline bool pictureSizeAllowed(long long width, long long height) {
    return width > 0 && height > 0 && width * height <= kMaxPicturePixels;
}

}  // namespace kest::scan
