// The client's JPEG codec over libjpeg-turbo: pictures are written as baseline JPEG (quality 90,
// colour, not progressive) and the JPEG bytes the server returns or a file holds are read back
// into an RgbImage. No Qt here.
// Invariant: a failed call leaves its output empty and says why in `error`; corrupt, truncated or
// oversized input (more than kMaxPicturePixels) never crashes and never allocates the pixels.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rgb_image.h"

namespace kest::scan {

inline constexpr int kJpegQuality = 90;

// Encodes `image` as baseline JPEG at `quality` (1..100). False (and `out` empty) on failure.
bool encodeJpeg(const RgbImage& image, std::vector<uint8_t>& out, std::string& error,
                int quality = kJpegQuality);

// Decodes JPEG bytes (grey, colour or CMYK) into RGB. False (and `out` empty) when the bytes are
// not a JPEG picture, end early, or describe more than kMaxPicturePixels pixels.
bool decodeJpeg(std::span<const uint8_t> bytes, RgbImage& out, std::string& error);

}  // namespace kest::scan
