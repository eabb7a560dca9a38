// The business-card recogniser proper: Tesseract, with the picture prepared by OpenCV and
// Leptonica. Built as the module kest_card_ocr, which card::Recogniser (card_ocr.cpp) loads at its
// first use, so a client that never reads a card never maps these libraries. See card_ocr.h.
#include "card_ocr_engine.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace card {

namespace {

bool hasCjk(std::string_view utf8) {
    // Every CJK ideograph of the basic block is three UTF-8 bytes starting E4..E9.
    for (unsigned char c : utf8) {
        if (c >= 0xE4 && c <= 0xE9) {
            return true;
        }
    }
    return false;
}

// Characters of a UTF-8 text that are not blanks.
size_t visibleCharacters(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80 && c != ' ') {
            ++n;
        }
    }
    return n;
}

// How many CJK ideographs a UTF-8 text holds.
size_t cjkCharacters(const std::string& utf8) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xE4 && c <= 0xE9) {
            ++n;
            i += 2;
        }
    }
    return n;
}

// The words of a line: its runs between blanks.
std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        end = end == std::string_view::npos ? text.size() : end;
        if (end > start) {
            words.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

bool isLatinLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether a line holds a word of one to three Latin letters only ("RE 專案經理": Chinese in
// large type read as letters).
bool shortLatinWord(const std::string& text) {
    const std::vector<std::string_view> words = wordsOf(text);
    return std::any_of(words.begin(), words.end(), [](std::string_view w) {
        return w.size() <= 3 && std::all_of(w.begin(), w.end(), isLatinLetter);
    });
}

// Tesseract's thresholding_method for Sauvola's neighbourhood threshold.
constexpr const char* kNeighbourhoodThreshold = "2";

std::unique_ptr<tesseract::TessBaseAPI> startTesseract(const char* languages, int mode) {
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // The default data folder of the installed Tesseract; the LSTM engine only.
    if (api->Init(nullptr, languages, tesseract::OEM_LSTM_ONLY) != 0) {
        api->End();
        return nullptr;
    }
    // Chinese has no blanks between words: keep the ones the card has, add none.
    api->SetVariable("preserve_interword_spaces", "1");
    // Each region binarised by its own neighbourhood (Leptonica's Sauvola), not one threshold
    // for the whole card.
    api->SetVariable("thresholding_method", kNeighbourhoodThreshold);
    // Its diagnostics would go to the program's standard output.
    api->SetVariable("debug_file", "/dev/null");
    api->SetPageSegMode(static_cast<tesseract::PageSegMode>(mode));
    return api;
}

void endTesseract(tesseract::TessBaseAPI* api) {
    if (api != nullptr) {
        api->End();
        delete api;
    }
}

// Debian's Tesseract runs its networks on OpenMP threads, four or more per line whatever the
// machine has. On a busy machine those threads wait for each other spinning, and a card costs
// three to four times the processor time and more than twice the wall time it does on one thread.
// With dynamic adjustment the OpenMP runtime starts only as many threads as there are idle
// processors (by the load average), so a quiet machine still reads in parallel. The setting
// belongs to the calling thread; a Tesseract built without OpenMP has no such function, and
// nothing needs doing.
void threadsByLoad() {
    using SetDynamic = void (*)(int);
    // The module is loaded with its libraries kept to itself, so the OpenMP runtime Tesseract
    // brought is asked for by name rather than looked up in the program's global scope.
    static const auto setDynamic = [] {
        void* gomp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
        void* found = dlsym(gomp != nullptr ? gomp : RTLD_DEFAULT, "omp_set_dynamic");
        return reinterpret_cast<SetDynamic>(found);
    }();
    if (setDynamic != nullptr) {
        setDynamic(1);
    }
}

// The card's long side at 300 dpi (90 mm).
constexpr int kCardLong = 1063;

// The four corners of the card in `grey` (top left, top right, bottom right, bottom left), if a
// card stands out from its background: the largest outline of a bright region that covers a fair
// part of the picture, but not all of it, and has a card's proportions.
std::optional<std::array<cv::Point2f, 4>> findCard(const cv::Mat& grey) {
    const double shrink = 600.0 / std::max(grey.cols, grey.rows);
    cv::Mat small;
    cv::resize(grey, small, cv::Size(), std::min(1.0, shrink), std::min(1.0, shrink),
               cv::INTER_AREA);
    const double scale = static_cast<double>(grey.cols) / small.cols;
    cv::GaussianBlur(small, small, cv::Size(5, 5), 0);
    const double area = static_cast<double>(small.cols) * small.rows;

    // Two ways to see the outline: the card brighter than the desk, and the card's edges.
    std::vector<cv::Mat> masks;
    cv::Mat bright;
    cv::threshold(small, bright, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::morphologyEx(bright, bright, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15)));
    masks.push_back(bright);
    cv::Mat edges;
    cv::Canny(small, edges, 30, 90);
    cv::dilate(edges, edges, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    masks.push_back(edges);

    for (const cv::Mat& mask : masks) {
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        const std::vector<cv::Point>* largest = nullptr;
        double largestArea = 0;
        for (const auto& c : contours) {
            const double a = cv::contourArea(c);
            if (a > largestArea) {
                largestArea = a;
                largest = &c;
            }
        }
        if (largest == nullptr || largestArea < 0.15 * area || largestArea > 0.92 * area) {
            continue;
        }
        std::vector<cv::Point> hull;
        cv::convexHull(*largest, hull);
        std::vector<cv::Point> quad;
        cv::approxPolyDP(hull, quad, 0.02 * cv::arcLength(hull, true), true);
        std::array<cv::Point2f, 4> corners;
        if (quad.size() == 4) {
            for (int i = 0; i < 4; ++i) {
                corners[i] = cv::Point2f(quad[i]);
            }
        } else {
            // Rounded or cut corners: the smallest turned rectangle around the outline.
            cv::RotatedRect box = cv::minAreaRect(hull);
            cv::Point2f p[4];
            box.points(p);
            std::copy(p, p + 4, corners.begin());
        }
        // Top left has the smallest x + y, bottom right the largest; top right the smallest
        // y - x.
        std::array<cv::Point2f, 4> ordered;
        auto by = [&corners](auto key) {
            return *std::min_element(
                corners.begin(), corners.end(),
                [&key](const cv::Point2f& a, const cv::Point2f& b) { return key(a) < key(b); });
        };
        ordered[0] = by([](const cv::Point2f& p) { return p.x + p.y; });
        ordered[1] = by([](const cv::Point2f& p) { return p.y - p.x; });
        ordered[2] = by([](const cv::Point2f& p) { return -(p.x + p.y); });
        ordered[3] = by([](const cv::Point2f& p) { return p.x - p.y; });
        const double w = cv::norm(ordered[1] - ordered[0]);
        const double h = cv::norm(ordered[3] - ordered[0]);
        const double ratio = std::max(w, h) / std::max(1.0, std::min(w, h));
        if (ratio < 1.3 || ratio > 2.1) {
            continue;  // not a card's shape
        }
        for (cv::Point2f& p : ordered) {
            p *= static_cast<float>(scale);
        }
        return ordered;
    }
    return std::nullopt;
}

// The card cut out of the picture, straightened and brought to 300 dpi; the whole picture,
// scaled to 300 dpi, when no card stands out. `found` tells which.
cv::Mat straightened(const cv::Mat& grey, int dpi, bool& found) {
    found = false;
    if (auto corners = findCard(grey)) {
        found = true;
        const auto& c = *corners;
        const double w = std::max(cv::norm(c[1] - c[0]), cv::norm(c[2] - c[3]));
        const double h = std::max(cv::norm(c[3] - c[0]), cv::norm(c[2] - c[1]));
        const double scale = kCardLong / std::max(w, h);
        const int outW = static_cast<int>(std::lround(w * scale));
        const int outH = static_cast<int>(std::lround(h * scale));
        // A little inside the outline, so that no edge of the desk is left.
        const float inset = static_cast<float>(kCardLong) * 0.01f;
        const std::array<cv::Point2f, 4> target = {
            cv::Point2f(-inset, -inset), cv::Point2f(static_cast<float>(outW) + inset, -inset),
            cv::Point2f(static_cast<float>(outW) + inset, static_cast<float>(outH) + inset),
            cv::Point2f(-inset, static_cast<float>(outH) + inset)};
        const cv::Mat warp = cv::getPerspectiveTransform(c.data(), target.data());
        cv::Mat card;
        cv::warpPerspective(grey, card, warp, cv::Size(outW, outH), cv::INTER_CUBIC,
                            cv::BORDER_REPLICATE);
        return card;
    }
    if (dpi > 0 && dpi < 250) {
        cv::Mat larger;
        const double scale = 300.0 / dpi;
        cv::resize(grey, larger, cv::Size(), scale, scale, cv::INTER_CUBIC);
        return larger;
    }
    return grey;
}

PIX* toPix(const cv::Mat& grey) {
    PIX* pix = pixCreate(grey.cols, grey.rows, 8);
    if (pix == nullptr) {
        return nullptr;
    }
    for (int y = 0; y < grey.rows; ++y) {
        const unsigned char* row = grey.ptr<unsigned char>(y);
        l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
        for (int x = 0; x < grey.cols; ++x) {
            SET_DATA_BYTE(line, x, row[x]);
        }
    }
    return pix;
}

cv::Mat fromPix(PIX* pix) {
    cv::Mat out(pixGetHeight(pix), pixGetWidth(pix), CV_8UC1);
    for (int y = 0; y < out.rows; ++y) {
        unsigned char* row = out.ptr<unsigned char>(y);
        const l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
        for (int x = 0; x < out.cols; ++x) {
            row[x] = static_cast<unsigned char>(GET_DATA_BYTE(line, x));
        }
    }
    return out;
}

// A photographed card's light evened out by division: the paper's own brightness at every point
// (the brightest pixel of a window wider than any stroke, which takes the ink away, smoothed) is
// brought to white, whatever the lamp did. Then the contrast is stretched: the darkest half per
// cent of the pixels (the ink) to near black, the paper (the 90th percentile) to white, which a
// blurred small character needs to keep its strokes apart after binarisation. Leptonica's
// tile-based normalisation, fine for a scan, left such a card grey with a halo of paper around
// each line, and the small type too faint to read.
cv::Mat evenedPhotograph(const cv::Mat& grey) {
    const int k = std::max(15, std::max(grey.cols, grey.rows) / 30) | 1;
    cv::Mat paper;
    cv::dilate(grey, paper, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
    cv::GaussianBlur(paper, paper, cv::Size(k, k), 0);
    cv::Mat even;
    cv::divide(grey, paper, even, 255.0);
    std::array<long, 256> histogram{};
    for (int y = 0; y < even.rows; ++y) {
        const unsigned char* row = even.ptr<unsigned char>(y);
        for (int x = 0; x < even.cols; ++x) {
            ++histogram[row[x]];
        }
    }
    const long total = static_cast<long>(even.rows) * even.cols;
    long seen = 0;
    int ink = -1, white = 255;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[v];
        if (ink < 0 && seen * 200 >= total) {
            ink = v;
        }
        if (seen * 10 >= total * 9) {
            white = v;
            break;
        }
    }
    if (ink >= 0 && white - ink > 20) {
        const double gain = 225.0 / (white - ink);
        even.convertTo(even, CV_8U, gain, 30.0 - gain * ink);
    }
    return even;
}

// The light evened out (the background brought to one level wherever it lies) and the remaining
// skew taken off (Leptonica). A scan is evened by Leptonica's background normalisation, a card
// found on a desk (a photograph) by evenedPhotograph.
cv::Mat evened(const cv::Mat& grey, bool photographed) {
    PIX* pix = nullptr;
    if (photographed) {
        pix = toPix(evenedPhotograph(grey));
    } else {
        PIX* raw = toPix(grey);
        if (raw == nullptr) {
            return grey;
        }
        pix = pixBackgroundNormSimple(raw, nullptr, nullptr);
        pixDestroy(&raw);
    }
    if (pix == nullptr) {
        return grey;
    }
    PIX* straight = pixDeskew(pix, 0);
    pixDestroy(&pix);
    if (straight == nullptr) {
        return grey;
    }
    cv::Mat out = fromPix(straight);
    pixDestroy(&straight);
    return out;
}

// Tesseract asks this while it works; a true answer stops it.
bool cancelled(void* cancelFlag, int) {
    const auto* flag = static_cast<const std::atomic<bool>*>(cancelFlag);
    return flag != nullptr && flag->load();
}

// How much surely read text a reading holds: characters weighted by their line's confidence.
double score(const std::vector<Line>& lines) {
    double total = 0;
    for (const Line& l : lines) {
        if (l.confidence >= 40) {
            total += static_cast<double>(visibleCharacters(l.text)) * l.confidence / 100.0;
        }
    }
    return total;
}

// Lines with at least three Chinese characters read with some confidence.
int chineseLines(const std::vector<Line>& lines) {
    int n = 0;
    for (const Line& l : lines) {
        int cjk = 0;
        for (unsigned char c : l.text) {
            cjk += (c >= 0xE4 && c <= 0xE9) ? 1 : 0;
        }
        n += (cjk >= 3 && l.confidence >= 70) ? 1 : 0;
    }
    return n;
}

// Whether the card's text stands in columns. The ink is widened a little, so that the characters
// of a line (or of a column) run together while lines and columns stay apart; then the length of
// the runs far taller than wide is weighed against that of the runs far wider than tall. Cheap
// next to a reading, so a card is read in the direction it is written from the start.
bool writtenInColumns(const cv::Mat& card) {
    cv::Mat ink;
    cv::threshold(card, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::dilate(ink, ink, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    long tall = 0, wide = 0;
    for (int i = 1; i < n; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (w > card.cols * 9 / 10 || h > card.rows * 9 / 10) {
            continue;  // a frame or a rule along the card
        }
        if (h * 2 >= w * 5) {
            tall += h;
        } else if (w * 2 >= h * 5) {
            wide += w;
        }
    }
    return tall > wide;
}

// A piece of ink of the prepared card (8-connected, the ink by Otsu's threshold): its box and
// its centre.
struct InkPiece {
    int x, y, width, height, cx, cy;
};

std::vector<InkPiece> inkPieces(const cv::Mat& card) {
    cv::Mat ink;
    cv::threshold(card, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    std::vector<InkPiece> pieces;
    pieces.reserve(static_cast<size_t>(std::max(0, n - 1)));
    for (int i = 1; i < n; ++i) {  // 0 is the paper
        pieces.push_back(
            InkPiece{stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT),
                     static_cast<int>(centroids.at<double>(i, 0)),
                     static_cast<int>(centroids.at<double>(i, 1))});
    }
    return pieces;
}

// The paper's shade of a grey picture: the brighter pixels' (three quarters are darker).
unsigned char paperShade(const cv::Mat& grey) {
    std::vector<unsigned char> shades(grey.begin<unsigned char>(), grey.end<unsigned char>());
    std::nth_element(shades.begin(), shades.begin() + shades.size() * 3 / 4, shades.end());
    return shades[shades.size() * 3 / 4];
}

// The strip of the card under a line of a column (its box turned: `height` is the column's
// breadth, `width` its length down the card, `y` from the card's right edge), a quarter of its
// breadth longer at each end; empty when too small to read.
cv::Rect columnStrip(const cv::Mat& card, const Line& line) {
    const int right = card.cols - line.y, left = right - line.height;
    const int margin = line.height / 4;
    const cv::Rect box =
        cv::Rect(left - 3, line.x - margin, line.height + 6, line.width + 2 * margin) &
        cv::Rect(0, 0, card.cols, card.rows);
    return (box.width < 8 || box.height < 8) ? cv::Rect() : box;
}

// The band of a column's strip (binarised, ink white) that holds the column: bands of ink across
// the strip are apart where no row has ink for two pixels or more; the one with the most ink,
// a pixel of paper kept on either side. The whole strip when it is one band.
cv::Rect inkiestBand(const cv::Mat& ink) {
    std::vector<int> down(static_cast<size_t>(ink.cols), 0);
    for (int y = 0; y < ink.rows; ++y) {
        const unsigned char* row = ink.ptr<unsigned char>(y);
        for (int x = 0; x < ink.cols; ++x) {
            down[static_cast<size_t>(x)] += row[x] != 0 ? 1 : 0;
        }
    }
    int best = 0, bestLeft = 0, bestRight = ink.cols, bands = 0;
    for (int x = 0; x < ink.cols;) {
        if (down[static_cast<size_t>(x)] == 0) {
            ++x;
            continue;
        }
        int right = x, total = 0;
        for (int blank = 0; right < ink.cols && blank < 2; ++right) {
            blank = down[static_cast<size_t>(right)] == 0 ? blank + 1 : 0;
            total += down[static_cast<size_t>(right)];
        }
        ++bands;
        if (total > best) {
            best = total;
            bestLeft = x;
            bestRight = right;
        }
        x = right;
    }
    if (bands < 2) {
        return cv::Rect(0, 0, ink.cols, ink.rows);
    }
    const int left = std::max(0, bestLeft - 2), right = std::min(ink.cols, bestRight + 1);
    return cv::Rect(left, 0, right - left, ink.rows);
}

// Whether a point lies on one of the lines read (or within a few pixels of one).
bool onALine(const std::vector<Line>& lines, int x, int y) {
    return std::any_of(lines.begin(), lines.end(), [x, y](const Line& l) {
        return x >= l.x - 6 && x <= l.x + l.width + 6 && y >= l.y - 6 && y <= l.y + l.height + 6;
    });
}

// How many pieces of ink of a character's size lie outside every line read: a block of text
// the reading left out shows as many of them (a logo as one or two).
int unreadText(const std::vector<InkPiece>& ink, const std::vector<Line>& lines) {
    int unread = 0;
    for (const InkPiece& p : ink) {
        if (p.height < 8 || p.height > 120 || p.width > 200) {
            continue;  // a speck, a rule or a picture
        }
        unread += onALine(lines, p.cx, p.cy) ? 0 : 1;
    }
    return unread;
}

// Two pieces of one line of Chinese: on one baseline, of about one size, less than a character
// apart, Chinese where they meet (the first characters of a company beside a logo, which the
// layout gave a line of their own).
bool partsOfOneLine(const Line& first, const Line& second) {
    const int low = std::min(first.height, second.height);
    const int middles = std::abs((first.y + first.height / 2) - (second.y + second.height / 2));
    const int gap = second.x - (first.x + first.width);
    if (middles * 2 > low || gap < -low / 4 || gap * 5 > low * 4 ||
        std::max(first.height, second.height) * 2 > low * 3) {
        return false;
    }
    const std::string end = first.text.substr(first.text.size() >= 3 ? first.text.size() - 3 : 0);
    return hasCjk(end) && hasCjk(second.text.substr(0, 3));
}

Line joined(const Line& first, const Line& second) {
    const auto weight = [](const Line& l) {
        return static_cast<float>(std::max<size_t>(1, visibleCharacters(l.text)));
    };
    Line both{first.text + second.text,
              std::min(first.x, second.x),
              std::min(first.y, second.y),
              0,
              0,
              (first.confidence * weight(first) + second.confidence * weight(second)) /
                  (weight(first) + weight(second))};
    both.width = std::max(first.x + first.width, second.x + second.width) - both.x;
    both.height = std::max(first.y + first.height, second.y + second.height) - both.y;
    return both;
}

// The lines [0, count) with such pieces joined; returns how many are left of them.
size_t joinPartsOfLines(std::vector<Line>& lines, size_t count) {
    for (bool again = true; again;) {
        again = false;
        for (size_t i = 0; i < count && !again; ++i) {
            for (size_t j = 0; j < count && !again; ++j) {
                if (i != j && partsOfOneLine(lines[i], lines[j])) {
                    lines[i] = joined(lines[i], lines[j]);
                    lines.erase(lines.begin() + static_cast<long>(j));
                    --count;
                    again = true;
                }
            }
        }
    }
    return count;
}

// A line one reading found and another left out, added to the other's lines: a piece of one of
// them joins it; anything else is a line of its own.
void joinOrAdd(std::vector<Line>& lines, const Line& part) {
    for (Line& l : lines) {
        if (partsOfOneLine(l, part)) {
            l = joined(l, part);
            return;
        }
        if (partsOfOneLine(part, l)) {
            l = joined(part, l);
            return;
        }
    }
    lines.push_back(part);
}

// A column laid out across: the line, and for each group of digits set sideways or across in
// it, in order, the digits as the Latin model read them on their side (empty when not surely).
struct ColumnAcross {
    cv::Mat line;
    std::vector<std::string> digits;
};

// A line read across by the Chinese model with its groups of digits as the Latin model read
// them, which reads digits better (54 read as 94, 42 as 4): only when the line holds one run of
// digits for each group, of the same length or with some of the group's digits lost.
std::string withDigitsRead(const std::string& text, const std::vector<std::string>& digits) {
    std::vector<std::pair<size_t, size_t>> runs;  // where each run of digits starts, its length
    for (size_t i = 0; i < text.size();) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        runs.emplace_back(i, end - i);
        i = end;
    }
    if (runs.size() != digits.size()) {
        return text;
    }
    std::string mended = text;
    for (size_t k = runs.size(); k-- > 0;) {  // from the end: a longer group moves what follows
        const std::string_view run(text.data() + runs[k].first, runs[k].second);
        const std::string& group = digits[k];
        // The run's digits in the group's, in their order.
        size_t at = 0;
        for (size_t g = 0; g < group.size() && at < run.size(); ++g) {
            at += group[g] == run[at] ? 1 : 0;
        }
        if (group.size() == run.size() || (group.size() > run.size() && at == run.size())) {
            mended.replace(runs[k].first, runs[k].second, group);
        }
    }
    return mended;
}

}  // namespace

// The recogniser itself, behind the module's one entry point.
class TesseractReader final : public RecogniserEngine {
  public:
    explicit TesseractReader(const std::string& languages);
    ~TesseractReader() override;
    TesseractReader(const TesseractReader&) = delete;
    TesseractReader& operator=(const TesseractReader&) = delete;

    bool ready() const override { return api_ != nullptr; }
    const std::string& error() const override { return error_; }
    std::vector<Line> recognise(const Image& image, const std::atomic<bool>* cancel) override;

  private:
    struct Reading;
    // The prepared picture read by `api` in page-segmentation mode `mode`.
    Reading read(tesseract::TessBaseAPI* api, int mode, const unsigned char* grey, int width,
                 int height, int bytesPerLine, const std::atomic<bool>* cancel);
    // A doubtful word (or `wholeLine`, a whole line) read again on its own, large type at half
    // size, by the Chinese model alone.
    void rereadLine(const unsigned char* grey, int width, int height, int bytesPerLine, Line& line,
                    bool wholeLine = false, bool widened = false);
    // Large type (a name) with ink beside it that no word covers: the layout left a character
    // out (a name's first character dropped, the rest read as Latin letters). The line widened
    // over that ink is read again as a whole by the Chinese model.
    void widenOverUnreadInk(const cv::Mat& card, const std::vector<InkPiece>& ink,
                            std::vector<Line>& lines);
    // A line of large type behind a logo (a filled square or disc, its mark left white): read as
    // a character glued to the line ("人台豐實業"), or taking the line's first character with it
    // ("新" read where the logo stands, "光企管…" after it). The line from the logo's edge on is
    // read again alone by the Chinese model; what was read at the logo goes.
    // `across` (the lines read across come first) is kept up to date.
    void readPastLogos(const cv::Mat& card, const std::vector<InkPiece>& ink,
                       std::vector<Line>& lines, size_t& across);
    // A company's line (large type ending in a legal form) read again alone by the Chinese model
    // at two sizes; the surer reading that is still a company's is kept.
    void rereadCompanies(const cv::Mat& card, std::vector<Line>& lines);
    // A line of large type that may hold the name (not a company, number or address) whose
    // front is no name of common characters ("冠字 協理", "蔡 欣台", "會 #8 惠工程師"): its box,
    // widened over unread ink beside it, read again by the Chinese model at two sizes and
    // binarised; the reading whose front fits a name best is kept when it fits better.
    void rereadName(const cv::Mat& card, const std::vector<InkPiece>& ink,
                    std::vector<Line>& lines);
    // A line of large type that starts with a romanised name and whose Chinese after it is no
    // name ("Chun-Chieh Wu -% 4% 低", "Hsiu-Ying Lee 李秀 ab"): the last run of its ink (the
    // Chinese name) read again alone; kept when it reads as a name of common characters.
    void rereadNameAfterRomanised(const cv::Mat& card, const std::vector<InkPiece>& ink,
                                  std::vector<Line>& lines);
    // A run of large type across that no line covers (the layout took a name set large beside
    // its title for a picture and left it out): read as one line; kept when its front is a
    // name. `across` (the lines read across come first) is kept up to date.
    void readUnreadNameLines(const cv::Mat& card, const std::vector<InkPiece>& ink,
                             std::vector<Line>& lines, size_t& across);
    // The same for a card in columns (its lines turned a quarter, see card_ocr.h): the vertical
    // model misreads large type more than the model across does (趙 as 趨, 雅 as 下), so a
    // column that may hold the name is cut into its characters, which are set side by side and
    // read across.
    void rereadNameColumns(const cv::Mat& card, std::vector<Line>& lines);
    // A column of large type that no line of a card in columns covers (the page reading found no
    // column there: a name set large beside small type), laid out across and read; kept as a
    // line when its front is a name.
    void readUnreadNameColumns(const cv::Mat& card, const std::vector<InkPiece>& ink,
                               std::vector<Line>& lines);
    // A column whose address reads doubtfully (a floor's digit set sideways lost or read as a
    // sign, 巷 read as digits, "269號樓"): laid out across, its upright characters as they stand
    // and its digits set sideways turned upright, read by the Chinese model across; kept when
    // the address it gives is sounder (card::addressFit).
    void rereadAddressColumns(const cv::Mat& card, std::vector<Line>& lines);
    // A strip of a column laid out as a line for that, `size` set to its characters' size;
    // none when it holds no ink. A piece narrower than the column's characters is read on its
    // side as digits and upright as a character, and laid the way that reads surer; where
    // that was doubtful, a second line has such pieces turned.
    std::vector<ColumnAcross> addressLaidAcross(const cv::Mat& strip, int& size);
    // A box of the card read alone as one line by the Chinese model, scaled by `scale` and, when
    // `binarise`, made black and white by Otsu's threshold first.
    Line readBox(const cv::Mat& card, cv::Rect box, double scale, bool binarise);
    // A possible name (`first`, whose reading fits a name as well as `fit`) read again in `box`
    // of `picture` at the sizes that serve large type, its characters `characterSize` high:
    // the reading that fits a name best, `first` when none fits better; `fit` becomes its fit.
    Line nameReadAgain(const cv::Mat& picture, cv::Rect box, int characterSize, const Line& first,
                       NameFit& fit);
    // A photographed card's doubtful lines of small type that hold a number, an address or a
    // mail address (the first `across` lines, read across) read again alone, darkened.
    void rereadSmallType(const cv::Mat& card, std::vector<Line>& lines, size_t across);
    // A card written in columns: the Chinese read column by column by the vertical model, the
    // runs of Latin letters and digits set sideways in them (and any line across, such as a mail
    // address) read with the card turned a quarter to the left by the Latin model.
    Reading readColumns(const unsigned char* grey, int width, int height, int bytesPerLine,
                        const std::atomic<bool>* cancel);
    // The models for columns, started the first time a card needs them.
    bool startColumnModels();

    tesseract::TessBaseAPI* api_ = nullptr;
    tesseract::TessBaseAPI* lineApi_ = nullptr;      // chi_tra only, one line at a time
    tesseract::TessBaseAPI* verticalApi_ = nullptr;  // chi_tra_vert, when a card needs it
    tesseract::TessBaseAPI* latinApi_ = nullptr;     // eng, for what is set sideways in columns
    bool columnModelsTried_ = false;
    std::string error_;
};

struct TesseractReader::Reading {
    std::vector<Line> lines;
    bool vertical = false;
    double score = 0;
    size_t across = 0;  // the first lines, read across, in the card's own place
};

TesseractReader::TesseractReader(const std::string& languages) {
    auto api = startTesseract(languages.c_str(), tesseract::PSM_AUTO);
    if (!api) {
        error_ = "無法載入文字辨識資料 (" + languages + ").";
        return;
    }
    api_ = api.release();
    lineApi_ = startTesseract("chi_tra", tesseract::PSM_SINGLE_LINE).release();
}

TesseractReader::~TesseractReader() {
    endTesseract(api_);
    endTesseract(lineApi_);
    endTesseract(verticalApi_);
    endTesseract(latinApi_);
}

// Large thin type (a name in 14 points) is read far better at half its size; the mixed model
// also tends to read a short Chinese word as Latin letters or symbols. Reading the word's box
// again with the Chinese model alone (large type halved), and keeping whichever reading is surer
// fixes both.
void TesseractReader::rereadLine(const unsigned char* grey, int width, int height, int bytesPerLine,
                                 Line& line, bool wholeLine, bool widened) {
    if (lineApi_ == nullptr) {
        return;
    }
    // Room above and below; little to the sides, where the next word stands.
    const int margin = line.height / 4;
    const int x0 = std::max(0, line.x - 3);
    const int y0 = std::max(0, line.y - margin);
    const int x1 = std::min(width, line.x + line.width + 3);
    const int y1 = std::min(height, line.y + line.height + margin);
    const int f = line.height > 44 ? 2 : 1;
    const int w = (x1 - x0) / f;
    const int h = (y1 - y0) / f;
    if (w < 8 || h < 8) {
        return;
    }
    // Each pixel the mean of an f × f block.
    std::vector<unsigned char> half(static_cast<size_t>(w) * h);
    auto at = [&](int x, int y) { return int(grey[static_cast<size_t>(y) * bytesPerLine + x]); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int dy = 0; dy < f; ++dy) {
                for (int dx = 0; dx < f; ++dx) {
                    sum += at(x0 + f * x + dx, y0 + f * y + dy);
                }
            }
            half[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(sum / (f * f));
        }
    }
    lineApi_->SetImage(half.data(), w, h, 1, w);
    lineApi_->SetSourceResolution(300 / f);
    std::unique_ptr<char[]> text(lineApi_->GetUTF8Text());
    const float confidence = static_cast<float>(lineApi_->MeanTextConf());
    lineApi_->Clear();
    if (!text) {
        return;
    }
    std::string again = text.get();
    while (!again.empty() && (again.back() == '\n' || again.back() == ' ')) {
        again.pop_back();
    }
    // A word read with more characters than the box held has caught a neighbour's; a whole line
    // read as Latin letters had as many letters as it had Chinese characters, or more.
    if (!again.empty() && hasCjk(again) && confidence > line.confidence &&
        (wholeLine || visibleCharacters(again) <= visibleCharacters(line.text))) {
        line.text = again;
        line.confidence = confidence;
    } else if (widened && confidence >= 60 && cjkCharacters(again) > cjkCharacters(line.text)) {
        line.text = again;
        line.confidence = confidence;
    }
}

TesseractReader::Reading TesseractReader::read(tesseract::TessBaseAPI* api, int mode,
                                               const unsigned char* grey, int width, int height,
                                               int bytesPerLine, const std::atomic<bool>* cancel) {
    Reading reading;
    api->SetPageSegMode(static_cast<tesseract::PageSegMode>(mode));
    api->SetImage(grey, width, height, 1, bytesPerLine);
    api->SetSourceResolution(300);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelled;
    monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
    if (api->Recognize(&monitor) != 0 || (cancel != nullptr && cancel->load())) {
        api->Clear();
        return reading;
    }
    // The words of each recognised line; a doubtful word read again on its own.
    std::vector<Line> across, down;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        bool column = false;
        int lineHeight = 0;
        do {
            int left = 0, top = 0, right = 0, bottom = 0;
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                // A column of Chinese: a line far taller than wide.
                it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
                std::unique_ptr<char[]> lineText(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                column = (bottom - top) > 2 * (right - left) && lineText && hasCjk(lineText.get());
                lineHeight = bottom - top;
            }
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!text || visibleCharacters(text.get()) == 0) {
                continue;
            }
            it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
            Line word{text.get(),   left,         top,
                      right - left, bottom - top, it->Confidence(tesseract::RIL_WORD)};
            if (column) {
                down.push_back(std::move(word));
            } else {
                // Large type, or a doubtful word that is no Latin word (a Chinese label read
                // as symbols); "Ext." stays as it is.
                const auto letters = std::count_if(word.text.begin(), word.text.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                });
                if ((!hasCjk(word.text) && lineHeight > 44) ||
                    (word.confidence < 75 && letters < 2)) {
                    rereadLine(grey, width, height, bytesPerLine, word);
                }
                across.push_back(std::move(word));
            }
        } while (it->Next(tesseract::RIL_WORD));
    }
    api->Clear();
    for (Line& word : down) {
        // Turned a quarter to the left: down the column becomes left to right, columns from the
        // right become lines from the top.
        word = Line{word.text,   word.y,     width - (word.x + word.width),
                    word.height, word.width, word.confidence};
    }
    reading.vertical = !down.empty();
    reading.lines = linesOfWords(std::move(across));
    // A line still doubtful as a whole (bold type read as Latin letters and stray characters),
    // or large type with a scrap of signs or small letters beside its Chinese (a name whose
    // first character was read as "=r"), is read again on its own by the Chinese model.
    auto scrap = [](const std::string& text) {
        for (std::string_view token : wordsOf(text)) {
            if (token.size() > 3 || hasCjk(token)) {
                continue;
            }
            const bool odd = std::any_of(token.begin(), token.end(), [](char c) {
                return !(isLatinLetter(c) || (c >= '0' && c <= '9'));
            });
            const bool small = std::all_of(token.begin(), token.end(),
                                           [](char c) { return c >= 'a' && c <= 'z'; });
            if (odd || small) {
                return true;
            }
        }
        return false;
    };
    for (Line& l : reading.lines) {
        const bool largeWithScrap = l.height > 40 && hasCjk(l.text) && scrap(l.text);
        if ((l.confidence < 60 || largeWithScrap) && l.width > l.height) {
            rereadLine(grey, width, height, bytesPerLine, l, true);
        }
    }
    reading.across = reading.lines.size();
    for (Line& l : linesOfWords(std::move(down))) {
        reading.lines.push_back(std::move(l));
    }
    reading.score = score(reading.lines);
    return reading;
}

