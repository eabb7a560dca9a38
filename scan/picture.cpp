// QImage <-> RgbImage, the picture files and the printed picture. See picture.h.
#include "picture.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <cstring>

#include "jpeg_codec.h"
#include "resize.h"

namespace kest::scan {

namespace {
// A picture file larger than this is not read: no JPEG of an allowed picture comes near it.
constexpr qint64 kMaxPictureFileBytes = 512LL * 1024 * 1024;
}  // namespace

QImage toQImage(const RgbImage& image) {
    if (image.empty()) {
        return QImage();
    }
    QImage q(image.width, image.height, QImage::Format_RGB888);
    // A null QImage here means Qt could not allocate the pixels; decodePicture checks isNull and
    // reports it as out of memory.
    if (q.isNull()) {
        return q;
    }
    // Copied one row at a time because QImage pads each scanline to a multiple of 4 bytes while
    // RgbImage rows are packed: a width of 5 has 15 bytes of pixels in a 16-byte scanline.
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(q.scanLine(y), image.row(y), size_t(image.width) * 3);
    }
    return q;
}

RgbImage fromQImage(const QImage& image) {
    if (image.isNull()) {
        return RgbImage();
    }
    // Grey, ARGB, indexed and other formats are converted first so each scanline holds R G B
    // bytes; an RGB888 picture is used without conversion.
    const QImage rgb = image.format() == QImage::Format_RGB888
                           ? image
                           : image.convertToFormat(QImage::Format_RGB888);
    // The row copy below leaves out the scanline padding, giving the packed layout RgbImage
    // requires.
    RgbImage out(rgb.width(), rgb.height());
    for (int y = 0; y < out.height; ++y) {
        std::memcpy(out.row(y), rgb.constScanLine(y), size_t(out.width) * 3);
    }
    return out;
}

PictureFileKind pictureFileKind(const QString& path) {
    // Only the last four characters count, so "a.jpg" and "A.Jpg" are Jpeg while "scan.jpeg" is
    // Other, since its last four are "jpeg".
    const QString ending = path.right(4).toUpper();
    if (ending == ".BMP") {
        return PictureFileKind::Bmp;
    }
    if (ending == ".JPG") {
        return PictureFileKind::Jpeg;
    }
    return PictureFileKind::Other;
}

bool decodePicture(std::span<const uint8_t> jpeg, QImage& picture, QString& error) {
    RgbImage decoded;
    std::string why;
    if (!decodeJpeg(jpeg, decoded, why)) {
        error = QString::fromStdString(why);
        return false;
    }
    QImage q = toQImage(decoded);
    if (q.isNull()) {
        error = "out of memory";
        return false;
    }
    // `picture` is assigned only after both the decode and the conversion succeed, so a failure
    // leaves it as it was.
    picture = q;
    return true;
}

bool encodePicture(const QImage& picture, std::vector<uint8_t>& jpeg, QString& error) {
    // Cleared first so that any failure, including the null picture below, leaves `jpeg` empty.
    jpeg.clear();
    if (picture.isNull()) {
        error = "no picture to encode";
        return false;
    }
    // The rows go to the encoder straight from the picture: a copy of a page scan would be tens
    // of megabytes touched once.
    const QImage rgb = picture.format() == QImage::Format_RGB888
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB888);
    std::string why;
    // The row source hands out pointers straight into rgb's scanlines, so `rgb` must outlive the
    // call; the padding after each row's width * 3 bytes is not part of the row.
    const bool ok = encodeJpegRows(
        rgb.width(), rgb.height(), [&rgb](int y) { return rgb.constScanLine(y); }, vectorSink(jpeg),
        why);
    if (!ok) {
        // Cleared again because the sink may already have appended part of a file before the
        // failure.
        jpeg.clear();
        error = QString::fromStdString(why);
    }
    return ok;
}

bool loadPictureFile(const QString& path, QImage& picture, QString& error) {
    const PictureFileKind kind = pictureFileKind(path);
    // Other endings succeed without opening the file or touching `picture`.
    if (kind == PictureFileKind::Other) {
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    // Both size checks run before any byte is read, so an oversized file is never loaded; the
    // pixel limit itself is applied by decodeJpeg for JPEG and below for BMP.
    if (file.size() == 0) {
        error = "empty file";
        return false;
    }
    if (file.size() > kMaxPictureFileBytes) {
        error = "file too large";
        return false;
    }
    if (kind == PictureFileKind::Jpeg) {
        const QByteArray bytes = file.readAll();
        return decodePicture(
            std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())),
            picture, error);
    }
    // size() parses only the BMP header, so a picture above kMaxPicturePixels is refused before
    // read() allocates its pixels.
    QImageReader reader(&file, "bmp");
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) {
        error = "not a BMP picture";
        return false;
    }
    if (!pictureSizeAllowed(size.width(), size.height())) {
        error =
            QString("picture of %1 x %2 pixels is too large").arg(size.width()).arg(size.height());
        return false;
    }
    QImage image;
    if (!reader.read(&image)) {
        error = reader.errorString();
        return false;
    }
    // Converted so a loaded BMP has the same Format_RGB888 layout as a decoded JPEG.
    picture = image.convertToFormat(QImage::Format_RGB888);
    return true;
}

bool savePictureFile(const QString& path, const QImage& picture, bool& written, QString& error) {
    // Reset at once so every early return, including success for an Other ending, reports no file
    // written.
    written = false;
    const PictureFileKind kind = pictureFileKind(path);
    if (kind == PictureFileKind::Other) {
        return true;
    }
    if (picture.isNull()) {
        error = "no picture";
        return false;
    }
    // QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed encode
    // or write below leaves any existing file at `path` as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    if (kind == PictureFileKind::Jpeg) {
        std::vector<uint8_t> jpeg;
        if (!encodePicture(picture, jpeg, error)) {
            return false;
        }
        if (file.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size())) !=
            qint64(jpeg.size())) {
            error = file.errorString();
            return false;
        }
    } else {
        QImageWriter writer(&file, "bmp");
        if (!writer.write(picture.convertToFormat(QImage::Format_RGB888))) {
            error = writer.errorString();
            return false;
        }
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    written = true;
    return true;
}

QImage shrinkPicture(const QImage& picture, int w) {
    if (w <= 0 || picture.isNull()) {
        return picture;
    }
    // A 3000 x 2000 picture with w 600 becomes 600 x 400, and a 2000 x 3000 one becomes 400 x 600.
    const PictureSize size = shrinkSize(w, picture.width(), picture.height());
    return toQImage(resizeArea(fromQImage(picture), size.width, size.height));
}

}  // namespace kest::scan
