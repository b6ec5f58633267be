// The window-levelled picture of one image as a viewport shows it, kept with
// everything its pixels were made from (the record, its decoded pixels, its
// current window and its rescale), so that it is made again exactly when one
// of them changes and never otherwise. Made on the main thread, or on a read
// thread for an image read ahead before the image is handed over.
#pragma once

#include "Platform/UI/UIImage.h"

#include <memory>
#include <optional>

class OrbiskImage;

class ViewportPicture
{
public:
    // The picture of the image at its current window (set by adjustLUT
    // before); none when its pixels give no picture. With a placement, the
    // picture's scaled copy for that place on the device is made too.
    static std::shared_ptr<ViewportPicture> make(const std::shared_ptr<OrbiskImage> &image,
        const std::optional<UIImage::ScaledPlacement> &placement = std::nullopt);

    // Whether this is still the picture of image as its window now stands.
    bool shows(const OrbiskImage &image) const;
    const std::shared_ptr<UIImage> &picture() const { return m_picture; }

private:
    // What the levelled pixels are a function of.
    struct Source {
        const void *pixels = nullptr;
        int width = 0, height = 0, bitsPerPixel = 0, bytesPerRow = 0;
        double windowWidth = 0, windowCenter = 0, rescaleSlope = 0, rescaleIntercept = 0;
        static Source of(const OrbiskImage &image);
        bool operator==(const Source &other) const;
    };

    std::shared_ptr<OrbiskImage> m_image; // held, so no other record takes its address
    Source m_source;
    std::shared_ptr<UIImage> m_picture;
};
