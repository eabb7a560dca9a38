// The picture window's Qt-free parts: the shrink size rule and the area-averaging resize, and
// the JPEG codec (round trip, baseline output, bad input).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "scan/jpeg_codec.h"
#include "scan/resize.h"

using namespace kest::scan;

namespace {

RgbImage gradient(int w, int h) {
    RgbImage img(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = img.row(y);
        for (int x = 0; x < w; ++x, p += 3) {
            p[0] = uint8_t(x * 255 / std::max(1, w - 1));
            p[1] = uint8_t(y * 255 / std::max(1, h - 1));
            p[2] = uint8_t((x + y) * 255 / std::max(1, w + h - 2));
        }
    }
    return img;
}

double meanError(const RgbImage& a, const RgbImage& b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    }
    return sum / double(a.rgb.size());
}

std::vector<uint8_t> encoded(const RgbImage& img) {
    std::vector<uint8_t> jpeg;
    std::string error;
    EXPECT_TRUE(encodeJpeg(img, jpeg, error)) << error;
    return jpeg;
}

// ---------------------------------------------------------------- shrink size

struct ShrinkCase {
    int w, width, height;
    PictureSize expected;
};

class ShrinkSize : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkSize, LongerSideBecomesW) {
    const ShrinkCase& c = GetParam();
    EXPECT_EQ(shrinkSize(c.w, c.width, c.height), c.expected)
        << c.w << " for " << c.width << " x " << c.height;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShrinkSize,
    ::testing::Values(ShrinkCase{800, 2000, 1000, {800, 400}},
                      ShrinkCase{800, 1000, 2000, {400, 800}},
                      ShrinkCase{800, 1000, 1000, {800, 800}},
                      ShrinkCase{0, 2000, 1000, {2000, 1000}},    // 0 keeps the size
                      ShrinkCase{1024, 3000, 2000, {1024, 683}},  // 682.67 rounds up
                      ShrinkCase{1200, 600, 300, {1200, 600}},    // larger w enlarges
                      ShrinkCase{100, 3, 1000, {1, 100}}));       // never below 1 pixel

TEST(MulDiv, RoundsToNearestAndRefusesZeroDivisor) {
    EXPECT_EQ(mulDiv(3, 1, 2), 2);
    EXPECT_EQ(mulDiv(5, 1, 4), 1);
    EXPECT_EQ(mulDiv(-3, 1, 2), -2);
    EXPECT_EQ(mulDiv(800, 1000, 2000), 400);
    EXPECT_EQ(mulDiv(1, 1, 0), -1);
    EXPECT_EQ(mulDiv(1 << 30, 8, 1), -1);  // does not fit in 32 bits
}

// ---------------------------------------------------------------- resize

TEST(ResizeArea, AveragesTheAreaEachTargetPixelCovers) {
    RgbImage src(4, 2);
    // Row 0: black, white, black, white; row 1: all 100.
    for (int x = 0; x < 4; ++x) {
        std::fill_n(src.row(0) + x * 3, 3, uint8_t(x % 2 ? 255 : 0));
        std::fill_n(src.row(1) + x * 3, 3, uint8_t(100));
    }
    const RgbImage half = resizeArea(src, 2, 1);
    ASSERT_EQ(half.width, 2);
    ASSERT_EQ(half.height, 1);
    // Each target pixel: (0 + 255 + 100 + 100) / 4 = 113.75.
    for (uint8_t v : half.rgb) {
        EXPECT_EQ(v, 114);
    }
    // A third of the width: target pixel 0 covers source 0 and a third of source 1.
    const RgbImage thirds = resizeArea(src, 3, 2);
    EXPECT_EQ(thirds.row(0)[0], 64);   // (0 * 1 + 255 * 1/3) / (4/3) = 63.75
    EXPECT_EQ(thirds.row(0)[3], 128);  // (255 * 2/3 + 0 * 2/3) / (4/3)
    EXPECT_EQ(thirds.row(1)[3], 100);
}

TEST(ResizeArea, FlatStaysFlatAndEnlargingRepeatsPixels) {
    RgbImage flat(37, 23);
    std::fill(flat.rgb.begin(), flat.rgb.end(), uint8_t(77));
    const RgbImage small = resizeArea(flat, 11, 7);
    for (uint8_t v : small.rgb) {
        ASSERT_EQ(v, 77);
    }
    RgbImage two(2, 1);
    two.rgb = {10, 20, 30, 200, 210, 220};
    const RgbImage four = resizeArea(two, 4, 2);
    EXPECT_EQ(four.rgb,
              kest::scan::PixelBuffer({10, 20, 30, 10, 20, 30, 200, 210, 220, 200, 210, 220,
                                       10, 20, 30, 10, 20, 30, 200, 210, 220, 200, 210, 220}));
    EXPECT_TRUE(resizeArea(flat, 0, 5).empty());
}

// Pixels of a large picture live in a mapping of their own, small ones on the heap; growing
// from one to the other, copying and freeing keep the contents, and new pixels are zero.
TEST(PixelBuffer, KeepsItsContentsAcrossTheHeapAndTheMapping) {
    kest::scan::PixelBuffer small(1000, uint8_t(5));
    small.resize(size_t(3000) * 2000 * 3);  // 18 MB: mapped
    EXPECT_EQ(small[999], 5);
    EXPECT_EQ(small[1000], 0);
    EXPECT_EQ(small.back(), 0);
    small.back() = 9;
    const kest::scan::PixelBuffer copy = small;
    EXPECT_EQ(copy.back(), 9);
    EXPECT_EQ(copy[0], 5);
    small.resize(10);
    small.shrink_to_fit();  // back to the heap
    EXPECT_EQ(small, kest::scan::PixelBuffer(10, uint8_t(5)));
    RgbImage big(4000, 3000);
    EXPECT_EQ(*std::max_element(big.rgb.begin(), big.rgb.end()), 0);
}

