#include "ViewportPicture.h"

#include "Classes/transfer/OrbiskImage.h"

ViewportPicture::Source ViewportPicture::Source::of(const OrbiskImage &image)
{
    return Source { image.imageDataPtr(), image.imageWidth(), image.imageHeight(), image.bitsPerPixel(),
        image.bytesPerRow(), image.currentWindowWidth(), image.currentWindowCenter(), image.rescaleSlope(),
        image.rescaleIntercept() };
}

bool ViewportPicture::Source::operator==(const Source &o) const
{
    // Exact comparison: a window that moved by any amount makes a new picture
    // (and a NaN never equals itself, so it never reuses one).
    return pixels == o.pixels && width == o.width && height == o.height && bitsPerPixel == o.bitsPerPixel
        && bytesPerRow == o.bytesPerRow && windowWidth == o.windowWidth && windowCenter == o.windowCenter
        && rescaleSlope == o.rescaleSlope && rescaleIntercept == o.rescaleIntercept;
}

std::shared_ptr<ViewportPicture> ViewportPicture::make(
    const std::shared_ptr<OrbiskImage> &image, const std::optional<UIImage::ScaledPlacement> &placement)
{
    if (!image) return nullptr;
    auto pixels = image->getWindowLevelImage();
    auto picture = pixels ? UIImage::imageWithQImage(*pixels) : nullptr;
    if (!picture) return nullptr;
    if (placement) picture->prepareScaledCopy(*placement);
    auto result = std::make_shared<ViewportPicture>();
    result->m_image = image;
    // Taken after levelling, which decodes the pixels when they were not yet.
    result->m_source = Source::of(*image);
    result->m_picture = std::move(picture);
    return result;
}

bool ViewportPicture::shows(const OrbiskImage &image) const
{
    return m_image.get() == &image && m_source == Source::of(image);
}
