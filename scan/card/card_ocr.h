// The text recogniser for business cards: Tesseract with the Traditional Chinese and English
// models (Debian's tesseract-ocr-chi-tra and tesseract-ocr-eng, and tesseract-ocr-chi-tra-vert
// for text written top to bottom), reading a picture into lines with their boxes and confidences
// for card::extractFields. No Qt.
//
// Before recognition the picture is prepared (OpenCV and Leptonica): the card is found on its
// background (the largest four-cornered outline, else the whole picture), its perspective and
// turn are undone and it is brought to 300 dpi; the light is evened out (a scan by Leptonica's
// background normalisation, a card found on a desk by dividing out the paper's own brightness and
// stretching its ink to black) and the remaining skew taken off; Tesseract then binarises each
// region by its own neighbourhood (Sauvola). Whether the card is written across or in columns is
// judged from the shape of its ink first. A card across is read with the page-segmentation mode for
// blocks and, when that reading is doubtful, again as sparse text; the surer reading (confidence
// times characters) is kept. A card in columns is read by the vertical model (chi_tra_vert) column
// by column, and turned a quarter by the Latin model for the numbers set sideways in its columns
// and the lines across it (a mail address); a card across with little Chinese is tried that way
// too. A label set across the top of a number's column (電話 over the number) is read as one line
// by the Chinese model, and a short run read sideways where the vertical model surely reads
// Chinese gives way to the Chinese.
// A line of large type that may hold the name but whose front is no name of common characters
// (a surname or a given-name character misread or lost) is read again alone by the Chinese model,
// at two sizes and in black and white; the reading whose front fits a name best
// (card::nameFit: common surnames, common given-name characters) is kept. On a card in columns
// the Chinese model reads such a column too, its characters cut apart at the blank rows between
// them and set side by side; a column of large type that no column read covers is read so and
// kept when its front is a name.
// Each recognised line is cut at wide gaps between its words (card::splitAtGaps).
// Boxes are in the prepared picture. A vertical column is handed over turned a quarter to the
// left, so that reading order stays top to bottom and a line's height is its type size: its x is
// the distance from the column's top, its y the distance of its right edge from the card's right
// edge.
// A Recogniser is used by one thread at a time; build one per worker thread. Loading the models
// takes a moment, so keep it for several pictures.
//
// Tesseract, Leptonica and OpenCV live in the module kest_card_ocr (card_ocr_engine.cpp), which
// the first Recogniser loads with dlopen and which stays loaded: a client that never reads a card
// never maps them. The module is looked for in ../lib/kestcrm beside the running program (the
// installed layout), then in the folder the build put it in.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "card_fields.h"

namespace card {

class RecogniserEngine;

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

    // False when the module or the models could not be loaded; error() says why (in Chinese,
    // for the user).
    bool ready() const;
    const std::string& error() const { return error_; }

    // The text lines of the picture in reading order. Empty for a picture without text, an
    // image that is not usable (no pixels, an unknown depth), or when `cancel` became true.
    std::vector<Line> recognise(const Image& image, const std::atomic<bool>* cancel = nullptr);

  private:
    std::unique_ptr<RecogniserEngine> engine_;
    std::string error_;
};

}  // namespace card
