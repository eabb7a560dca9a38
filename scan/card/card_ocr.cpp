// Tesseract behind card::Recogniser. See card_ocr.h.
#include "card_ocr.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace card {

Recogniser::Recogniser(const std::string& languages) {
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // The default data folder of the installed Tesseract; the LSTM engine only.
    if (api->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        error_ = "無法載入文字辨識資料 (" + languages + ").";
        api->End();
        return;
    }
    // Chinese has no blanks between words: keep the ones the card has, add none.
    api->SetVariable("preserve_interword_spaces", "1");
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api_ = api.release();
    auto lineApi = std::make_unique<tesseract::TessBaseAPI>();
    if (lineApi->Init(nullptr, "chi_tra", tesseract::OEM_LSTM_ONLY) == 0) {
        lineApi->SetVariable("preserve_interword_spaces", "1");
        lineApi->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        lineApi_ = lineApi.release();
    }
}

Recogniser::~Recogniser() {
    for (tesseract::TessBaseAPI* api : {api_, lineApi_}) {
        if (api != nullptr) {
            api->End();
            delete api;
        }
    }
}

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
}  // namespace

// Large thin type (a name in 14 points) is read far better at half its size; the mixed model
// also tends to read a short Chinese line as Latin letters. Reading the line's box again, halved,
// with the Chinese model alone, and keeping whichever reading is surer fixes both.
void Recogniser::rereadLine(const Image& image, Line& line) {
    if (lineApi_ == nullptr) {
        return;
    }
    const int margin = line.height / 4;
    const int x0 = std::max(0, line.x - margin);
    const int y0 = std::max(0, line.y - margin);
    const int x1 = std::min(image.width, line.x + line.width + margin);
    const int y1 = std::min(image.height, line.y + line.height + margin);
    const int w = (x1 - x0) / 2;
    const int h = (y1 - y0) / 2;
    if (w < 8 || h < 8) {
        return;
    }
    // Grey, each pixel the mean of a 2 × 2 block.
    std::vector<unsigned char> half(static_cast<size_t>(w) * h);
    auto grey = [&image](int x, int y) {
        const unsigned char* p = image.data + static_cast<size_t>(y) * image.bytesPerLine +
                                 static_cast<size_t>(x) * image.bytesPerPixel;
        return image.bytesPerPixel == 1 ? int(p[0]) : (int(p[0]) + int(p[1]) + int(p[2])) / 3;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int sx = x0 + 2 * x;
            const int sy = y0 + 2 * y;
            half[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(
                (grey(sx, sy) + grey(sx + 1, sy) + grey(sx, sy + 1) + grey(sx + 1, sy + 1)) / 4);
        }
    }
    lineApi_->SetImage(half.data(), w, h, 1, w);
    lineApi_->SetSourceResolution(150);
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
    if (!again.empty() && hasCjk(again) && confidence > line.confidence) {
        line.text = again;
        line.confidence = confidence;
    }
}

namespace {
// Tesseract asks this while it works; a true answer stops it.
bool cancelled(void* cancelFlag, int) {
    const auto* flag = static_cast<const std::atomic<bool>*>(cancelFlag);
    return flag != nullptr && flag->load();
}
}  // namespace

std::vector<Line> Recogniser::recognise(const Image& image, const std::atomic<bool>* cancel) {
    std::vector<Line> lines;
    const bool usable =
        api_ != nullptr && image.data != nullptr && image.width > 0 && image.height > 0 &&
        (image.bytesPerPixel == 1 || image.bytesPerPixel == 3 || image.bytesPerPixel == 4) &&
        image.bytesPerLine >= image.width * image.bytesPerPixel;
    if (!usable) {
        return lines;
    }
    api_->SetImage(image.data, image.width, image.height, image.bytesPerPixel, image.bytesPerLine);
    api_->SetSourceResolution(image.dpi > 0 ? image.dpi : 300);

    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelled;
    monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
    if (api_->Recognize(&monitor) != 0 || (cancel != nullptr && cancel->load())) {
        api_->Clear();
        return lines;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (it) {
        const tesseract::PageIteratorLevel level = tesseract::RIL_TEXTLINE;
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(level));
            if (!text) {
                continue;
            }
            Line line;
            line.text = text.get();
            while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == ' ')) {
                line.text.pop_back();
            }
            if (line.text.empty()) {
                continue;
            }
            int left = 0, top = 0, right = 0, bottom = 0;
            it->BoundingBox(level, &left, &top, &right, &bottom);
            line.x = left;
            line.y = top;
            line.width = right - left;
            line.height = bottom - top;
            line.confidence = it->Confidence(level);
            if (line.confidence < 80 || (!hasCjk(line.text) && line.height > 40)) {
                rereadLine(image, line);
            }
            lines.push_back(std::move(line));
        } while (it->Next(level));
    }
    api_->Clear();
    return lines;
}

}  // namespace card
