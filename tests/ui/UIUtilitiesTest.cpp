// Keeping an edited field above the 216-point keyboard; resource texts.
#include "Classes/core/UIUtilities.h"

#include "Classes/core/TextUtilities.h"
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIScrollView.h"
#include "Platform/UI/UITextField.h"
#include "Platform/UI/UIViewAnimator.h"
#include "Platform/UI/UIWindow.h"

#include <QFile>
#include <gtest/gtest.h>

namespace
{

// Checks how a scroll view is moved so an edited field clears the keyboard, how it moves back, and
// how resource texts are read. The scrolling tests call the utility and then read the offset and
// the shared animator, while a test driver supplies the clock. The resource test compares the
// result with the same file read from the source tree.
struct KeyboardCase {
    double fieldBottom;
    int verticalOffset;
    double expectedOffset;
};

TEST(UIUtilities, AFieldBehindTheKeyboardScrollsAboveIt)
{
    const KeyboardCase cases[] = {
        { 300, 0, 56 }, // 300 - (460 - 216)
        { 300, 10, 46 }, // the vertical offset is taken off
        { 200, 0, 0 }, // above the keyboard: no scrolling
    };
    for (const KeyboardCase &c : cases) {
        TestDriver driver;
        auto window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 480));
        auto scroll = std::make_shared<UIScrollView>(CGRect(0, 0, 320, 460));
        scroll->setContentSize(CGSize(320, 900));
        // The frame starts 31 points above fieldBottom and is 31 high, so its lower edge lies
        // exactly at fieldBottom.
        auto field = std::make_shared<UITextField>(CGRect(20, c.fieldBottom - 31, 280, 31));
        scroll->addSubview(field);
        window->addSubview(scroll);
        UIUtilities::offsetUIScrollViewForTextEditing(scroll.get(), field.get(), c.verticalOffset);
        EXPECT_EQ(scroll->contentOffset().y(), c.expectedOffset) << c.fieldBottom;
        EXPECT_EQ(UIViewAnimator::shared().isAnimating(), c.expectedOffset != 0) << "animated, 0.25 s";
        // The animator is shared by all cases: the last one expects no animation, so the earlier
        // scrolls must have ended.
        driver.settle();
    }
}

TEST(UIUtilities, ResettingAnimatesBackOnlyWhenScrolled)
{
    TestDriver driver;
    auto scroll = std::make_shared<UIScrollView>(CGRect(0, 0, 320, 460));
    scroll->setContentSize(CGSize(320, 900));
    UIUtilities::resetOffsetUIScrollViewForTextEditing(scroll.get());
    EXPECT_FALSE(UIViewAnimator::shared().isAnimating()) << "already at 0: no animation";

    scroll->setContentOffset(CGPoint(0, 56));
    UIUtilities::resetOffsetUIScrollViewForTextEditing(scroll.get());
    // The offset reads 0 at once, although the animation towards it is still running.
    EXPECT_EQ(scroll->contentOffset(), CGPoint(0, 0));
    EXPECT_TRUE(UIViewAnimator::shared().isAnimating());
    driver.advance(0.26);
    EXPECT_FALSE(UIViewAnimator::shared().isAnimating()) << "over after 0.25 s";
}

TEST(TextUtilities, ResourceTextsComeFromTheApplicationResources)
{
    QFile file(QStringLiteral(TAVRO_SOURCE_DIR "/Resources/Interfaces/Cells.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        TextUtilities::getStringFromResourceFile("Interfaces/Cells.xml"), QString::fromUtf8(file.readAll()));
    // Besides an empty and an absent name, a relative path that climbs out of the resources and an
    // absolute one must give no text.
    for (const char *missing : { "", "Interfaces/None.xml", "../CMakeLists.txt", "/etc/hostname" })
        EXPECT_FALSE(TextUtilities::getStringFromResourceFile(missing)) << missing;
}

} // namespace
