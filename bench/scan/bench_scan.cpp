// Times the client's JPEG encode (quality 90, baseline), decode and shrink to 1024 on a
// synthetic 3000 x 2000 colour scan, and the same encode and decode by cjpeg and djpeg. Every
// step runs as a child process reading and writing files, ours as `bench_scan encode|decode|
// shrink`, so wall time and peak memory (ru_maxrss) are measured the same way for both sides.
// The steps take turns run after run; prints the median of each and the encode against cjpeg.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scan/jpeg_codec.h"
#include "scan/resize.h"

using kest::scan::RgbImage;

namespace {

// The decode and shrink children read and write whole files with one call each; the encode
// child streams rows through stdio as cjpeg does.
bool readPpm(const std::string& path, RgbImage& img) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        return false;
    }
    int w = 0, h = 0, max = 0;
    const bool header = std::fscanf(in, "P6 %d %d %d", &w, &h, &max) == 3 && std::fgetc(in) != EOF;
    bool ok = header && w > 0 && h > 0 && max == 255;
    if (ok) {
        img = RgbImage(w, h);
        ok = std::fread(img.rgb.data(), 1, img.rgb.size(), in) == img.rgb.size();
    }
    std::fclose(in);
    return ok;
}

bool writeFile(const std::string& path, const std::string& header, const uint8_t* data,
               size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        return false;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
              std::fwrite(data, 1, size, out) == size;
    ok = std::fclose(out) == 0 && ok;
    return ok;
}

bool writePpm(const std::string& path, const RgbImage& img) {
    return writeFile(
        path, "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n",
        img.rgb.data(), img.rgb.size());
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        return bytes;
    }
    if (std::fseek(in, 0, SEEK_END) == 0) {
        const long size = std::ftell(in);
        std::rewind(in);
        if (size > 0) {
            bytes.resize(size_t(size));
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
        }
    }
    std::fclose(in);
    return bytes;
}

// A page-like picture: a soft colour gradient with dark "text" strokes and sensor noise.
RgbImage syntheticScan(int w, int h) {
    RgbImage img(w, h);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = img.row(y);
        for (int x = 0; x < w; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            const bool stroke = (y / 24) % 3 == 1 && (x / 7 + y / 5) % 5 < 2 && x % 600 < 520;
            const int base = stroke ? 40 : 235;
            p[0] = uint8_t(std::clamp(base + noise + x * 10 / w, 0, 255));
            p[1] = uint8_t(std::clamp(base + noise - y * 8 / h, 0, 255));
            p[2] = uint8_t(std::clamp(base + noise - 12, 0, 255));
        }
    }
    return img;
}

int child(int argc, char** argv) {
    const std::string mode = argv[1];
    std::string error;
    if (mode == "encode" && argc == 4) {
        // As cjpeg does: the rows read from the file as the encoder asks for them, a few at a
        // time, and the JPEG written out as it is made.
        std::FILE* in = std::fopen(argv[2], "rb");
        std::FILE* out = in ? std::fopen(argv[3], "wb") : nullptr;
        int w = 0, h = 0, max = 0;
        bool ok = out != nullptr && std::fscanf(in, "P6 %d %d %d", &w, &h, &max) == 3 &&
                  std::fgetc(in) != EOF && w > 0 && h > 0 && max == 255;
        if (ok) {
            constexpr int kBatch = 16;
            const size_t rowBytes = size_t(w) * 3;
            std::vector<uint8_t> batch(rowBytes * kBatch);
            int first = -kBatch;  // the row held at the start of `batch`
            ok = kest::scan::encodeJpegRows(
                w, h,
                [&](int y) -> const uint8_t* {
                    if (y >= first + kBatch) {
                        first = y;
                        const size_t n = size_t(std::min(kBatch, h - y));
                        if (std::fread(batch.data(), rowBytes, n, in) != n) {
                            return nullptr;
                        }
                    }
                    return batch.data() + size_t(y - first) * rowBytes;
                },
                [out](const uint8_t* bytes, size_t size) {
                    return std::fwrite(bytes, 1, size, out) == size;
                },
                error);
        }
        if (in) {
            std::fclose(in);
        }
        if (out) {
            ok = std::fclose(out) == 0 && ok;
        }
        return ok ? 0 : 1;
    }
    if (mode == "encode-whole" && argc == 4) {
        // The picture read into memory first, then encoded (the encode child before it streamed).
        RgbImage img;
        std::vector<uint8_t> jpeg;
        if (!readPpm(argv[2], img) || !kest::scan::encodeJpeg(img, jpeg, error)) {
            return 1;
        }
        return writeFile(argv[3], "", jpeg.data(), jpeg.size()) ? 0 : 1;
    }
    if (mode == "decode" && argc == 4) {
        RgbImage img;
        return kest::scan::decodeJpeg(readFile(argv[2]), img, error) && writePpm(argv[3], img) ? 0
                                                                                               : 1;
    }
    if (mode == "shrink" && argc == 5) {
        RgbImage img;
        if (!readPpm(argv[2], img)) {
            return 1;
        }
        const auto size = kest::scan::shrinkSize(std::atoi(argv[3]), img.width, img.height);
        return writePpm(argv[4], kest::scan::resizeArea(img, size.width, size.height)) ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: bench_scan [runs] | encode in.ppm out.jpg | decode in.jpg "
                 "out.ppm | shrink in.ppm w out.ppm\n");
    return 2;
}

