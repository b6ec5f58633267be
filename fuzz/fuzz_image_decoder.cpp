// The PNG and JPEG decoder of received and cached image files: a decoded
// image is exactly as large as it says, and the direct PNG path never answers
// differently from libpng.
#include "FuzzSupport.h"
#include "Platform/UI/ImageDecoder.h"
#include "Platform/UI/PngDirect.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > Fuzz::kMaxInput) return 0;
    const QByteArray file = Fuzz::bytes(data, size);
    if (auto direct = PngDirect::decode(file)) {
        auto libpng = ImageDecoder::decodePngWithLibpng(file);
        if (!libpng || libpng->width != direct->width || libpng->height != direct->height
            || libpng->bitsPerPixel != direct->bitsPerPixel || libpng->bitmapInfo != direct->bitmapInfo
            || libpng->pixels != direct->pixels)
            std::abort();
    }
    auto image = ImageDecoder::decode(file);
    if (!image) return 0;
    if (image->width <= 0 || image->height <= 0
        || image->bytesPerRow < qint64(image->width) * image->bitsPerPixel / 8
        || image->pixels.size() != qint64(image->bytesPerRow) * image->height)
        std::abort();
    return 0;
}
