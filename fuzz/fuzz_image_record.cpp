// The image record: its archive in the disk cache (first byte even) and
// the image message reader (first byte odd), then decoding and the
// window-levelled image as the viewer draws it.
#include "Classes/transfer/OrbiskImage.h"
#include "FuzzSupport.h"
#include "Platform/Xml/XmlElement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > Fuzz::kMaxInput) return 0;
    const QByteArray input = Fuzz::bytes(data + 1, size - 1);
    std::shared_ptr<OrbiskImage> image;
    if (data[0] % 2 == 0) {
        image = KeyedUnarchiver::unarchiveObjectWithData<OrbiskImage>(input);
    } else if (auto message = XmlElement::parse(input)) {
        image = OrbiskImage::orbiskImageWithXMPPMessage(*message);
    }
    if (!image) return 0;
    image->loadRawImageData(image->originalImageData());
    (void)image->getWindowLevelImage();
    image->adjustLUT(10.0, -5.0);
    (void)image->getWindowLevelImage();
    return 0;
}