struct Measure {
    double ms = 0;
    long maxRssKb = 0;
    bool ok = false;
};

Measure run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m.maxRssKb = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3) {
        return child(argc, argv);
    }
    const int runs = argc == 2 ? std::max(1, std::atoi(argv[1])) : 5;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 1;
    }
    self[n] = '\0';
    char pattern[] = "/tmp/bench-scan-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string ppm = dir + "/scan.ppm";
    writePpm(ppm, syntheticScan(3000, 2000));
    const std::string me = self;

    const struct {
        const char* what;
        std::vector<std::string> args;
    } steps[] = {
        {"encode q90 (ours)", {me, "encode", ppm, dir + "/ours.jpg"}},
        {"encode q90 (ours, whole)", {me, "encode-whole", ppm, dir + "/whole.jpg"}},
        {"encode q90 (cjpeg)", {"cjpeg", "-quality", "90", "-outfile", dir + "/cjpeg.jpg", ppm}},
        {"decode (ours)", {me, "decode", dir + "/cjpeg.jpg", dir + "/ours.ppm"}},
        {"decode (djpeg)", {"djpeg", "-outfile", dir + "/djpeg.ppm", dir + "/cjpeg.jpg"}},
        {"shrink to 1024 (ours)", {me, "shrink", ppm, "1024", dir + "/small.ppm"}},
    };
    std::printf("3000 x 2000 RGB scan, median of %d runs, each a child process with file I/O\n",
                runs);
    std::printf("%-28s %10s %14s\n", "step", "ms", "peak RSS KiB");
    // The steps take turns, run after run, so a change of the machine's load falls on all.
    const size_t stepCount = std::size(steps);
    std::vector<std::vector<Measure>> all(stepCount);
    for (int i = 0; i < runs; ++i) {
        for (size_t k = 0; k < stepCount; ++k) {
            all[k].push_back(run(steps[k].args));
        }
    }
    int failed = 0;
    std::vector<double> medians(stepCount, 0);
    for (size_t k = 0; k < stepCount; ++k) {
        std::vector<Measure>& ms = all[k];
        if (std::any_of(ms.begin(), ms.end(), [](const Measure& m) { return !m.ok; })) {
            std::printf("%-28s %10s\n", steps[k].what, "FAILED");
            ++failed;
            continue;
        }
        std::sort(ms.begin(), ms.end(),
                  [](const Measure& a, const Measure& b) { return a.ms < b.ms; });
        const Measure& m = ms[ms.size() / 2];
        medians[k] = m.ms;
        std::printf("%-28s %10.1f %14ld\n", steps[k].what, m.ms, m.maxRssKb);
    }
    if (medians[0] > 0 && medians[1] > 0 && medians[2] > 0) {
        std::printf("encode against cjpeg: streamed %.2fx, whole picture first %.2fx\n",
                    medians[0] / medians[2], medians[1] / medians[2]);
    }
    // The codec and the shrink alone, in this process, on pictures already in memory (the
    // client holds the picture as a bitmap; the upload encodes it from there).
    {
        RgbImage img;
        readPpm(ppm, img);
        std::vector<uint8_t> jpeg;
        std::string error;
        const auto time = [runs](auto&& f) {
            std::vector<double> ms;
            for (int i = 0; i < runs; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                f();
                ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count());
            }
            std::sort(ms.begin(), ms.end());
            return ms[ms.size() / 2];
        };
        const double enc = time([&] { kest::scan::encodeJpeg(img, jpeg, error); });
        RgbImage back;
        const double dec = time([&] { kest::scan::decodeJpeg(jpeg, back, error); });
        const double shr = time([&] { kest::scan::resizeArea(img, 1024, 683); });
        std::printf("in memory: encode %.1f ms, decode %.1f ms, shrink %.1f ms\n", enc, dec, shr);
    }
    const auto ours = std::filesystem::file_size(dir + "/ours.jpg");
    const auto theirs = std::filesystem::file_size(dir + "/cjpeg.jpg");
    std::printf("JPEG bytes: ours %ju, cjpeg %ju\n", uintmax_t(ours), uintmax_t(theirs));
    std::filesystem::remove_all(dir);
    return failed ? 1 : 0;
}
