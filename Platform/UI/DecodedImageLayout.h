// The checks and layout every image decoder applies to its result, shared by
// the libpng, libjpeg and direct PNG paths so their results cannot differ.
#pragma once

#include "Platform/UI/ImageDecoder.h"

#include <limits>

namespace DecodedImageLayout
{

// No PNG chunk may be larger (ICC profiles, text and image data chunks alike);
// a file with one is left to libpng's own verdict.
constexpr quint32 kMaxPngChunkBytes = 8 * 1024 * 1024;

inline bool sizeAllowed(quint64 width, quint64 height)
{
    return width > 0 && height > 0 && width <= quint64(ImageDecoder::kMaxSide)
        && height <= quint64(ImageDecoder::kMaxSide) && width * height <= quint64(ImageDecoder::kMaxPixels);
}

// Makes room for the pixels once the geometry is known and checked.
inline bool allocatePixels(
    DecodedImage &out, quint64 width, quint64 height, int bitsPerPixel, quint64 rowBytes)
{
    if (rowBytes != width * quint64(bitsPerPixel / 8)) return false;
    const quint64 total = rowBytes * height;
    if (total > quint64(std::numeric_limits<int>::max())) return false;
    out.width = int(width);
    out.height = int(height);
    out.bitsPerPixel = bitsPerPixel;
    out.bytesPerRow = int(rowBytes);
    out.pixels.resize(int(total));
    return true;
}

inline void setLayout(DecodedImage &out, bool gray, int bitsPerPixel)
{
    out.colorSpace = gray ? DecodedImage::ColorSpace::Gray : DecodedImage::ColorSpace::Rgb;
    out.bitmapInfo = !gray   ? QImage::Format_RGB32
        : bitsPerPixel == 16 ? QImage::Format_Grayscale16
                             : QImage::Format_Grayscale8;
}

} // namespace DecodedImageLayout
