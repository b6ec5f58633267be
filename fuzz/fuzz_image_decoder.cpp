// The PNG and JPEG decoder of received and cached image files: a decoded
// image is exactly as large as it says.
#include "FuzzSupport.h"
#include "Platform/UI/ImageDecoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > Fuzz::kMaxInput) return 0;
    auto image = ImageDecoder::decode(Fuzz::bytes(data, size));
    if (!image) return 0;
    if (image->width <= 0 || image->height <= 0
        || image->bytesPerRow < qint64(image->width) * image->bitsPerPixel / 8
        || image->pixels.size() != qint64(image->bytesPerRow) * image->height)
        std::abort();
    return 0;
}
