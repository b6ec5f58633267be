// Reading property values as interface files write them ("10 20 300 44",
// "#0a94c8ff", "0.04 0.58 0.784 1", "YES") or as code passes them (typed).
#pragma once

#include "UITypes.h"

#include <QColor>
#include <QFont>
#include <QVariant>
#include <memory>
#include <optional>

class UIImage;

namespace InterfaceValue
{
std::optional<bool> toBool(const QVariant &value);
std::optional<double> toDouble(const QVariant &value);
std::optional<int> toInt(const QVariant &value);
std::optional<CGRect> toRect(const QVariant &value);
std::optional<CGPoint> toPoint(const QVariant &value);
std::optional<CGSize> toSize(const QVariant &value);
// "#rrggbb", "#rrggbbaa", "r g b a" with components 0..1, "white 0.5 1", "clear".
std::optional<QColor> toColor(const QVariant &value);
// "Helvetica-Bold 17" or "system 14" / "bold 14".
std::optional<QFont> toFont(const QVariant &value);
std::shared_ptr<UIImage> toImage(const QVariant &value); // an image name from the resources
// "W H" / "L R T B" letters for the flexible parts, or a number.
std::optional<unsigned> toAutoresizingMask(const QVariant &value);
std::optional<int> toContentMode(const QVariant &value);
std::optional<int> toTextAlignment(const QVariant &value);
} // namespace InterfaceValue
