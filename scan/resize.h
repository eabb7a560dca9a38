// The picture window's shrink: the target size rule (the longer side becomes w, the other side
// follows by MulDiv, which rounds to the nearest integer) and an area-averaging (box filter)
// resampling of the whole picture onto the whole target. No Qt here.
// Invariant: every target pixel is the area-weighted mean of the source pixels it covers; the
// weights of one target pixel add up exactly, so a flat picture stays flat.
#pragma once

#include "rgb_image.h"

namespace kest::scan {

// a * b / c in 64 bits, rounded to the nearest integer (halves away from zero); -1 when c is 0
// or the result does not fit in 32 bits.
int mulDiv(int a, int b, int c);

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size a `width` x `height` picture is shrunk to for size w: landscape pictures become w
// wide, portrait and square ones w high. w <= 0 keeps the size. Neither side drops below 1.
PictureSize shrinkSize(int w, int width, int height);

// `source` resampled to `width` x `height` by area averaging (enlarging works too). An empty
// source or target gives an empty image.
RgbImage resizeArea(const RgbImage& source, int width, int height);

}  // namespace kest::scan
