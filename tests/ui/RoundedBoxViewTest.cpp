// The rounded box: its shape inset by half the line (truncated), the fill
// taken from the background colour, and the outline only when asked for.
#include "Classes/screens/RoundedBoxView.h"

#include "Classes/core/UIUtilities.h"
#include "Platform/UI/UIImage.h"

#include <gtest/gtest.h>

namespace
{

TEST(RoundedBoxView, FillsItsShapeAndStrokesTheOutlineOnlyWhenAskedTo)
{
    auto box = std::make_shared<RoundedBoxView>(CGRect(0, 0, 60, 40));
    EXPECT_EQ(box->shapeRect(), CGRect(1, 1, 58, 38)) << "the default line of 2 insets by 1";
    box->setBorderSize(3.0);
    EXPECT_EQ(box->shapeRect(), CGRect(1, 1, 58, 38)) << "half of 3 is truncated to 1";

    box->setBackgroundColor(QColor(0, 0, 255));
    EXPECT_EQ(box->backgroundColor().alpha(), 0) << "the view's own background stays clear";
    EXPECT_EQ(box->backColor(), QColor(0, 0, 255));
    box->setBorderColor(QColor(255, 0, 0));

    // A point on the outline's line (the top edge, away from the corners) and one inside.
    auto pixels = [&] {
        QImage image = UIUtilities::renderViewToImage(box.get())->qimage();
        return std::make_pair(QColor(image.pixel(30, 1)), QColor(image.pixel(30, 20)));
    };
    auto [edge, inside] = pixels();
    EXPECT_GT(edge.red(), 200) << "the outline is stroked";
    EXPECT_EQ(inside, QColor(0, 0, 255));
    box->setDrawBorder(false);
    std::tie(edge, inside) = pixels();
    EXPECT_EQ(edge.red(), 0) << "fill only";
    EXPECT_EQ(inside, QColor(0, 0, 255));
}

} // namespace
