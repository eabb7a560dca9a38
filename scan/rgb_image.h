// RgbImage: the picture as the scanning layer, the JPEG codec and the resize pass it around,
// without any Qt type, so each can be used (and tested, and timed) without a display.
// Invariant: rgb.size() == width * height * 3 (rows top to bottom, R G B per pixel, no padding);
// an empty image has width == height == 0.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace kest::scan {

// The allocator of picture pixels. A scan of a page holds tens of megabytes, and touching them
// page by page costs one fault per 4 KiB, which on a virtual machine took longer than encoding
// the picture. A buffer of 4 MiB or more is therefore mapped on its own and marked for huge
// pages (transparent huge pages in "madvise" mode, Debian's default), so the kernel fills it in
// 2 MiB steps; smaller buffers come from the heap as usual.
template <class T>
struct PixelAllocator {
    using value_type = T;
    static constexpr size_t kMappedBytes = size_t(4) << 20;

    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) {}

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kMappedBytes) {
            return static_cast<T*>(::operator new(bytes));
        }
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without huge pages it still works
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kMappedBytes) {
            ::operator delete(p);
        } else {
            munmap(p, bytes);
        }
    }
    template <class U>
    bool operator==(const PixelAllocator<U>&) const {
        return true;
    }
};

using PixelBuffer = std::vector<uint8_t, PixelAllocator<uint8_t>>;

struct RgbImage {
    int width = 0;
    int height = 0;
    PixelBuffer rgb;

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
