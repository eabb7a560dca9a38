// The business-card recogniser proper: Tesseract, with the picture prepared by OpenCV and
// Leptonica. Built as the module kest_card_ocr, which card::Recogniser (card_ocr.cpp) loads at its
// first use, so a client that never reads a card never maps these libraries. See card_ocr.h.
#include "card_ocr_engine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

namespace card {

namespace {

bool hasCjk(const std::string& utf8) {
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
    api->SetVariable("thresholding_method", "2");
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
// scaled to 300 dpi, when no card stands out.
cv::Mat straightened(const cv::Mat& grey, int dpi) {
    if (auto corners = findCard(grey)) {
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

// Leptonica: the light evened out (the background brought to one level wherever it lies) and
// the remaining skew taken off.
cv::Mat evened(const cv::Mat& grey) {
    PIX* pix = pixCreate(grey.cols, grey.rows, 8);
    if (pix == nullptr) {
        return grey;
    }
    for (int y = 0; y < grey.rows; ++y) {
        const unsigned char* row = grey.ptr<unsigned char>(y);
        l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
        for (int x = 0; x < grey.cols; ++x) {
            SET_DATA_BYTE(line, x, row[x]);
        }
    }
    PIX* even = pixBackgroundNormSimple(pix, nullptr, nullptr);
    pixDestroy(&pix);
    if (even == nullptr) {
        return grey;
    }
    PIX* straight = pixDeskew(even, 0);
    pixDestroy(&even);
    if (straight == nullptr) {
        return grey;
    }
    cv::Mat out(pixGetHeight(straight), pixGetWidth(straight), CV_8UC1);
    for (int y = 0; y < out.rows; ++y) {
        unsigned char* row = out.ptr<unsigned char>(y);
        const l_uint32* line = pixGetData(straight) + static_cast<size_t>(y) * pixGetWpl(straight);
        for (int x = 0; x < out.cols; ++x) {
            row[x] = static_cast<unsigned char>(GET_DATA_BYTE(line, x));
        }
    }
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
    // A doubtful line read again on its own, at half size, by the Chinese model alone.
    void rereadLine(const unsigned char* grey, int width, int height, int bytesPerLine, Line& line);
    // A word of Latin letters or digits set sideways in a column, read again turned upright by
    // the model for text across.
    void readSideways(const unsigned char* grey, int width, int height, int bytesPerLine,
                      Line& word);

    tesseract::TessBaseAPI* api_ = nullptr;
    tesseract::TessBaseAPI* lineApi_ = nullptr;      // chi_tra only, one line at a time
    tesseract::TessBaseAPI* verticalApi_ = nullptr;  // chi_tra_vert, when a card needs it
    bool verticalTried_ = false;
    std::string error_;
};

struct TesseractReader::Reading {
    std::vector<Line> lines;
    bool vertical = false;
    double score = 0;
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
}

// Large thin type (a name in 14 points) is read far better at half its size; the mixed model
// also tends to read a short Chinese word as Latin letters or symbols. Reading the word's box
// again with the Chinese model alone (large type halved), and keeping whichever reading is surer
// fixes both.
void TesseractReader::rereadLine(const unsigned char* grey, int width, int height, int bytesPerLine,
                                 Line& line) {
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
    // A reading with more characters than the box held has caught a neighbour's.
    if (!again.empty() && hasCjk(again) && confidence > line.confidence &&
        visibleCharacters(again) <= visibleCharacters(line.text)) {
        line.text = again;
        line.confidence = confidence;
    }
}

void TesseractReader::readSideways(const unsigned char* grey, int width, int height,
                                   int bytesPerLine, Line& word) {
    const int margin = word.width / 4;
    const int x0 = std::max(0, word.x - margin);
    const int x1 = std::min(width, word.x + word.width + margin);
    // The recogniser's box may have cut the run's first or last digit off.
    const int y0 = std::max(0, word.y - word.width / 3);
    const int y1 = std::min(height, word.y + word.height + word.width / 3);
    if (x1 - x0 < 8 || y1 - y0 < 8) {
        return;
    }
    const cv::Mat all(height, width, CV_8UC1, const_cast<unsigned char*>(grey),
                      static_cast<size_t>(bytesPerLine));
    cv::Mat upright;
    // Set turned a quarter to the right: a quarter to the left stands it up.
    cv::rotate(all(cv::Rect(x0, y0, x1 - x0, y1 - y0)), upright, cv::ROTATE_90_COUNTERCLOCKWISE);
    upright = upright.clone();
    api_->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    api_->SetImage(upright.data, upright.cols, upright.rows, 1, static_cast<int>(upright.step));
    api_->SetSourceResolution(300);
    std::unique_ptr<char[]> text(api_->GetUTF8Text());
    const float confidence = static_cast<float>(api_->MeanTextConf());
    api_->Clear();
    if (!text) {
        return;
    }
    std::string again = text.get();
    while (!again.empty() && (again.back() == '\n' || again.back() == ' ')) {
        again.pop_back();
    }
    // What is set sideways is a number or an address; a label misread as letters is not
    // replaced by other letters.
    const auto digits =
        std::count_if(again.begin(), again.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool shaped = digits >= 2 || again.find('@') != std::string::npos;
    if (!again.empty() && shaped && confidence > word.confidence) {
        word.text = again;
        word.confidence = confidence;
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
            // The vertical model's reading: every Chinese word and every word set sideways
            // stands in a column, even where the line finder saw single characters.
            const bool inColumn =
                column || (api == verticalApi_ && (hasCjk(word.text) || word.height > word.width));
            if (inColumn) {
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
        if (!hasCjk(word.text) && api != api_) {
            readSideways(grey, width, height, bytesPerLine, word);
        }
        // Turned a quarter to the left: down the column becomes left to right, columns from the
        // right become lines from the top.
        word = Line{word.text,   word.y,     width - (word.x + word.width),
                    word.height, word.width, word.confidence};
    }
    reading.vertical = !down.empty();
    reading.lines = linesOfWords(std::move(across));
    for (Line& l : linesOfWords(std::move(down))) {
        reading.lines.push_back(std::move(l));
    }
    reading.score = score(reading.lines);
    return reading;
}

std::vector<Line> TesseractReader::recognise(const Image& image, const std::atomic<bool>* cancel) {
    const bool usable =
        api_ != nullptr && image.data != nullptr && image.width > 0 && image.height > 0 &&
        (image.bytesPerPixel == 1 || image.bytesPerPixel == 3 || image.bytesPerPixel == 4) &&
        image.bytesPerLine >= image.width * image.bytesPerPixel;
    if (!usable) {
        return {};
    }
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
    cv::Mat card = evened(straightened(grey, image.dpi));
    if (!card.isContinuous()) {
        card = card.clone();
    }
    const int w = card.cols, h = card.rows, stride = static_cast<int>(card.step);
    // A picture without ink (an empty page, one colour) holds no text: not worth three readings.
    if (cv::countNonZero(card < 128) < w * h / 2000) {
        return {};
    }

    Reading best = read(api_, tesseract::PSM_AUTO, card.data, w, h, stride, cancel);
    if (cancel != nullptr && cancel->load()) {
        return {};
    }
    // A doubtful reading: the blocks may be too sparse for the block finder.
    double meanConfidence = 0;
    for (const Line& l : best.lines) {
        meanConfidence += l.confidence / static_cast<double>(best.lines.size());
    }
    if (best.lines.size() < 5 || meanConfidence < 75) {
        Reading sparse = read(api_, tesseract::PSM_SPARSE_TEXT, card.data, w, h, stride, cancel);
        if (sparse.score > best.score) {
            best = std::move(sparse);
        }
    }
    // Chinese in columns: a tall card, or little Chinese read across.
    if (h > w || chineseLines(best.lines) < 2) {
        if (!verticalTried_) {
            verticalTried_ = true;
            verticalApi_ = startTesseract("chi_tra_vert+eng", tesseract::PSM_AUTO).release();
        }
        if (verticalApi_ != nullptr) {
            Reading vertical =
                read(verticalApi_, tesseract::PSM_AUTO, card.data, w, h, stride, cancel);
            if (vertical.vertical && vertical.score > best.score) {
                // Mail and web addresses stand across even on a vertical card: kept from the
                // reading across.
                auto address = [](const Line& l) {
                    return l.text.find('@') != std::string::npos ||
                           l.text.find("www") != std::string::npos;
                };
                if (std::none_of(vertical.lines.begin(), vertical.lines.end(), address)) {
                    for (const Line& l : best.lines) {
                        if (address(l)) {
                            vertical.lines.push_back(l);
                        }
                    }
                }
                best = std::move(vertical);
            }
        }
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