bool TesseractReader::startColumnModels() {
    if (!columnModelsTried_) {
        columnModelsTried_ = true;
        verticalApi_ =
            startTesseract("chi_tra_vert", tesseract::PSM_SINGLE_BLOCK_VERT_TEXT).release();
        latinApi_ = startTesseract("eng", tesseract::PSM_AUTO).release();
    }
    return verticalApi_ != nullptr && latinApi_ != nullptr;
}

TesseractReader::Reading TesseractReader::readColumns(const unsigned char* grey, int width,
                                                      int height, int bytesPerLine,
                                                      const std::atomic<bool>* cancel) {
    Reading reading;
    if (!startColumnModels()) {
        return reading;
    }
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelled;
    monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);

    // The columns, word by word (the boxes of single characters in a column are not where the
    // characters are): the vertical model reads Chinese upright, but makes nothing of Latin
    // letters and digits lying on their side.
    struct Glyph {
        std::string text;
        int top, bottom;
        float confidence;
        bool chinese;
    };
    struct Column {
        int left, right, top, bottom;
        std::vector<Glyph> glyphs;
        bool latinOnly = false;  // seen by the Latin model alone: no stretch to read between words
    };
    std::vector<Column> columns;
    verticalApi_->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK_VERT_TEXT);
    verticalApi_->SetImage(grey, width, height, 1, bytesPerLine);
    verticalApi_->SetSourceResolution(300);
    if (verticalApi_->Recognize(&monitor) != 0 || (cancel != nullptr && cancel->load())) {
        verticalApi_->Clear();
        return reading;
    }
    {
        std::unique_ptr<tesseract::ResultIterator> it(verticalApi_->GetIterator());
        if (it && !it->Empty(tesseract::RIL_WORD)) {
            do {
                int left = 0, top = 0, right = 0, bottom = 0;
                if (columns.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                    it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
                    columns.push_back(Column{left, right, top, bottom, {}});
                }
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                if (!text || visibleCharacters(text.get()) == 0) {
                    continue;
                }
                it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
                columns.back().glyphs.push_back(Glyph{text.get(), top, bottom,
                                                      it->Confidence(tesseract::RIL_WORD),
                                                      hasCjk(text.get())});
            } while (it->Next(tesseract::RIL_WORD));
        }
    }
    verticalApi_->Clear();

    // The card turned a quarter to the left: what lies sideways in a column stands upright, and a
    // line written across the card stands as a column, which the Latin model reads as well.
    const cv::Mat all(height, width, CV_8UC1, const_cast<unsigned char*>(grey),
                      static_cast<size_t>(bytesPerLine));
    cv::Mat turned;
    cv::rotate(all, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    latinApi_->SetPageSegMode(tesseract::PSM_AUTO);
    latinApi_->SetImage(turned.data, turned.cols, turned.rows, 1, static_cast<int>(turned.step));
    latinApi_->SetSourceResolution(300);
    if (latinApi_->Recognize(&monitor) != 0 || (cancel != nullptr && cancel->load())) {
        latinApi_->Clear();
        return reading;
    }
    // Words in the card's own pixels; a point (u, v) of the turned picture is (width - v, u).
    std::vector<Line> sideways, across, loose;
    {
        std::unique_ptr<tesseract::ResultIterator> it(latinApi_->GetIterator());
        if (it && !it->Empty(tesseract::RIL_WORD)) {
            bool acrossLine = false;  // the line the word is in lies across the card
            do {
                int left = 0, top = 0, right = 0, bottom = 0;
                if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                    it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
                    acrossLine = (bottom - top) > 2 * (right - left);
                }
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                if (!text || visibleCharacters(text.get()) == 0) {
                    continue;
                }
                it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
                Line word{text.get(),   width - bottom, left,
                          bottom - top, right - left,   it->Confidence(tesseract::RIL_WORD)};
                // In a column, and no wider than it: set sideways there (a number below its
                // label may reach past the column's Chinese); lying on its side elsewhere: a
                // column of Latin letters and digits alone, which the vertical model does not
                // see (an e-mail address, a number with a Latin label); otherwise, or in a line
                // across the card: written across it (a mail address below the columns).
                const int midX = word.x + word.width / 2;
                const bool inColumn =
                    std::any_of(columns.begin(), columns.end(), [&](const Column& c) {
                        const int slack = (c.right - c.left) / 2;
                        return midX >= c.left && midX <= c.right && word.y <= c.bottom + slack &&
                               word.y + word.height >= c.top - slack && word.width <= 3 * slack;
                    });
                if (acrossLine) {
                    across.push_back(std::move(word));
                } else if (inColumn) {
                    sideways.push_back(std::move(word));
                } else if (word.height * 2 >= word.width * 3) {
                    loose.push_back(std::move(word));
                } else {
                    across.push_back(std::move(word));
                }
            } while (it->Next(tesseract::RIL_WORD));
        }
    }
    // The loose words that share a column, each group a column of its own with nothing for the
    // vertical model: read one under the other, never glued to the columns beside them.
    std::sort(loose.begin(), loose.end(), [](const Line& a, const Line& b) { return a.y < b.y; });
    const size_t modelColumns = columns.size();
    for (Line& word : loose) {
        const int midX = word.x + word.width / 2;
        auto home =
            std::find_if(columns.begin() + static_cast<long>(modelColumns), columns.end(),
                         [midX](const Column& c) { return midX >= c.left && midX <= c.right; });
        if (home == columns.end()) {
            columns.push_back(
                Column{word.x, word.x + word.width, word.y, word.y + word.height, {}});
        } else {
            home->left = std::min(home->left, word.x);
            home->right = std::max(home->right, word.x + word.width);
            home->bottom = std::max(home->bottom, word.y + word.height);
        }
        sideways.push_back(std::move(word));
    }
    latinApi_->Clear();

    // A sideways word worth taking: a number, a mail or web address, or letters read surely.
    auto latinShaped = [](const Line& w) {
        int digits = 0, letters = 0, signs = 0, all = 0;
        for (unsigned char c : w.text) {
            if ((c & 0xC0) == 0x80) {
                continue;
            }
            ++all;
            digits += (c >= '0' && c <= '9') ? 1 : 0;
            letters += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ? 1 : 0;
            signs += (c == '-' || c == '(' || c == ')' || c == '+' || c == '.' || c == '#' ||
                      c == '/' || c == ':')
                         ? 1
                         : 0;
        }
        if (w.text.find('@') != std::string::npos) {
            return all >= 5;  // a mail address, not a character read as "@"
        }
        // A run of digits, even read doubtfully (a blurred photograph): a Chinese character on
        // its side seldom reads as two digits. A single one (a floor) needs to be surer.
        if (digits > 0 && (digits + signs) * 5 >= all * 4 && (digits >= 2 || w.confidence >= 60)) {
            return true;
        }
        // Letters alone only when long and sure: the Latin model reads a Chinese character on
        // its side as two or three letters, sometimes confidently.
        return letters >= 4 && letters + signs == all && w.confidence >= 90;
    };
    // A number's label in Latin letters, set on its side with it ("TEL 06-348-5869" down a
    // column), read surely: too short for a word worth taking alone.
    auto latinLabel = [](const Line& w) {
        std::string word;
        for (char ch : w.text) {
            if (ch != '.' && ch != ':') {
                word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
            }
        }
        static const char* const kLabels[] = {"TEL",  "FAX", "PHONE", "MOBILE", "MOB",
                                              "CELL", "T",   "F",     "M",      "P"};
        return w.confidence >= 80 &&
               std::any_of(std::begin(kLabels), std::end(kLabels),
                           [&word](const char* label) { return word == label; });
    };
    auto overlap = [](int top0, int bottom0, int top1, int bottom1) {
        return std::max(0, std::min(bottom0, bottom1) - std::max(top0, top1));
    };
    // A stretch of a column between sideways words, read again on its own by the vertical model:
    // its boxes are too rough to place a word among the characters of a whole column, so the
    // words cut the column and each piece keeps its place.
    auto readStretch = [&](const Column& c, int top, int bottom, float* confidence) {
        std::string text;
        const int x0 = std::max(0, c.left - 4), x1 = std::min(width, c.right + 4);
        top = std::max(0, top);
        bottom = std::min(height, bottom);
        if (bottom - top < (c.right - c.left) / 2 || x1 - x0 < 8) {
            return text;
        }
        verticalApi_->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK_VERT_TEXT);
        verticalApi_->SetImage(grey + static_cast<size_t>(top) * bytesPerLine + x0, x1 - x0,
                               bottom - top, 1, bytesPerLine);
        verticalApi_->SetSourceResolution(300);
        if (verticalApi_->Recognize(&monitor) == 0) {
            std::unique_ptr<tesseract::ResultIterator> it(verticalApi_->GetIterator());
            float weighted = 0;
            size_t count = 0;
            if (it && !it->Empty(tesseract::RIL_WORD)) {
                do {
                    std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
                    const float sure = it->Confidence(tesseract::RIL_WORD);
                    if (!word || visibleCharacters(word.get()) == 0 ||
                        (!hasCjk(word.get()) && sure < 60)) {
                        continue;
                    }
                    const bool tight = !text.empty() && hasCjk(word.get()) &&
                                       hasCjk(text.substr(text.size() >= 3 ? text.size() - 3 : 0));
                    text += (text.empty() || tight ? "" : " ") + std::string(word.get());
                    weighted += sure * static_cast<float>(visibleCharacters(word.get()));
                    count += visibleCharacters(word.get());
                } while (it->Next(tesseract::RIL_WORD));
            }
            *confidence = count > 0 ? weighted / static_cast<float>(count) : 0;
        }
        verticalApi_->Clear();
        return text;
    };
    // What the column's own reading found between `top` and `bottom`: its Chinese read with
    // some confidence, for a stretch that read nothing on its own (the recogniser finds no text
    // in a strip as tight as a column now and then).
    auto glyphsIn = [](const Column& c, int top, int bottom, float* confidence) {
        std::string text;
        float weighted = 0;
        size_t count = 0;
        for (const Glyph& g : c.glyphs) {
            const int middle = (g.top + g.bottom) / 2;
            if (g.chinese && g.confidence >= 60 && middle >= top && middle <= bottom) {
                text += g.text;
                weighted += g.confidence * static_cast<float>(visibleCharacters(g.text));
                count += visibleCharacters(g.text);
            }
        }
        *confidence = count > 0 ? weighted / static_cast<float>(count) : 0;
        return text;
    };
    // A label written across the top of a number's column (電話 over a number set on its side):
    // the vertical model reads its characters right to left as a column, or splits them among
    // columns of their own. Its ink, the run of pieces across the column above the number, is
    // read as one line by the Chinese model; pieces of another column that goes on below it
    // are not part of it. Empty when the ink there stands upright (電 over 話), which the
    // column's own reading serves.
    std::optional<std::vector<InkPiece>> ink;
    struct Box {
        int x0, y0, x1, y1;
    };
    auto numberLike = [](const Line& w) {
        return std::count_if(w.text.begin(), w.text.end(),
                             [](char ch) { return ch >= '0' && ch <= '9'; }) >= 5;
    };
    auto acrossLabel = [&](const Column& c, const Line& number, int top, int bottom, Box& box,
                           float* confidence) {
        std::string text;
        if (lineApi_ == nullptr || bottom <= top) {
            return text;
        }
        if (!ink) {
            ink = inkPieces(all);
        }
        const int columnWidth = c.right - c.left;
        // The head of a column that goes on below (an address beside the label): ink right
        // under it that is not the number's.
        auto elsewhere = [&](const InkPiece& p) {
            return std::any_of(ink->begin(), ink->end(), [&](const InkPiece& q) {
                const bool numbers = q.cx >= number.x && q.cx <= number.x + number.width &&
                                     q.cy >= number.y && q.cy <= number.y + number.height;
                return !numbers && q.y >= p.y + p.height && q.y <= p.y + p.height + columnWidth &&
                       q.height <= 3 * columnWidth && q.x < p.x + p.width && p.x < q.x + q.width &&
                       q.cy > bottom;
            });
        };
        // Labels stand close together: a piece belongs to the number below it nearest across.
        auto labelsAnother = [&](const InkPiece& p) {
            const auto distance = [&p](const Line& w) {
                return std::abs(w.x + w.width / 2 - p.cx);
            };
            return std::any_of(sideways.begin(), sideways.end(), [&](const Line& w) {
                return &w != &number && numberLike(w) && w.y >= p.cy &&
                       w.y <= bottom + 2 * columnWidth && distance(w) < distance(number);
            });
        };
        std::vector<const InkPiece*> band;
        for (const InkPiece& p : *ink) {
            if (p.cy >= top && p.cy <= bottom && p.width <= 3 * columnWidth &&
                p.height <= 3 * columnWidth && !elsewhere(p) && !labelsAnother(p)) {
                band.push_back(&p);
            }
        }
        box = Box{c.right, bottom, c.left, top};
        for (const InkPiece* p : band) {
            if (p->x < number.x + number.width && number.x < p->x + p->width) {
                box = Box{std::min(box.x0, p->x), std::min(box.y0, p->y),
                          std::max(box.x1, p->x + p->width), std::max(box.y1, p->y + p->height)};
            }
        }
        if (box.x1 <= box.x0) {
            return text;
        }
        for (bool grown = true; grown;) {
            grown = false;
            const int reach = std::max(3, (box.y1 - box.y0) / 4);
            for (const InkPiece* p : band) {
                const bool inside = p->x >= box.x0 && p->x + p->width <= box.x1 && p->y >= box.y0 &&
                                    p->y + p->height <= box.y1;
                const bool near = p->x <= box.x1 + reach && p->x + p->width >= box.x0 - reach &&
                                  overlap(p->y, p->y + p->height, box.y0, box.y1) > 0;
                if (!inside && near) {
                    box =
                        Box{std::min(box.x0, p->x), std::min(box.y0, p->y),
                            std::max(box.x1, p->x + p->width), std::max(box.y1, p->y + p->height)};
                    grown = true;
                }
            }
        }
        const int across = box.x1 - box.x0, tall = box.y1 - box.y0;
        // One line of a few characters, not much larger than the number's type.
        if (tall < 12 || tall > 3 * number.width || across * 2 < tall * 3 || across > 6 * tall) {
            return text;
        }
        const int pad = tall / 4;
        const int x0 = std::max(0, box.x0 - pad), x1 = std::min(width, box.x1 + pad);
        const int y0 = std::max(0, box.y0 - pad), y1 = std::min(height, box.y1 + pad);
        // Read as it lies on the card and, when that is doubtful, again on paper of its own (of
        // the crop's own paper colour, its brighter pixels), which the recogniser may want room
        // around a line for; the surer reading is kept.
        const cv::Mat crop = all(cv::Rect(x0, y0, x1 - x0, y1 - y0));
        auto readLabel = [this](const cv::Mat& picture, float* sure) {
            lineApi_->SetImage(picture.data, picture.cols, picture.rows, 1,
                               static_cast<int>(picture.step));
            lineApi_->SetSourceResolution(300);
            std::unique_ptr<char[]> read(lineApi_->GetUTF8Text());
            *sure = static_cast<float>(lineApi_->MeanTextConf());
            lineApi_->Clear();
            std::string found = read ? read.get() : "";
            std::erase_if(found, [](char ch) { return ch == '\n' || ch == ' '; });
            return hasCjk(found) ? found : std::string();
        };
        text = readLabel(crop, confidence);
        if (text.empty() || *confidence < 80) {
            cv::Mat alone;
            cv::copyMakeBorder(crop, alone, tall / 2, tall / 2, tall, tall,
                               cv::BORDER_CONSTANT | cv::BORDER_ISOLATED,
                               cv::Scalar(paperShade(crop)));
            float sure = 0;
            const std::string again = readLabel(alone, &sure);
            if (!again.empty() && (text.empty() || sure > *confidence)) {
                text = again;
                *confidence = sure;
            }
        }
        return text;
    };
    std::vector<Line> down;
    std::vector<Box> downBoxes;        // each line of `down` in the card's own pixels
    std::vector<size_t> lone;          // lines of `down` with nothing of their column below
    std::vector<size_t> labelsAcross;  // the lines of `down` that are such labels
    std::set<const Line*> taken;       // sideways words a column has taken (columns overlap)
    for (Column& c : columns) {
        // Turned a quarter to the left like the rest of a column (see card_ocr.h).
        auto turnedLine = [&](const std::string& text, int top, int bottom, float confidence) {
            down.push_back(
                Line{text, top, width - c.right, bottom - top, c.right - c.left, confidence});
            downBoxes.push_back(Box{c.left, top, c.right, bottom});
        };
        // The stretch of the column between `top` and `bottom` read on its own, as a line when
        // it holds anything; with `ownReading`, what the column's own reading found there when
        // the stretch alone reads nothing.
        auto stretchLine = [&](int top, int bottom, bool ownReading) {
            if (c.latinOnly) {
                return;
            }
            float sure = 0;
            std::string stretch = readStretch(c, top, bottom, &sure);
            if (stretch.empty() && ownReading) {
                stretch = glyphsIn(c, top, bottom, &sure);
            }
            if (!stretch.empty()) {
                turnedLine(stretch, std::max(0, top), bottom, sure);
            }
        };
        // The sideways words in this column, top to bottom, none over another.
        std::vector<const Line*> words;
        for (const Line& w : sideways) {
            const int middle = w.x + w.width / 2;
            const int slack = (c.right - c.left) / 2;
            if (!taken.contains(&w) && middle >= c.left && middle <= c.right &&
                overlap(w.y, w.y + w.height, c.top - slack, c.bottom + slack) > 0 &&
                (latinShaped(w) || latinLabel(w))) {
                words.push_back(&w);
            }
        }
        std::sort(words.begin(), words.end(),
                  [](const Line* a, const Line* b) { return a->y < b->y; });
        // A short run read sideways doubtfully where the vertical model reads upright Chinese
        // surely (a character of a name taken for "12", 台北 for "4032"): the Chinese stands.
        std::erase_if(words, [&](const Line* w) {
            // Digits on their side are narrower than the column's characters (about two thirds);
            // a character read as digits fills the column's breadth, or most of it when read
            // very doubtfully.
            const int breadth = c.right - c.left;
            const bool filling = w->width * 10 >= breadth * 9 ||
                                 (w->width * 20 >= breadth * 13 && w->confidence < 55);
            if (visibleCharacters(w->text) > 5 || w->confidence >= 85 || !filling) {
                return false;
            }
            int covered = 0;
            for (const Glyph& g : c.glyphs) {
                const int shared = overlap(g.top, g.bottom, w->y, w->y + w->height);
                if (shared * 3 < std::min(g.bottom - g.top, w->height)) {
                    continue;
                }
                if (!g.chinese || g.confidence < 75) {
                    return false;
                }
                covered += shared;
            }
            if (covered * 2 < w->height) {
                return false;
            }
            taken.insert(w);  // nor is it another column's
            return true;
        });
        for (size_t i = 1; i < words.size();) {
            if (words[i]->y < words[i - 1]->y + words[i - 1]->height) {
                words.erase(words.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        const bool overlaid = std::any_of(columns.begin(), columns.end(), [&](const Column& o) {
            return &o != &c && !o.glyphs.empty() && overlap(o.left, o.right, c.left, c.right) > 0 &&
                   overlap(o.top, o.bottom, c.top, c.bottom) > 0;
        });
        if (words.empty() && c.glyphs.empty() && !c.latinOnly && !overlaid) {
            // A column the page reading found but read nothing in (large type), and no other
            // column read over it: read on its own.
            float sure = 0;
            const std::string stretch = readStretch(c, c.top - 4, c.bottom + 4, &sure);
            if (!stretch.empty()) {
                turnedLine(stretch, c.top, c.bottom, sure);
            }
            continue;
        }
        if (words.empty()) {
            // Chinese alone, or digits set upright one under the other, which the vertical model
            // reads itself (if doubtfully); specks left out.
            const int columnWidth = c.right - c.left;
            auto worthTaking = [](const Glyph& g) {
                const auto digits = std::count_if(g.text.begin(), g.text.end(),
                                                  [](char ch) { return ch >= '0' && ch <= '9'; });
                return g.chinese || g.confidence >= 60 || digits >= 3;
            };
            for (const Glyph& g : c.glyphs) {
                if (worthTaking(g)) {
                    turnedLine(g.text, g.top, g.bottom, g.confidence);
                    // Nothing of the column right under it: it may be a piece of a label across.
                    const bool alone =
                        std::none_of(c.glyphs.begin(), c.glyphs.end(), [&](const Glyph& o) {
                            return worthTaking(o) && o.top >= g.bottom - 2 &&
                                   o.top < g.bottom + 2 * columnWidth;
                        });
                    if (alone) {
                        downBoxes.back() = Box{c.left, g.top, c.right, g.bottom};
                        lone.push_back(down.size() - 1);
                    }
                }
            }
            continue;
        }
        const int slack = (c.right - c.left) / 3;
        int from = c.top - slack;
        taken.insert(words.begin(), words.end());
        const Line* latin = nullptr;  // a Latin label over the number that follows it
        for (size_t k = 0; k < words.size(); ++k) {
            const Line* w = words[k];
            float sure = 0;
            Box labelBox{};
            if (latinLabel(*w)) {
                // It starts the line of the number right under it; a label of nothing makes
                // no line.
                const Line* next = k + 1 < words.size() ? words[k + 1] : nullptr;
                if (next != nullptr && numberLike(*next) &&
                    next->y - (w->y + w->height) <= c.right - c.left) {
                    stretchLine(from, w->y, false);
                    latin = w;
                    from = next->y;
                }
                continue;
            }
            if (latin != nullptr) {
                turnedLine(latin->text + " " + w->text, latin->y, w->y + w->height,
                           std::min(latin->confidence, w->confidence));
                latin = nullptr;
                from = w->y + w->height;
                continue;
            }
            // The label may stand higher than a column of digits alone begins.
            const std::string label =
                (c.latinOnly || w != words.front())
                    ? ""
                    : acrossLabel(c, *w, std::max(0, std::min(from, w->y - 2 * (c.right - c.left))),
                                  w->y, labelBox, &sure);
            if (!label.empty()) {
                labelsAcross.push_back(down.size());
                turnedLine(label, std::max(0, from), w->y, sure);
                downBoxes.back() = labelBox;
                turnedLine(w->text, w->y, w->y + w->height, w->confidence);
                from = w->y + w->height;
                continue;
            }
            stretchLine(from, w->y, true);
            turnedLine(w->text, w->y, w->y + w->height, w->confidence);
            from = w->y + w->height;
        }
        // The last stretch ends where a line across the card begins under the column (the
        // column's box may reach down to a mail address). Not where a "line" of no Latin shape
        // lies over the column's own Chinese as the vertical model reads it: the Latin model
        // took two of its characters for letters across (潮州 as "ES" under a postcode).
        int end = c.bottom + slack;
        for (const Line& a : across) {
            const bool overChinese =
                !latinShaped(a) &&
                std::any_of(c.glyphs.begin(), c.glyphs.end(), [&](const Glyph& g) {
                    return g.chinese && g.confidence >= 40 &&
                           overlap(g.top, g.bottom, a.y, a.y + a.height) * 2 >=
                               std::min(g.bottom - g.top, a.height);
                });
            if (a.y >= from && a.x < c.right && c.left < a.x + a.width && !overChinese) {
                end = std::min(end, a.y - 2);
            }
        }
        stretchLine(from, end, true);
    }
    // What the vertical model made of a label read across goes: a character of it, or a piece
    // of one, as a short column of its own beside it in the label's rows.
    std::vector<Line> kept;
    for (size_t i = 0; i < down.size(); ++i) {
        const Box& b = downBoxes[i];
        const bool partOfLabel =
            std::find(lone.begin(), lone.end(), i) != lone.end() &&
            std::any_of(labelsAcross.begin(), labelsAcross.end(), [&](size_t j) {
                const Box& l = downBoxes[j];
                const int tall = l.y1 - l.y0;
                return overlap(b.y0, b.y1, l.y0, l.y1) * 2 >= b.y1 - b.y0 &&
                       b.y1 - b.y0 <= 2 * tall && b.x0 < l.x1 + tall && l.x0 - tall < b.x1;
            });
        if (!partOfLabel) {
            kept.push_back(std::move(down[i]));
        }
    }
    reading.vertical = !kept.empty();
    reading.lines = linesOfWords(std::move(kept));
    // Lines across the card (a mail address under the columns), as the other lines of a
    // column-written card: turned a quarter to the left.
    for (Line& l : linesOfWords(std::move(across))) {
        if (latinShaped(l) && l.confidence >= 60) {
            reading.lines.push_back(
                Line{l.text, l.y, width - (l.x + l.width), l.height, l.width, l.confidence});
        }
    }
    reading.score = score(reading.lines);
    return reading;
}

namespace {

// A line's box widened over the ink beside it that no line covers: pieces of a character of the
// line's size, in its band, close beside it.
Line widenedOverUnreadInk(const Line& line, const std::vector<InkPiece>& ink,
                          const std::vector<Line>& lines) {
    int left = line.x, right = line.x + line.width;
    for (const InkPiece& p : ink) {
        if (p.height < line.height / 3 || p.height > line.height * 3 / 2 ||
            p.width > line.height * 2 || p.cy < line.y || p.cy > line.y + line.height ||
            onALine(lines, p.cx, p.cy)) {
            continue;
        }
        if (p.x + p.width <= line.x && line.x - (p.x + p.width) < line.height * 3 / 2) {
            left = std::min(left, p.x);
        } else if (p.x >= line.x + line.width &&
                   p.x - (line.x + line.width) < line.height * 3 / 2) {
            right = std::max(right, p.x + p.width);
        }
    }
    Line wide = line;
    wide.x = left;
    wide.width = right - left;
    return wide;
}

// A line's box brought to its ink where the layout's box stands far taller than the type (over
// the title under a name, over the English name under a company): of the pieces whose middle
// lies in it (specks and dots left out), those one over another make bands; the band with the
// most ink is the line's type. The line as it is when that is not much lower than the box, or
// less than half as high.
Line tightenedToInk(const Line& line, const std::vector<InkPiece>& ink) {
    std::vector<std::pair<int, int>> spans;  // rows of each piece
    std::vector<int> area;
    for (const InkPiece& p : ink) {
        if (p.height * 5 >= line.height && p.cx >= line.x && p.cx <= line.x + line.width &&
            p.cy >= line.y && p.cy <= line.y + line.height) {
            spans.emplace_back(p.y, p.y + p.height);
            area.push_back(p.width * p.height);
        }
    }
    std::vector<size_t> order(spans.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(),
              [&spans](size_t a, size_t b) { return spans[a].first < spans[b].first; });
    int bestInk = 0, top = 0, bottom = 0;
    for (size_t i = 0; i < order.size();) {
        int from = spans[order[i]].first, to = spans[order[i]].second, total = 0;
        for (; i < order.size() && spans[order[i]].first < to; ++i) {
            to = std::max(to, spans[order[i]].second);
            total += area[order[i]];
        }
        if (total > bestInk) {
            bestInk = total;
            top = from;
            bottom = to;
        }
    }
    Line tight = line;
    if (bestInk > 0 && bottom - top >= line.height / 2 && (bottom - top) * 10 < line.height * 9) {
        tight.y = top;
        tight.height = bottom - top;
    }
    return tight;
}

// A box of ink pieces joined (x0, y0 its top left corner, x1, y1 past its bottom right).
struct InkBox {
    int x0, y0, x1, y1;
};

// Boxes of ink joined into runs of large type: pieces of one character one over another or side
// by side, and characters next to each other along the run, across the card (`across`) or down
// it (a column). Two boxes join when they overlap, or nearly, across the run (by a quarter of
// the narrower's breadth) and lie less than four fifths of the taller's length apart along it.
void joinIntoRuns(std::vector<InkBox>& boxes, bool across) {
    // A column is joined as a line with its boxes turned a quarter (x for y).
    auto turned = [](std::vector<InkBox>& all) {
        for (InkBox& b : all) {
            b = InkBox{b.y0, b.x0, b.y1, b.x1};
        }
    };
    if (!across) {
        turned(boxes);
    }
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < boxes.size() && !joined; ++i) {
            for (size_t j = i + 1; j < boxes.size() && !joined; ++j) {
                InkBox& a = boxes[i];
                const InkBox& b = boxes[j];
                const int wide = std::max(std::min(a.x1 - a.x0, b.x1 - b.x0), 4);
                const int tall = std::max(a.y1 - a.y0, b.y1 - b.y0);
                const int gapDown = std::max(a.y0, b.y0) - std::min(a.y1, b.y1);
                const int gapAcross = std::max(a.x0, b.x0) - std::min(a.x1, b.x1);
                if (gapDown <= std::max(2, wide / 4) && gapAcross <= tall * 4 / 5) {
                    a = InkBox{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                               std::max(a.y1, b.y1)};
                    boxes.erase(boxes.begin() + static_cast<long>(j));
                    joined = true;
                }
            }
        }
    }
    if (!across) {
        turned(boxes);
    }
}

}  // namespace

