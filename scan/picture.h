// The picture window's picture as Qt sees it: conversions between QImage and the Qt-free
// RgbImage of the codec and the resize, the two file formats the window reads and writes (BMP
// through Qt's image reader and writer, JPEG through the client's codec), chosen by the last four
// characters of the file name, and the drawing of a printed picture.
// Invariant: every function that reads or writes reports failure through its return value and a
// message, leaves its output untouched on failure, and refuses pictures above kMaxPicturePixels
// before allocating them.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

#include "rgb_image.h"

namespace kest::scan {

QImage toQImage(const RgbImage& image);  // Format_RGB888
RgbImage fromQImage(const QImage& image);

enum class PictureFileKind { Bmp, Jpeg, Other };
// By the last four characters of `path`, in any case: ".BMP", ".JPG"; anything else is Other.
PictureFileKind pictureFileKind(const QString& path);

// Reads a BMP or JPG file into `picture`. Other endings read nothing and succeed with `picture`
// unchanged (the caller decides what that means). False with `error` when the file cannot be
// read or is not the picture its ending claims.
bool loadPictureFile(const QString& path, QImage& picture, QString& error);
// Writes `picture` as BMP or JPEG (quality 90); other endings write nothing and succeed; `written`
// tells whether a file was written.
bool savePictureFile(const QString& path, const QImage& picture, bool& written, QString& error);

// JPEG bytes (as the server stores them) to a picture, and a picture to JPEG bytes.
bool decodePicture(std::span<const uint8_t> jpeg, QImage& picture, QString& error);
bool encodePicture(const QImage& picture, std::vector<uint8_t>& jpeg, QString& error);

// The shrink of the picture window: the longer side becomes w (w <= 0 keeps the picture).
QImage shrinkPicture(const QImage& picture, int w);

}  // namespace kest::scan
