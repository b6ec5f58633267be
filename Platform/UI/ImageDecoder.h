// Decodes an encoded image file (PNG or baseline JPEG) into raw pixels whose
// samples are exact: 8-bit grey, 16-bit grey, or 32-bit colour pixels laid out
// as QImage::Format_RGB32. Sizes are checked before anything is allocated.
#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>

struct DecodedImage {
    enum class ColorSpace { Gray, Rgb };

    int width = 0;
    int height = 0;
    int bitsPerPixel = 0; // 8, 16 or 32
    int bytesPerRow = 0;
    ColorSpace colorSpace = ColorSpace::Gray;
    // The QImage format the pixel layout matches (Grayscale8, Grayscale16 or RGB32).
    QImage::Format bitmapInfo = QImage::Format_Invalid;
    QByteArray pixels; // bytesPerRow × height bytes
};

namespace ImageDecoder
{
// Larger images are refused before any pixel buffer is made.
constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;
constexpr int kMaxSide = 65535;

// Reading order, the same on every device:
// - 16-bit grey samples are least significant byte first;
// - 32-bit pixels are one native-endian 0xffRRGGBB word each (B, G, R, 0xff in
//   memory on little-endian hosts), so colours map to an RGB32 image byte by byte;
// - 1-, 2- and 4-bit grey is expanded to 8 bits, alpha is dropped, palette
//   images and 16-bit colour become 32-bit colour. No gamma is applied.
// No result for a file that is not a readable PNG or JPEG, or is too large.
std::optional<DecodedImage> decode(const QByteArray &file);

// libpng alone: every PNG the direct path (PngDirect) leaves to it goes here,
// and it is the reference that path is tested against.
std::optional<DecodedImage> decodePngWithLibpng(const QByteArray &file);
} // namespace ImageDecoder