void TesseractReader::widenOverUnreadInk(const cv::Mat& card, const std::vector<InkPiece>& ink,
                                         std::vector<Line>& lines) {
    for (Line& line : lines) {
        if (line.height <= 44 || line.width <= line.height || !shortLatinWord(line.text)) {
            continue;  // small type, a column, or nothing read as letters (a logo beside a name
                       // is ink no word covers too)
        }
        Line wide = widenedOverUnreadInk(line, ink, lines);
        if (wide.width > line.width) {
            rereadLine(card.data, card.cols, card.rows, static_cast<int>(card.step), wide, true,
                       true);
            if (wide.text != line.text) {
                line = std::move(wide);
            }
        }
    }
}

void TesseractReader::readPastLogos(const cv::Mat& card, const std::vector<InkPiece>& ink,
                                    std::vector<Line>& lines, size_t& across) {
    // Filled shapes of some size: pieces of ink that cover most of their box, as no piece of a
    // character does. A logo in a light colour (orange, yellow) is hardly darker than the paper
    // once the light is evened: such a piece counts only when it is light all over, as no text is.
    std::vector<cv::Rect> shapes;
    const int paper = paperShade(card);
    for (const bool light : {false, true}) {
        cv::Mat ink, labels, stats, centroids;
        cv::threshold(card, ink, std::max(0, paper - (light ? 12 : 60)), 255,
                      cv::THRESH_BINARY_INV);
        const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
        for (int i = 1; i < n; ++i) {
            const cv::Rect box(
                stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
            const int area = stats.at<int>(i, cv::CC_STAT_AREA);
            if (box.height < 20 || box.width * 10 < box.height * 7 || box.width > 2 * box.height ||
                area * 5 < box.area() * 3) {
                continue;
            }
            // Apart from the ink after it: a character's pieces stand close together.
            const int gap = std::max(4, box.height / 8);
            const cv::Rect after(box.x + box.width + 1, box.y, gap, box.height);
            if ((after & cv::Rect(0, 0, card.cols, card.rows)) != after ||
                cv::countNonZero(ink(after)) > 0) {
                continue;
            }
            if (light && cv::mean(card(box), labels(box) == i)[0] < paper - 60) {
                continue;
            }
            shapes.push_back(box);
        }
    }
    std::vector<cv::Rect> logos;        // each logo, and the line read again past it
    std::vector<const Line*> readPast;  // those lines
    for (Line& line : lines) {
        const cv::Point middle(line.x + line.width / 2, line.y + line.height / 2);
        // Large type behind a logo may read as no Chinese at all, as a few doubtful signs and
        // letters ("© await"): its characters taken as half as far apart as the line is high
        // (the line's box reaches over the logo's).
        const size_t chinese = cjkCharacters(line.text);
        const bool latinInDoubt = chinese == 0 && line.height >= 40 && line.confidence < 50;
        if (line.height < 30 || line.width < 2 * line.height || (chinese < 2 && !latinInDoubt) ||
            std::any_of(logos.begin(), logos.end(),
                        [&](const cv::Rect& r) { return r.contains(middle); })) {
            continue;  // small type, no line of Chinese, or a piece of a line read again
        }
        for (const cv::Rect& logo : shapes) {
            // About as tall as the line or taller (its box may reach over the logo's), and taller
            // than its characters are wide apart: a blurred character is a filled piece too.
            const int pitch =
                chinese == 0 ? line.height / 2 : line.width / static_cast<int>(chinese);
            const bool sized = logo.height * 10 >= line.height * 7 &&
                               logo.height <= 2 * line.height && logo.height * 20 >= pitch * 23;
            const int shared =
                std::min(logo.y + logo.height, line.y + line.height) - std::max(logo.y, line.y);
            // At the line's front: the line starts on it, or a character or two after it (the
            // first read where the logo stands, or as a scrap of its own).
            const int right = logo.x + logo.width;
            const bool front = right >= line.x - 3 * line.height &&
                               right <= line.x + line.height * 3 / 2 &&
                               right + 2 * line.height < line.x + line.width;
            if (!sized || shared * 5 < std::min(logo.height, line.height) * 3 || !front) {
                continue;
            }
            const int from = right + std::max(2, line.height / 10);
            // The line's box may stand far taller than its type (over the English name under a
            // company): its own band of ink.
            Line type = line;
            type.width = line.x + line.width - from;
            type.x = from;
            type = tightenedToInk(type, ink);
            const cv::Rect box(from, type.y, type.width, type.height);
            Line chosen;
            for (const int size : {36, 48}) {
                const Line again =
                    readBox(card, box, static_cast<double>(size) / type.height, false);
                if (cjkCharacters(again.text) >= 2 && again.confidence > chosen.confidence) {
                    chosen = again;
                }
            }
            if (chosen.confidence >= 70) {
                line.text = chosen.text;
                line.confidence = chosen.confidence;
                line.width = line.x + line.width - from;
                line.x = from;
                logos.push_back(logo);
                logos.emplace_back(line.x, line.y, line.width, line.height);
                readPast.push_back(&line);
            }
            break;
        }
    }
    // A scrap read where a logo stands is the logo's; one where the line read again stands, the
    // line's.
    std::vector<bool> scrap(lines.size(), false);
    for (size_t k = 0; k < lines.size(); ++k) {
        const Line& o = lines[k];
        const cv::Point middle(o.x + o.width / 2, o.y + o.height / 2);
        scrap[k] = std::find(readPast.begin(), readPast.end(), &o) == readPast.end() &&
                   visibleCharacters(o.text) <= 3 &&
                   std::any_of(logos.begin(), logos.end(),
                               [&](const cv::Rect& r) { return r.contains(middle); });
    }
    across -= static_cast<size_t>(std::count(
        scrap.begin(), scrap.begin() + static_cast<long>(std::min(across, scrap.size())), true));
    size_t k = 0;
    std::erase_if(lines, [&](const Line&) { return scrap[k++]; });
}

void TesseractReader::rereadCompanies(const cv::Mat& card, std::vector<Line>& lines) {
    for (Line& line : lines) {
        if (line.height < 24 || line.width < 3 * line.height || cjkCharacters(line.text) < 4 ||
            !extractFields({line}).name.found()) {
            continue;
        }
        const int pad = line.height / 8;
        const cv::Rect box(line.x - pad, line.y - pad, line.width + 2 * pad, line.height + 2 * pad);
        Line chosen = line;
        for (const int size : {36, 48}) {
            Line again = readBox(card, box, static_cast<double>(size) / line.height, false);
            again.x = line.x;
            again.y = line.y;
            again.width = line.width;
            again.height = line.height;
            if (again.confidence >= chosen.confidence + 5 && extractFields({again}).name.found()) {
                chosen = again;
            }
        }
        line = chosen;
    }
}

Line TesseractReader::readBox(const cv::Mat& card, cv::Rect box, double scale, bool binarise) {
    Line read{"", box.x, box.y, box.width, box.height, 0};
    box &= cv::Rect(0, 0, card.cols, card.rows);
    // The size OpenCV will make; it refuses an empty one.
    if (lineApi_ == nullptr || cvRound(box.width * scale) < 8 || cvRound(box.height * scale) < 8) {
        return read;
    }
    cv::Mat part;
    cv::resize(card(box), part, cv::Size(), scale, scale,
               scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    if (binarise) {
        cv::threshold(part, part, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    }
    // Paper all round: the model reads a line with room about it best.
    double paper = 255;
    cv::minMaxLoc(part, nullptr, &paper);
    const int pad = std::max(4, part.rows / 4);
    cv::copyMakeBorder(part, part, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(paper));
    lineApi_->SetImage(part.data, part.cols, part.rows, 1, static_cast<int>(part.step));
    lineApi_->SetSourceResolution(static_cast<int>(300 * scale));
    std::unique_ptr<char[]> text(lineApi_->GetUTF8Text());
    read.confidence = static_cast<float>(lineApi_->MeanTextConf());
    lineApi_->Clear();
    if (text) {
        read.text = text.get();
        while (!read.text.empty() && (read.text.back() == '\n' || read.text.back() == ' ')) {
            read.text.pop_back();
        }
    }
    return read;
}

Line TesseractReader::nameReadAgain(const cv::Mat& picture, cv::Rect box, int characterSize,
                                    const Line& first, NameFit& fit) {
    // The characters brought to about 32 and 48 pixels, and to 40 in black and white; when
    // none of these fits better, the first two once more binarised by Leptonica's Otsu threshold
    // (over tiles as large as the type), then read as a raw line, without the line finding: the
    // neighbourhood threshold the model uses otherwise made nothing at all of some large names
    // in a plain type ("朱淑芬" read so at every size, the Otsu threshold read it), and the line
    // finding lost others ("馬宗翰" read nothing but as a raw line).
    enum class Way { Usual, Otsu, RawLine };
    const struct {
        int size;
        bool binarise;
        Way way;
    } ways[] = {{32, false, Way::Usual},  {48, false, Way::Usual}, {40, true, Way::Usual},
                {32, false, Way::Otsu},   {48, false, Way::Otsu},  {32, false, Way::RawLine},
                {48, false, Way::RawLine}};
    const NameFit before = fit;
    Line chosen = first;
    for (const auto& way : ways) {
        if (way.way != Way::Usual && way.size == 32 && fit.score > before.score) {
            break;  // a kind of reading tried only when those before it found no better name
        }
        if (way.way == Way::Otsu) {
            lineApi_->SetVariable("thresholding_method", "1");
        } else if (way.way == Way::RawLine) {
            lineApi_->SetPageSegMode(tesseract::PSM_RAW_LINE);
        }
        const Line again =
            readBox(picture, box, static_cast<double>(way.size) / characterSize, way.binarise);
        if (way.way == Way::Otsu) {
            lineApi_->SetVariable("thresholding_method", kNeighbourhoodThreshold);
        } else if (way.way == Way::RawLine) {
            lineApi_->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        }
        const NameFit f = nameFit(again.text);
        // The other ways misread more ("暴雅雯" for 羅雅雯): a name of common characters only.
        if (again.confidence >= 40 && (way.way == Way::Usual || f.sure) &&
            (f.score > fit.score || (f.score == fit.score && f.score > before.score &&
                                     again.confidence > chosen.confidence))) {
            chosen = again;
            fit = f;
        }
    }
    return chosen;
}

void TesseractReader::rereadName(const cv::Mat& card, const std::vector<InkPiece>& ink,
                                 std::vector<Line>& lines) {
    for (Line& line : lines) {
        // Small type, a column, a long line (a slogan, an address), or a single character (a
        // piece of a name set letter-spaced, which the field rules join) are no name to read
        // again; a few Latin letters in doubt may be one ("AFA", "Buna Shp 下"), and so may a
        // few signs read with hardly any confidence ("7 aE:", a name of two characters).
        const size_t chinese = cjkCharacters(line.text);
        const bool signsInDoubt = chinese == 0 && line.confidence < 40 &&
                                  visibleCharacters(line.text) <= 6 && !shortLatinWord(line.text);
        const bool lettersInDoubt =
            chinese < 2 && line.confidence < 60 && shortLatinWord(line.text);
        if (line.height <= 40 || line.width <= line.height || chinese > 10 ||
            (chinese < 2 && !lettersInDoubt && !signsInDoubt)) {
            continue;
        }
        // Signs are no name, but no sign that there is none either.
        const NameFit before = signsInDoubt ? NameFit{} : nameFit(line.text);
        if (before.score == NameFit::kNoName || before.sure) {
            continue;
        }
        const Line wide = widenedOverUnreadInk(line, ink, lines);
        // A line's box with paper about it: a quarter of its height above and below.
        auto around = [](const Line& l) {
            const int margin = l.height / 4;
            return cv::Rect(l.x - 3, l.y - margin, l.width + 6, l.height + 2 * margin);
        };
        NameFit fit = before;
        Line chosen = nameReadAgain(card, around(wide), line.height, line, fit);
        // When that gave no better name, the box of the ink.
        const Line tight = tightenedToInk(wide, ink);
        if (fit.score <= before.score && tight.height < wide.height) {
            chosen = nameReadAgain(card, around(tight), tight.height, line, fit);
        }
        if (fit.score > before.score) {
            line.text = withBetterName(line.text, chosen.text);
            line.confidence = chosen.confidence;
            line.x = std::max(0, wide.x);
            line.width = wide.width;
        }
    }
}

namespace {

// Where the romanised name a line starts with ends ("Chun-Chieh Wu 吳俊傑": before 吳): two or
// three words of Latin letters (and hyphens) from a capital; 0 when there is none.
size_t romanisedFront(const std::string& text) {
    size_t i = 0, words = 0;
    while (i < text.size() && words < 3) {
        size_t j = i;
        while (j < text.size() && (isLatinLetter(text[j]) || text[j] == '-')) {
            ++j;
        }
        if (j - i < 2 || text[i] < 'A' || text[i] > 'Z' || (j < text.size() && text[j] != ' ')) {
            break;
        }
        ++words;
        i = j;
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
    }
    return words >= 2 ? i : 0;
}

}  // namespace

void TesseractReader::rereadNameAfterRomanised(const cv::Mat& card,
                                               const std::vector<InkPiece>& ink,
                                               std::vector<Line>& lines) {
    for (Line& line : lines) {
        const size_t front = romanisedFront(line.text);
        if (line.height < 40 || front == 0 || front == line.text.size()) {
            continue;
        }
        const std::string rest = line.text.substr(front);
        const bool chineseOnly = std::all_of(rest.begin(), rest.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0x80) != 0 || c == ' ';
        });
        if (chineseOnly && nameFit(rest).sure) {
            continue;
        }
        // The line's pieces of ink left to right, in runs apart where the blank between them is
        // wider than half the type's height; the last run is the Chinese name.
        const Line band = tightenedToInk(line, ink);
        std::vector<const InkPiece*> pieces;
        for (const InkPiece& p : ink) {
            if (p.height * 5 >= band.height && p.cx >= line.x && p.cx <= line.x + line.width &&
                p.cy >= band.y && p.cy <= band.y + band.height) {
                pieces.push_back(&p);
            }
        }
        if (pieces.empty()) {
            continue;
        }
        std::sort(pieces.begin(), pieces.end(),
                  [](const InkPiece* a, const InkPiece* b) { return a->x < b->x; });
        int left = pieces.back()->x, right = 0, top = band.y + band.height, bottom = band.y;
        for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
            if (right != 0 && (*p)->x + (*p)->width + band.height / 2 < left) {
                break;
            }
            left = std::min(left, (*p)->x);
            right = std::max(right, (*p)->x + (*p)->width);
            top = std::min(top, (*p)->y);
            bottom = std::max(bottom, (*p)->y + (*p)->height);
        }
        const int tall = bottom - top, wide = right - left;
        if (tall * 10 < band.height * 6 || wide * 5 < tall * 7 || wide > 5 * tall) {
            continue;  // no run of two to five characters of the line's size
        }
        const int margin = tall / 4;
        const cv::Rect box(left - margin, top - margin, wide + 2 * margin, tall + 2 * margin);
        NameFit fit;
        const Line found = nameReadAgain(card, box, tall, Line{}, fit);
        if (fit.sure && found.confidence >= 50) {
            line.text = line.text.substr(0, front) + found.text;
        }
    }
}