// ---------------------------------------------------------------- JPEG

TEST(Jpeg, RoundTripStaysCloseToTheSourceAndIsBaseline) {
    const RgbImage src = gradient(160, 120);
    const std::vector<uint8_t> jpeg = encoded(src);
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // A baseline frame (SOF0) and no progressive one (SOF2).
    bool sof0 = false, sof2 = false;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
        sof0 |= jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0;
        sof2 |= jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2;
    }
    EXPECT_TRUE(sof0);
    EXPECT_FALSE(sof2);

    RgbImage back;
    std::string error;
    ASSERT_TRUE(decodeJpeg(jpeg, back, error)) << error;
    ASSERT_EQ(back.width, 160);
    ASSERT_EQ(back.height, 120);
    EXPECT_LT(meanError(src, back), 2.0);
    // Quality 90 is finer than 50: the lower quality writes fewer bytes.
    std::vector<uint8_t> coarse;
    ASSERT_TRUE(encodeJpeg(src, coarse, error, 50));
    EXPECT_LT(coarse.size(), jpeg.size());
}

TEST(Jpeg, BadInputIsRefusedWithAReason) {
    const std::vector<uint8_t> good = encoded(gradient(64, 64));
    std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
    std::vector<uint8_t> garbage(500, 0x42);
    // The frame header claims 20000 x 20000 pixels.
    std::vector<uint8_t> huge = good;
    for (size_t i = 2; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 20000 >> 8;
            huge[i + 6] = 20000 & 0xFF;
            huge[i + 7] = 20000 >> 8;
            huge[i + 8] = 20000 & 0xFF;
            break;
        }
    }
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {{"empty", {}}, {"garbage", garbage}, {"truncated", truncated}, {"huge", huge}};
    for (const auto& c : cases) {
        RgbImage out(3, 3);
        std::string error;
        EXPECT_FALSE(decodeJpeg(c.bytes, out, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
    std::vector<uint8_t> jpeg{1};
    std::string error;
    EXPECT_FALSE(encodeJpeg(RgbImage(), jpeg, error));
    EXPECT_TRUE(jpeg.empty());
}

// A picture whose JPEG takes several of the encoder's 64 KiB chunks: noise compresses badly.
RgbImage noisy(int w, int h) {
    RgbImage img = gradient(w, h);
    uint32_t seed = 1;
    for (uint8_t& v : img.rgb) {
        seed = seed * 1664525u + 1013904223u;
        v = uint8_t(v / 2 + (seed >> 25));
    }
    return img;
}

TEST(Jpeg, RowsStreamedInGiveTheFileOfTheWholePicture) {
    const RgbImage src = noisy(640, 480);
    const std::vector<uint8_t> whole = encoded(src);
    std::vector<int> asked;
    std::vector<uint8_t> streamed;
    int chunks = 0;
    std::string error;
    ASSERT_TRUE(encodeJpegRows(
        src.width, src.height,
        [&](int y) {
            asked.push_back(y);
            return src.row(y);
        },
        [&](const uint8_t* bytes, size_t size) {
            ++chunks;
            streamed.insert(streamed.end(), bytes, bytes + size);
            return true;
        },
        error))
        << error;
    EXPECT_EQ(streamed, whole);
    EXPECT_GT(chunks, 1);
    ASSERT_EQ(asked.size(), size_t(src.height));  // each row once, top to bottom
    for (int y = 0; y < src.height; ++y) {
        EXPECT_EQ(asked[size_t(y)], y);
    }
}

TEST(Jpeg, AStreamedEncodeStopsWhenARowOrTheSinkFails) {
    const RgbImage src = noisy(640, 480);
    const struct {
        const char* what;
        int missingRow;   // the row source has no row from here on
        int sinkRefuses;  // the sink refuses its n-th chunk (from 1)
    } cases[] = {{"first row missing", 0, 0},
                 {"row 300 missing", 300, 0},
                 {"sink refuses the first chunk", -1, 1},
                 {"sink refuses the second chunk", -1, 2}};
    for (const auto& c : cases) {
        int chunks = 0;
        int rowsAfterFailure = 0;
        std::string error;
        const bool ok = encodeJpegRows(
            src.width, src.height,
            [&](int y) -> const uint8_t* {
                if (c.missingRow >= 0 && y > c.missingRow) {
                    ++rowsAfterFailure;
                }
                return c.missingRow >= 0 && y >= c.missingRow ? nullptr : src.row(y);
            },
            [&](const uint8_t*, size_t) {
                ++chunks;
                return chunks != c.sinkRefuses;
            },
            error);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(rowsAfterFailure, 0) << c.what;
        if (c.sinkRefuses > 0) {
            EXPECT_EQ(chunks, c.sinkRefuses) << c.what;  // nothing offered after the refusal
        }
    }
    std::string error;
    EXPECT_FALSE(encodeJpegRows(
        0, 10, [&](int y) { return src.row(y); }, [](const uint8_t*, size_t) { return true; },
        error));
}

}  // namespace
