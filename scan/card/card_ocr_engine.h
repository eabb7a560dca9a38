// What the recogniser module (kest_card_ocr: Tesseract, Leptonica and OpenCV) offers the
// client: one entry point that builds a recogniser. card::Recogniser loads the module with
// dlopen at its first use and calls it; nothing else includes this header.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "card_ocr.h"

namespace card {

class RecogniserEngine {
  public:
    virtual ~RecogniserEngine() = default;
    virtual bool ready() const = 0;
    virtual const std::string& error() const = 0;
    virtual std::vector<Line> recognise(const Image& image, const std::atomic<bool>* cancel) = 0;
};

// The file name of the module and the name of its entry point.
inline constexpr const char* kCardOcrModule = "libkest_card_ocr.so";
inline constexpr const char* kCardOcrEntry = "kestCardOcrCreate";

}  // namespace card

// Builds a recogniser for `languages` (as Tesseract names them); never null unless memory ran
// out. The caller owns it.
extern "C" card::RecogniserEngine* kestCardOcrCreate(const char* languages);
using KestCardOcrCreate = card::RecogniserEngine* (*)(const char*);