void TesseractReader::readUnreadNameLines(const cv::Mat& card, const std::vector<InkPiece>& ink,
                                          std::vector<Line>& lines, size_t& across) {
    if (lines.empty()) {
        return;
    }
    // The type most lines are set in: a name is set larger.
    std::vector<int> heights;
    for (const Line& l : lines) {
        heights.push_back(l.height);
    }
    std::nth_element(heights.begin(), heights.begin() + static_cast<long>(heights.size() / 2),
                     heights.end());
    const int common = heights[heights.size() / 2];
    std::vector<InkBox> boxes;
    for (const InkPiece& p : ink) {
        if (p.height < 6 || p.height > 200 || p.width > 200 || onALine(lines, p.cx, p.cy)) {
            continue;
        }
        boxes.push_back(InkBox{p.x, p.y, p.x + p.width, p.y + p.height});
    }
    // Hundreds of pieces no line covers are a picture or a pattern, no name left out (and
    // joining them would cost more than the card's reading).
    if (boxes.size() > 300) {
        return;
    }
    joinIntoRuns(boxes, true);
    for (const InkBox& b : boxes) {
        const int tall = b.y1 - b.y0, length = b.x1 - b.x0;
        if (tall < 30 || tall > 150 || tall * 10 < common * 11 || length * 5 < tall * 7 ||
            length > 5 * tall) {
            continue;  // no run of two to five large characters
        }
        const int margin = tall / 4;
        const cv::Rect box(b.x0 - margin, b.y0 - margin, length + 2 * margin, tall + 2 * margin);
        NameFit fit;
        Line found = nameReadAgain(card, box, tall, Line{"", b.x0, b.y0, length, tall, 0}, fit);
        if (found.text.empty() || found.confidence < 50 || fit.score <= NameFit::kNoNameInFront) {
            continue;
        }
        found.x = b.x0;
        found.y = b.y0;
        found.width = length;
        found.height = tall;
        across = std::min(across, lines.size());
        const size_t at = static_cast<size_t>(
            std::find_if(lines.begin(), lines.begin() + static_cast<long>(across),
                         [&found](const Line& l) { return l.y > found.y; }) -
            lines.begin());
        lines.insert(lines.begin() + static_cast<long>(at), found);
        ++across;
    }
}

