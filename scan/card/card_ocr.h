// The text recogniser for business cards: Tesseract with the Traditional Chinese and English
// models (Debian's tesseract-ocr-chi-tra and tesseract-ocr-eng), reading a picture into lines
// with their boxes and confidences for card::extractFields. No Qt.
// A Recogniser is used by one thread at a time; build one per worker thread. Loading the models
// takes a moment, so keep it for several pictures.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "card_fields.h"

namespace tesseract {
class TessBaseAPI;
}

namespace card {

// Pixels in memory, not owned: 1 (grey), 3 (RGB) or 4 (RGBA/RGBX) bytes per pixel, rows
// `bytesPerLine` apart, top row first.
struct Image {
    const unsigned char* data = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    int bytesPerLine = 0;
    int dpi = 300;  // what the scan was made at; a guess helps the recogniser size the text
};

class Recogniser {
  public:
    // Languages as Tesseract names them; the default reads Chinese and Latin text.
    explicit Recogniser(const std::string& languages = "chi_tra+eng");
    ~Recogniser();
    Recogniser(const Recogniser&) = delete;
    Recogniser& operator=(const Recogniser&) = delete;

    // False when the models could not be loaded; error() says why (in Chinese, for the user).
    bool ready() const { return api_ != nullptr; }
    const std::string& error() const { return error_; }

    // The text lines of the picture in reading order. Empty for a picture without text, an
    // image that is not usable (no pixels, an unknown depth), or when `cancel` became true.
    std::vector<Line> recognise(const Image& image, const std::atomic<bool>* cancel = nullptr);

  private:
    // A doubtful line read again on its own, at half size, by the Chinese model alone.
    void rereadLine(const Image& image, Line& line);

    tesseract::TessBaseAPI* api_ = nullptr;
    tesseract::TessBaseAPI* lineApi_ = nullptr;  // chi_tra only, one line at a time
    std::string error_;
};

}  // namespace card
