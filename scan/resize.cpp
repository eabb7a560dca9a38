// Area-averaging resampling in two separable passes (across, then down), with 16-bit fixed-point
// weights computed once per axis.
#include "resize.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace kest::scan {

int mulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    const int64_t product = int64_t(a) * int64_t(b);
    const bool negative = (product < 0) != (c < 0);
    const uint64_t p = uint64_t(std::llabs(product));
    const uint64_t d = uint64_t(std::llabs(int64_t(c)));
    const uint64_t q = (p * 2 + d) / (d * 2);  // p < 2^62, so p * 2 does not overflow
    if (q > uint64_t(std::numeric_limits<int>::max())) {
        return -1;
    }
    return negative ? -int(q) : int(q);
}

PictureSize shrinkSize(int w, int width, int height) {
    if (w <= 0 || width <= 0 || height <= 0) {
        return {width, height};
    }
    PictureSize size;
    if (height < width) {
        size = {w, mulDiv(w, height, width)};
    } else {
        size = {mulDiv(w, width, height), w};
    }
    size.width = std::max(size.width, 1);
    size.height = std::max(size.height, 1);
    return size;
}

namespace {

constexpr int kWeightBits = 16;
constexpr uint32_t kWeightOne = 1u << kWeightBits;

// For each target position along one axis: the first source position it covers and the weights
// of the source positions from there on.
struct AxisWeights {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset;  // into weights
    std::vector<uint32_t> weights;
};

// Target position i covers source positions [i * S / D, (i + 1) * S / D); measured in units of
// 1 / D of a source position, that is [i * S, (i + 1) * S) against source j's [j * D, (j + 1) * D).
AxisWeights axisWeights(int sourceLength, int targetLength) {
    AxisWeights a;
    a.first.resize(size_t(targetLength));
    a.count.resize(size_t(targetLength));
    a.offset.resize(size_t(targetLength));
    const int64_t S = sourceLength;
    const int64_t D = targetLength;
    for (int i = 0; i < targetLength; ++i) {
        const int64_t start = i * S;
        const int64_t end = (i + 1) * S;
        const int j0 = int(start / D);
        const int j1 = int((end - 1) / D);
        a.first[size_t(i)] = j0;
        a.count[size_t(i)] = j1 - j0 + 1;
        a.offset[size_t(i)] = int(a.weights.size());
        uint32_t sum = 0;
        size_t largest = a.weights.size();
        for (int j = j0; j <= j1; ++j) {
            const int64_t overlap = std::min(end, (j + 1) * D) - std::max(start, j * D);
            const auto w = uint32_t((overlap * kWeightOne + S / 2) / S);
            if (a.weights.size() == largest || w > a.weights[largest]) {
                largest = a.weights.size();
            }
            a.weights.push_back(w);
            sum += w;
        }
        // Rounding leftovers go to the largest weight, so the weights add up to exactly one.
        a.weights[largest] += kWeightOne - sum;
    }
    return a;
}

inline uint8_t toByte(uint32_t acc) {
    return uint8_t((acc + (kWeightOne / 2)) >> kWeightBits);
}

}  // namespace

RgbImage resizeArea(const RgbImage& source, int width, int height) {
    if (source.empty() || width <= 0 || height <= 0) {
        return RgbImage();
    }
    if (width == source.width && height == source.height) {
        return source;
    }
    const AxisWeights across = axisWeights(source.width, width);
    const AxisWeights down = axisWeights(source.height, height);

    // Across: every source row to `width` pixels.
    RgbImage middle(width, source.height);
    for (int y = 0; y < source.height; ++y) {
        const uint8_t* in = source.row(y);
        uint8_t* out = middle.row(y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = in + size_t(across.first[size_t(x)]) * 3;
            const uint32_t* w = &across.weights[size_t(across.offset[size_t(x)])];
            uint32_t r = 0, g = 0, b = 0;
            for (int k = 0; k < across.count[size_t(x)]; ++k, s += 3) {
                r += w[k] * s[0];
                g += w[k] * s[1];
                b += w[k] * s[2];
            }
            out[0] = toByte(r);
            out[1] = toByte(g);
            out[2] = toByte(b);
            out += 3;
        }
    }

    // Down: each target row from the rows it covers, a whole row at a time.
    RgbImage target(width, height);
    const size_t rowBytes = size_t(width) * 3;
    std::vector<uint32_t> acc(rowBytes);
    for (int y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0u);
        const uint32_t* w = &down.weights[size_t(down.offset[size_t(y)])];
        for (int k = 0; k < down.count[size_t(y)]; ++k) {
            const uint8_t* in = middle.row(down.first[size_t(y)] + k);
            const uint32_t weight = w[k];
            for (size_t i = 0; i < rowBytes; ++i) {
                acc[i] += weight * in[i];
            }
        }
        uint8_t* out = target.row(y);
        for (size_t i = 0; i < rowBytes; ++i) {
            out[i] = toByte(acc[i]);
        }
    }
    return target;
}

}  // namespace kest::scan