namespace {

// A column of Chinese (a strip of the card, upright characters one under the other) laid out as
// a line: its characters cut apart at the blank rows between them and set left to right, a
// fifth of a character apart, on paper of the strip's own colour. A character of several
// pieces one over another (二, 至) stays whole: pieces join while they fit in a character's
// height (the ink's breadth); a run of characters with no blank row between them is cut in
// equal parts. `size` is set to the characters' size. Empty when the strip holds no ink.
cv::Mat laidAcross(const cv::Mat& strip, int& size) {
    cv::Mat ink;
    cv::threshold(strip, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    std::vector<int> rows(static_cast<size_t>(ink.rows), 0);
    int left = ink.cols, right = -1;
    for (int y = 0; y < ink.rows; ++y) {
        const unsigned char* row = ink.ptr<unsigned char>(y);
        for (int x = 0; x < ink.cols; ++x) {
            if (row[x] != 0) {
                ++rows[static_cast<size_t>(y)];
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    size = right - left + 1;
    if (right < 0 || size < 8) {
        return {};
    }
    // Runs of rows with ink, a speck's single dots left out.
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < ink.rows; ++y) {
        if (rows[static_cast<size_t>(y)] < 2) {
            continue;
        }
        if (!runs.empty() && runs.back().second == y) {
            runs.back().second = y + 1;
        } else {
            runs.emplace_back(y, y + 1);
        }
    }
    std::vector<std::pair<int, int>> cells;
    for (const auto& run : runs) {
        if (!cells.empty() && run.second - cells.back().first <= size * 6 / 5) {
            cells.back().second = run.second;
        } else {
            cells.push_back(run);
        }
    }
    std::vector<std::pair<int, int>> cut;
    for (const auto& cell : cells) {
        const int tall = cell.second - cell.first;
        const int parts = std::max(1, (tall + size / 3) / size);
        for (int i = 0; i < parts; ++i) {
            cut.emplace_back(cell.first + tall * i / parts, cell.first + tall * (i + 1) / parts);
        }
    }
    const unsigned char paper = paperShade(strip);
    const int gap = std::max(2, size / 5);
    const int wide = gap + static_cast<int>(cut.size()) * (size + gap);
    int tallest = 0;
    for (const auto& cell : cut) {
        tallest = std::max(tallest, cell.second - cell.first);
    }
    cv::Mat line(tallest + 2 * gap, wide, CV_8UC1, cv::Scalar(paper));
    int x = gap;
    for (const auto& cell : cut) {
        const int h = cell.second - cell.first;
        const cv::Mat glyph = strip(cv::Rect(left, cell.first, size, h));
        glyph.copyTo(line(cv::Rect(x, (line.rows - h) / 2, size, h)));
        x += size + gap;
    }
    return line;
}

}  // namespace

void TesseractReader::rereadNameColumns(const cv::Mat& card, std::vector<Line>& lines) {
    for (Line& line : lines) {
        // A line of a column: `height` is the column's breadth, `width` its length down the card.
        const size_t chinese = cjkCharacters(line.text);
        const bool digits = std::any_of(line.text.begin(), line.text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if (line.height < 30 || line.width <= line.height || chinese < 2 || chinese > 10 ||
            digits) {
            continue;  // no name: a piece of an address or a number's label
        }
        const NameFit before = nameFit(line.text);
        if (before.score == NameFit::kNoName || before.sure) {
            continue;
        }
        const cv::Rect box = columnStrip(card, line);
        if (box.empty()) {
            continue;
        }
        int size = 0;
        const cv::Mat across = laidAcross(card(box), size);
        if (across.empty()) {
            continue;
        }
        NameFit fit = before;
        const Line chosen =
            nameReadAgain(across, cv::Rect(0, 0, across.cols, across.rows), size, line, fit);
        if (fit.score > before.score && fit.score > NameFit::kNoNameInFront) {
            line.text = withBetterName(line.text, chosen.text);
            line.confidence = chosen.confidence;
        }
    }
}

std::vector<ColumnAcross> TesseractReader::addressLaidAcross(const cv::Mat& whole, int& size) {
    cv::Mat ink;
    cv::threshold(whole, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    // The column itself: a strip the page reading made too broad holds a piece of the column
    // beside it, apart from it by blank paper all the way down; the band with the most ink is
    // the column's.
    const cv::Rect band = inkiestBand(ink);
    const cv::Mat strip = whole(band);
    ink = ink(band);
    struct Cell {
        int top, bottom, left, right;
        bool sideways = false;
        size_t first = 0, last = 0;  // the runs it is made of
        bool across = false;         // digits set across the column, upright ("143")
        bool doubtful = false;       // narrow, read on its side as digits doubtfully
        std::string digits{};        // as the Latin model read it on its side, when surely
    };
    // Runs of rows with ink (a speck's single dots left out), each with the breadth of its ink.
    std::vector<Cell> runs;
    for (int y = 0; y < ink.rows; ++y) {
        const unsigned char* row = ink.ptr<unsigned char>(y);
        int count = 0, l = ink.cols, r = -1;
        for (int x = 0; x < ink.cols; ++x) {
            if (row[x] != 0) {
                ++count;
                l = std::min(l, x);
                r = std::max(r, x);
            }
        }
        if (count < 2) {
            continue;
        }
        if (!runs.empty() && runs.back().bottom == y) {
            Cell& run = runs.back();
            run.bottom = y + 1;
            run.left = std::min(run.left, l);
            run.right = std::max(run.right, r);
        } else {
            runs.push_back(Cell{y, y + 1, l, r});
        }
    }
    // The characters' size: the breadth of most runs (a character is one run or a few); the
    // strip may be wider than its characters, and a line across at its end wider still.
    if (runs.size() < 3) {
        return {};
    }
    std::vector<int> breadths;
    for (const Cell& run : runs) {
        breadths.push_back(run.right - run.left + 1);
    }
    std::nth_element(breadths.begin(), breadths.begin() + breadths.size() * 3 / 4, breadths.end());
    size = breadths[breadths.size() * 3 / 4];
    if (size < 8) {
        return {};
    }
    // A run wider than the characters is a line across at the strip's end, unless it is a short
    // group of digits set across the column among its characters ("和平東路 143 號", a postcode
    // before the city), a character close above it or below.
    for (size_t i = 0; i < runs.size(); ++i) {
        Cell& run = runs[i];
        const int w = run.right - run.left, h = run.bottom - run.top;
        const bool among = (i > 0 && runs[i - 1].bottom + size >= run.top) ||
                           (i + 1 < runs.size() && runs[i + 1].top <= run.bottom + size);
        run.across = w > size && w * 2 <= size * 5 && h * 10 <= size * 9 && among;
    }
    std::erase_if(runs, [size](const Cell& run) {
        return (run.right - run.left) * 3 > size * 4 && !run.across;
    });
    if (runs.empty()) {
        return {};
    }
    // Pieces of one character joined while they fit in its height; narrow pieces close one
    // under the other (the digits of a number set sideways) joined however long they run.
    auto narrow = [size](const Cell& c) { return (c.right - c.left + 1) * 8 <= size * 7; };
    auto cellsOf = [&runs, &narrow, size](size_t from, size_t to, bool digitsToo) {
        std::vector<Cell> cells;
        for (size_t i = from; i <= to; ++i) {
            const Cell& run = runs[i];
            if (!cells.empty()) {
                Cell& last = cells.back();
                const bool fits = run.bottom - last.top <= size * 6 / 5;
                const bool digits =
                    digitsToo && narrow(last) && narrow(run) && run.top - last.bottom <= size / 3;
                if (fits || digits) {
                    last = Cell{last.top,
                                run.bottom,
                                std::min(last.left, run.left),
                                std::max(last.right, run.right),
                                false,
                                last.first,
                                i};
                    continue;
                }
            }
            cells.push_back(Cell{run.top, run.bottom, run.left, run.right, false, i, i});
        }
        return cells;
    };
    std::vector<Cell> cells = cellsOf(0, runs.size() - 1, true);
    // A piece far past the column's last character or before its first (the end of a mail
    // address set across the card there) is none of the column's.
    if (cells.size() >= 3 && cells.back().top - cells[cells.size() - 2].bottom > size) {
        cells.pop_back();
    }
    if (cells.size() >= 3 && cells[1].top - cells.front().bottom > size) {
        cells.erase(cells.begin());
    }
    const unsigned char paper = paperShade(strip);
    // A piece read alone: as one line of digits by the Latin model, or as one character by the
    // Chinese model; what it read and how surely (none when it read nothing).
    struct Piece {
        float sure = 0;
        std::string text;
    };
    auto readPiece = [paper](tesseract::TessBaseAPI* api, const cv::Mat& piece, int height) {
        cv::Mat big;
        const double scale = static_cast<double>(height) / std::max(1, piece.rows);
        cv::resize(piece, big, cv::Size(), scale, scale, cv::INTER_CUBIC);
        const int pad = std::max(4, big.rows / 3);
        cv::copyMakeBorder(big, big, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(paper));
        api->SetImage(big.data, big.cols, big.rows, 1, static_cast<int>(big.step));
        api->SetSourceResolution(300);
        std::unique_ptr<char[]> text(api->GetUTF8Text());
        const float sure = static_cast<float>(api->MeanTextConf());
        api->Clear();
        std::string read = text ? text.get() : "";
        std::erase_if(read, [](char c) { return c == '\n' || c == ' '; });
        return read.empty() ? Piece{} : Piece{sure, read};
    };
    // A cell's characters, `breadth` wide about its middle.
    const int breadth = std::min(size + 4, strip.cols);
    auto leftOf = [&strip, breadth](const Cell& c) {
        return std::clamp((c.left + c.right) / 2 - breadth / 2, 0, strip.cols - breadth);
    };
    bool doubts = false;
    for (Cell& cell : cells) {
        const int tall = cell.bottom - cell.top;
        if (cell.first == cell.last && runs[cell.first].across) {
            cell.across = true;
            continue;
        }
        if (narrow(cell) && latinApi_ != nullptr && lineApi_ != nullptr) {
            const cv::Mat piece = strip(cv::Rect(leftOf(cell), cell.top, breadth, tall));
            cv::Mat turned;
            cv::rotate(piece, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
            latinApi_->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
            latinApi_->SetVariable("tessedit_char_whitelist", "0123456789");
            const Piece small = readPiece(latinApi_, turned, 40);
            const Piece large = readPiece(latinApi_, turned, 56);
            const Piece& digits = large.sure > small.sure ? large : small;
            const float asDigits = digits.sure;
            latinApi_->SetVariable("tessedit_char_whitelist", "");
            lineApi_->SetPageSegMode(tesseract::PSM_SINGLE_CHAR);
            const float upright = readPiece(lineApi_, piece, std::max(40, tall * 40 / size)).sure;
            lineApi_->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
            // Upright nothing at all in a character's room, digits on its side: "11" set
            // sideways is two strokes no character is made of (a piece taller than a character,
            // two narrow ones joined, reads as no one character either); read as digits
            // doubtfully, it may be either ("11" in a serif type is much like 二).
            const bool noCharacter = upright == 0 && tall * 5 <= size * 6;
            cell.sideways = asDigits > upright && (asDigits >= 60 || noCharacter);
            cell.doubtful = !cell.sideways && asDigits >= 40;
            cell.digits = asDigits >= 80 ? digits.text : std::string();
            doubts = doubts || cell.doubtful;
        }
    }
    const int gap = std::max(2, size / 5);
    // A group set across keeps its own width, a little paper about it.
    auto acrossBox = [&strip](const Cell& c) {
        const int left = std::max(0, c.left - 2), right = std::min(strip.cols, c.right + 3);
        return cv::Rect(left, c.top, right - left, c.bottom - c.top);
    };
    // The line with the cells laid as decided, or with the doubtful ones turned too.
    auto layOut = [&](bool turnDoubtful) {
        ColumnAcross laid;
        std::vector<Cell> cut;
        for (Cell cell : cells) {
            cell.sideways = cell.sideways || (turnDoubtful && cell.doubtful);
            if (cell.across || cell.sideways) {
                laid.digits.push_back(cell.across ? std::string() : cell.digits);
                cut.push_back(cell);
                continue;
            }
            // Upright: characters (digits one under the other among them), a run of characters
            // with no blank row between them cut in equal parts.
            for (const Cell& c : cellsOf(cell.first, cell.last, false)) {
                const int h = c.bottom - c.top;
                const int parts = std::max(1, (h + size / 3) / size);
                for (int i = 0; i < parts; ++i) {
                    cut.push_back(
                        Cell{c.top + h * i / parts, c.top + h * (i + 1) / parts, c.left, c.right});
                }
            }
        }
        int wide = gap, tallest = 0;
        for (const Cell& cell : cut) {
            const int h = cell.bottom - cell.top;
            wide += (cell.sideways ? h : cell.across ? acrossBox(cell).width : breadth) + gap;
            tallest = std::max(tallest, cell.sideways ? breadth : h);
        }
        cv::Mat line(tallest + 2 * gap, wide, CV_8UC1, cv::Scalar(paper));
        int x = gap;
        for (const Cell& cell : cut) {
            const int h = cell.bottom - cell.top;
            if (cell.across) {
                const cv::Rect box = acrossBox(cell);
                strip(box).copyTo(line(cv::Rect(x, (line.rows - h) / 2, box.width, h)));
                x += box.width + gap;
                continue;
            }
            const cv::Mat glyph = strip(cv::Rect(leftOf(cell), cell.top, breadth, h));
            if (cell.sideways) {
                cv::Mat upright;
                cv::rotate(glyph, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
                upright.copyTo(line(cv::Rect(x, (line.rows - breadth) / 2, h, breadth)));
                x += h + gap;
            } else {
                glyph.copyTo(line(cv::Rect(x, (line.rows - h) / 2, breadth, h)));
                x += breadth + gap;
            }
        }
        laid.line = line;
        return laid;
    };
    std::vector<ColumnAcross> ways{layOut(false)};
    if (doubts) {
        ways.push_back(layOut(true));
    }
    return ways;
}

void TesseractReader::rereadAddressColumns(const cv::Mat& card, std::vector<Line>& lines) {
    if (!startColumnModels() || lineApi_ == nullptr) {
        return;
    }
    const auto holds = [](const std::string& text, std::initializer_list<const char*> marks) {
        return std::any_of(marks.begin(), marks.end(),
                           [&text](const char* m) { return text.find(m) != std::string::npos; });
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        Line& line = lines[i];
        // A line of a column: `height` is the column's breadth, `width` its length down the card.
        if (line.height < 16 || line.width < 4 * line.height) {
            continue;
        }
        AddressFit before = addressFit(line.text);
        // The street's column after the place's ("光復 153 巷 149 38" after "地址 402 彰化縣員林
        // 市", its 街 lost) is no address alone: weighed after the place.
        std::string place;
        if (before.score == AddressFit::kNoAddress && i > 0 &&
            holds(line.text, {"巷", "弄", "號", "樓", "路", "街", "段"}) &&
            std::any_of(line.text.begin(), line.text.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            const Line& previous = lines[i - 1];
            const int apart = line.y - (previous.y + previous.height);
            if (apart >= -line.height / 2 && apart <= 2 * line.height &&
                !holds(previous.text, {"號", "巷", "弄", "樓"}) &&
                addressFit(previous.text).score != AddressFit::kNoAddress) {
                place = previous.text + " ";
            }
        }
        if (!place.empty()) {
            // Still the place alone: the street's column misread past being one; any reading
            // that makes an address of the two is better.
            before = addressFit(place + line.text);
            if (before.placeOnly) {
                before = AddressFit{-100, false, false};
            }
        }
        if (before.score == AddressFit::kNoAddress || before.sound) {
            continue;
        }
        const cv::Rect box = columnStrip(card, line);
        if (box.empty()) {
            continue;
        }
        int size = 0;
        const std::vector<ColumnAcross> ways = addressLaidAcross(card(box), size);
        Line chosen = line;
        AddressFit fit = before;
        for (const ColumnAcross& across : ways) {
            for (const int height : {36, 48}) {
                Line again =
                    readBox(across.line, cv::Rect(0, 0, across.line.cols, across.line.rows),
                            static_cast<double>(height) / size, false);
                again.text = withDigitsRead(again.text, across.digits);
                const AddressFit f = addressFit(place + again.text);
                if (again.confidence >= 50 && f.score > fit.score &&
                    (before.placeOnly || !f.placeOnly)) {
                    chosen = again;
                    fit = f;
                }
            }
        }
        if (fit.score > before.score) {
            line.text = chosen.text;
            line.confidence = chosen.confidence;
        }
    }
}

void TesseractReader::readUnreadNameColumns(const cv::Mat& card, const std::vector<InkPiece>& ink,
                                            std::vector<Line>& lines) {
    // The pieces outside every line (a line's box is turned: x down the card, y from the right).
    std::vector<InkBox> boxes;
    for (const InkPiece& p : ink) {
        if (p.height < 4 || p.height > 200 || p.width > 200 ||
            onALine(lines, p.cy, card.cols - p.cx)) {
            continue;
        }
        boxes.push_back(InkBox{p.x, p.y, p.x + p.width, p.y + p.height});
    }
    joinIntoRuns(boxes, false);
    for (const InkBox& b : boxes) {
        const int breadth = b.x1 - b.x0, length = b.y1 - b.y0;
        if (breadth < 30 || breadth > 150 || length * 5 < breadth * 7 || length > 5 * breadth) {
            continue;  // no column of two to five large characters
        }
        const int margin = breadth / 4;
        const cv::Rect box =
            cv::Rect(b.x0 - margin, b.y0 - margin, breadth + 2 * margin, length + 2 * margin) &
            cv::Rect(0, 0, card.cols, card.rows);
        int size = 0;
        const cv::Mat across = laidAcross(card(box), size);
        if (across.empty()) {
            continue;
        }
        Line chosen{"", b.y0, card.cols - b.x1, breadth, length, 0};
        NameFit fit;
        for (const int way : {32, 48}) {
            const Line again = readBox(across, cv::Rect(0, 0, across.cols, across.rows),
                                       static_cast<double>(way) / size, false);
            const NameFit f = nameFit(again.text);
            if (again.confidence >= 50 && f.score > NameFit::kNoNameInFront &&
                (chosen.text.empty() || f.score > fit.score)) {
                chosen.text = again.text;
                chosen.confidence = again.confidence;
                fit = f;
            }
        }
        if (!chosen.text.empty()) {
            std::erase(chosen.text, ' ');
            const auto at = std::find_if(lines.begin(), lines.end(),
                                         [&chosen](const Line& l) { return l.y > chosen.y; });
            lines.insert(at, chosen);
        }
    }
}

// On a photograph small type comes out of the straightening blurred and pale: a thin stroke
// spread over a few grey pixels, which the recogniser reads as another digit or character (0970
// as 0870, 道 as 遂, a dash as "~"). Reading such a line again on its own, with the grey
// darkened so that the strokes stand out from the paper, and keeping the surer reading mends many
// of them. Darkening the whole card does not serve: large type (a name) grows too heavy and is
// lost. A reading that holds fewer digits (or loses an extension's "#") is not taken: a number is
// not given up for a surer reading of its label.
void TesseractReader::rereadSmallType(const cv::Mat& card, std::vector<Line>& lines,
                                      size_t across) {
    // The grey of the card darkened (a power of 2: mid grey 128 to 64, paper 240 to 213).
    cv::Mat lut(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) {
        lut.at<unsigned char>(i) = cv::saturate_cast<unsigned char>(i * i / 255.0);
    }
    cv::Mat darker;
    cv::LUT(card, lut, darker);
    for (size_t i = 0; i < std::min(across, lines.size()); ++i) {
        Line& line = lines[i];
        const bool digits = std::any_of(line.text.begin(), line.text.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '@'; });
        if (!digits || line.confidence >= 88 || line.height > 44 || line.width <= line.height) {
            continue;
        }
        const int margin = std::max(4, line.height / 4);
        const int x0 = std::max(0, line.x - margin);
        const int y0 = std::max(0, line.y - margin);
        const int x1 = std::min(card.cols, line.x + line.width + margin);
        const int y1 = std::min(card.rows, line.y + line.height + margin);
        api_->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        api_->SetImage(darker.data + static_cast<size_t>(y0) * darker.step + x0, x1 - x0, y1 - y0,
                       1, static_cast<int>(darker.step));
        api_->SetSourceResolution(300);
        std::unique_ptr<char[]> text(api_->GetUTF8Text());
        const float confidence = static_cast<float>(api_->MeanTextConf());
        api_->Clear();
        if (!text) {
            continue;
        }
        std::string again = text.get();
        while (!again.empty() && (again.back() == '\n' || again.back() == ' ')) {
            again.pop_back();
        }
        const auto count = [](const std::string& t) {
            return std::count_if(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        // An extension's "#" read as a 4 by the darker reading is no digit won.
        const auto hashes = [](const std::string& t) {
            return std::count(t.begin(), t.end(), '#');
        };
        if (!again.empty() && confidence > line.confidence && count(again) >= count(line.text) &&
            hashes(again) >= hashes(line.text)) {
            line.text = again;
            line.confidence = confidence;
        }
    }
}

std::vector<Line> TesseractReader::recognise(const Image& image, const std::atomic<bool>* cancel) {
    const bool usable =
        api_ != nullptr && image.data != nullptr && image.width > 0 && image.height > 0 &&
        (image.bytesPerPixel == 1 || image.bytesPerPixel == 3 || image.bytesPerPixel == 4) &&
        image.bytesPerLine >= image.width * image.bytesPerPixel;
    if (!usable) {
        return {};
    }
    threadsByLoad();
    const int types[] = {0, CV_8UC1, 0, CV_8UC3, CV_8UC4};
    const cv::Mat source(image.height, image.width, types[image.bytesPerPixel],
                         const_cast<unsigned char*>(image.data),
                         static_cast<size_t>(image.bytesPerLine));
    cv::Mat grey;
    if (image.bytesPerPixel == 1) {
        grey = source;
    } else {
        cv::cvtColor(source, grey,
                     image.bytesPerPixel == 3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
    }
    bool photographed = false;
    const cv::Mat flat = straightened(grey, image.dpi, photographed);
    cv::Mat card = evened(flat, photographed);
    if (!card.isContinuous()) {
        card = card.clone();
    }
    const int w = card.cols, h = card.rows, stride = static_cast<int>(card.step);
    // A picture without ink (an empty page, one colour) holds no text: not worth three readings.
    if (cv::countNonZero(card < 128) < w * h / 2000) {
        return {};
    }

    // A card written in columns is read column by column first; one written across (or a
    // column reading that found little Chinese) across, in blocks and, when that is doubtful,
    // as sparse text; a card across with little Chinese may still stand in columns.
    const bool columns = writtenInColumns(card);
    // The card's pieces of ink, found once for the readings that weigh them.
    std::optional<std::vector<InkPiece>> ink;
    const auto inkOfCard = [&ink, &card]() -> const std::vector<InkPiece>& {
        if (!ink) {
            ink = inkPieces(card);
        }
        return *ink;
    };
    Reading best;
    if (columns) {
        best = readColumns(card.data, w, h, stride, cancel);
    }
    if (cancel != nullptr && cancel->load()) {
        return {};
    }
    if (!columns || chineseLines(best.lines) < 2) {
        Reading across = read(api_, tesseract::PSM_AUTO, card.data, w, h, stride, cancel);
        if (cancel != nullptr && cancel->load()) {
            return {};
        }
        double meanConfidence = 0;
        for (const Line& l : across.lines) {
            meanConfidence += l.confidence / static_cast<double>(across.lines.size());
        }
        const bool textLeftOut = unreadText(inkOfCard(), across.lines) >= 8;
        if (across.lines.size() < 5 || meanConfidence < 75 || textLeftOut) {
            Reading sparse =
                read(api_, tesseract::PSM_SPARSE_TEXT, card.data, w, h, stride, cancel);
            if (sparse.score > across.score) {
                std::swap(across, sparse);
            }
            // A block the block finder left out (taken for a picture beside a logo): the other
            // reading's lines where the kept one has none.
            if (textLeftOut) {
                for (const Line& l : sparse.lines) {
                    const bool free =
                        std::none_of(across.lines.begin(), across.lines.end(), [&l](const Line& o) {
                            return l.x < o.x + o.width && o.x < l.x + l.width &&
                                   l.y < o.y + o.height && o.y < l.y + l.height;
                        });
                    if (free && l.confidence >= 60) {
                        joinOrAdd(across.lines, l);
                    }
                }
                across.score = score(across.lines);
            }
        }
        // A card the ink shows in columns keeps its column reading unless the reading across
        // finds as much Chinese: across, the columns give pieces of characters read as short
        // lines, doubtfully but many.
        if (across.score > best.score &&
            (!columns || chineseLines(across.lines) >= chineseLines(best.lines))) {
            best = std::move(across);
        }
        if (!columns && chineseLines(best.lines) < 2) {
            Reading vertical = readColumns(card.data, w, h, stride, cancel);
            if (vertical.score > best.score) {
                best = std::move(vertical);
            }
        }
    }
    if (!best.vertical) {
        best.across = joinPartsOfLines(best.lines, std::min(best.across, best.lines.size()));
        readPastLogos(card, inkOfCard(), best.lines, best.across);
        rereadCompanies(card, best.lines);
        widenOverUnreadInk(card, inkOfCard(), best.lines);
        rereadName(card, inkOfCard(), best.lines);
        rereadNameAfterRomanised(card, inkOfCard(), best.lines);
        readUnreadNameLines(card, inkOfCard(), best.lines, best.across);
    } else {
        rereadNameColumns(card, best.lines);
        readUnreadNameColumns(card, inkOfCard(), best.lines);
        rereadAddressColumns(card, best.lines);
    }
    if (photographed) {
        rereadSmallType(card, best.lines, best.across);
    }
    if (cancel != nullptr && cancel->load()) {
        return {};
    }
    return best.lines;
}

}  // namespace card

extern "C" __attribute__((visibility("default"))) card::RecogniserEngine* kestCardOcrCreate(
    const char* languages) {
    try {
        return new card::TesseractReader(languages);
    } catch (...) {
        return nullptr;  // out of memory: the caller says the recogniser could not start
    }
}
