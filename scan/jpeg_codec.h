// The client's JPEG codec over libjpeg-turbo: pictures are written as baseline JPEG (quality 90,
// colour, not progressive) and the JPEG bytes the server returns or a file holds are read back
// into an RgbImage. No Qt here.
// Invariant: a failed call leaves its output empty and says why in `error`; corrupt, truncated or
// oversized input (more than kMaxPicturePixels) never crashes and never allocates the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "rgb_image.h"

namespace kest::scan {

inline constexpr int kJpegQuality = 90;

// Encodes `image` as baseline JPEG at `quality` (1..100). False (and `out` empty) on failure.
bool encodeJpeg(const RgbImage& image, std::vector<uint8_t>& out, std::string& error,
                int quality = kJpegQuality);

// Row y of a picture (width * 3 bytes, R G B), asked for top to bottom, each once; the pointer
// must stay valid until the next call. Null when the row cannot be had (a read failed), which
// fails the encoding.
using RowSource = std::function<const uint8_t*(int y)>;
// Takes the next `size` bytes of the JPEG file; false fails the encoding.
using ByteSink = std::function<bool(const uint8_t* bytes, size_t size)>;

// Encodes a picture row by row as it comes, writing the JPEG in chunks of 64 KiB as they are
// ready, so neither the whole picture nor the whole file need be in memory (a picture read from
// a file, one held in another layout). False when the size is not allowed, a row could not be
// had or the sink refused; what the sink took before is then a partial file.
bool encodeJpegRows(int width, int height, const RowSource& rows, const ByteSink& sink,
                    std::string& error, int quality = kJpegQuality);
// A sink appending to `out`.
ByteSink vectorSink(std::vector<uint8_t>& out);

// Decodes JPEG bytes (grey, colour or CMYK) into RGB. False (and `out` empty) when the bytes are
// not a JPEG picture, end early, or describe more than kMaxPicturePixels pixels.
bool decodeJpeg(std::span<const uint8_t> bytes, RgbImage& out, std::string& error);

}  // namespace kest::scan
