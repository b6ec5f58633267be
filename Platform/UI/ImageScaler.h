// Smooth drawing of a large opaque 32-bit image under a scale-and-translate
// transform, computed the way the raster engine filters it (the same sample
// positions, 8-bit weights, columns then rows) in one pass without its per-span
// overhead, so that a scaled image can be made once and then copied.
#pragma once

#include <QImage>
#include <QRect>
#include <QTransform>
#include <optional>

namespace ImageScaler
{

// The device pixels of `area` of `source` (Format_RGB32, or Format_Grayscale8
// drawn as its opaque 32-bit grey equivalent) drawn with smooth
// filtering through `toDevice` (image pixels to device pixels), with the
// horizontal positions stepped from device column `rowStart` as the engine
// steps them along a row it fills from there. None when the
// transform is not one the single pass reproduces: anything but a positive
// scale and translation, or a horizontal reduction beyond one half.
std::optional<QImage> scaleBilinear(
    const QImage &source, const QTransform &toDevice, const QRect &area, int rowStart);

} // namespace ImageScaler
