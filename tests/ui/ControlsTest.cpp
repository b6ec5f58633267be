// The settings and viewer controls: a segmented control reports a new segment
// only, a slider maps the thumb to its range, a switch flips on a tap; values
// set from code send no event.
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UISegmentedControl.h"
#include "Platform/UI/UISlider.h"
#include "Platform/UI/UISwitch.h"
#include "Platform/UI/UIWindow.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{

struct Controls : ::testing::Test {
    TestDriver driver;
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 480));
    int changes = 0;

    void watch(UIControl *control)
    {
        control->addHandler([this](UIControl *) { ++changes; }, UIControlEventValueChanged);
    }
};

TEST_F(Controls, ASegmentedControlReportsEachNewSegmentOnce)
{
    auto control = std::make_shared<UISegmentedControl>(QStringList { "1", "2", "4", "6" });
    control->setFrame(CGRect(0, 0, 200, 30));
    window->addSubview(control);
    watch(control.get());
    EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControl::kNoSegment);

    control->setSelectedSegmentIndex(2);
    EXPECT_EQ(changes, 0) << "set from code";
    const struct {
        double x;
        int selected, changes;
    } taps[] = { { 25, 0, 1 }, { 25, 0, 1 }, { 175, 3, 2 }, { 199, 3, 2 }, { 75, 1, 3 } };
    for (const auto &tap : taps) {
        driver.tapAtPointInView(control.get(), CGPoint(tap.x, 15));
        EXPECT_EQ(control->selectedSegmentIndex(), tap.selected) << tap.x;
        EXPECT_EQ(changes, tap.changes) << tap.x;
    }
    control->setEnabledForSegment(false, 0);
    driver.tapAtPointInView(control.get(), CGPoint(25, 15));
    EXPECT_EQ(control->selectedSegmentIndex(), 1) << "a disabled segment is not chosen";
    control->setEnabled(false);
    driver.tapAtPointInView(control.get(), CGPoint(175, 15));
    EXPECT_EQ(control->selectedSegmentIndex(), 1) << "nor is any of a disabled control";
    EXPECT_EQ(changes, 3);

    for (int index : { -1, 4, 99 }) {
        control->setSelectedSegmentIndex(index);
        EXPECT_EQ(control->selectedSegmentIndex(), UISegmentedControl::kNoSegment) << index;
    }
}

TEST_F(Controls, ASliderFollowsTheThumbWithinItsRange)
{
    auto slider = std::make_shared<UISlider>(CGRect(0, 0, 223, 23)); // 200 points of travel
    window->addSubview(slider);
    watch(slider.get());
    slider->setMinimumValue(0);
    slider->setMaximumValue(1);
    slider->setValue(0.25f);
    EXPECT_EQ(changes, 0) << "set from code";

    driver.drag(slider.get(), CGPoint(11.5 + 50, 11), CGPoint(11.5 + 150, 11), 4, 0.2);
    EXPECT_FLOAT_EQ(slider->value(), 0.75f);
    EXPECT_GE(changes, 2) << "continuous: while it moves";
    driver.drag(slider.get(), CGPoint(11.5 + 150, 11), CGPoint(400, 11), 4, 0.2);
    EXPECT_FLOAT_EQ(slider->value(), 1.0f) << "held at the maximum";

    changes = 0;
    slider->setContinuous(false);
    driver.drag(slider.get(), CGPoint(211.5, 11), CGPoint(-100, 11), 4, 0.2);
    EXPECT_FLOAT_EQ(slider->value(), 0.0f);
    EXPECT_EQ(changes, 1) << "not continuous: once at the end";

    const struct {
        float value, expected;
    } values[] = { { 2.0f, 1.0f }, { -1.0f, 0.0f }, { 0.5f, 0.5f }, { NAN, 0.5f } };
    for (const auto &c : values) {
        slider->setValue(c.value);
        EXPECT_FLOAT_EQ(slider->value(), c.expected) << c.value;
    }
    slider->setMaximumValue(0.3f);
    EXPECT_FLOAT_EQ(slider->value(), 0.3f) << "a lower maximum moves the value";
}

TEST_F(Controls, ASwitchFlipsOnATapAndReportsIt)
{
    auto toggle = std::make_shared<UISwitch>(CGRect(10, 10, 10, 10));
    window->addSubview(toggle);
    watch(toggle.get());
    EXPECT_EQ(toggle->frame().size(), CGSize(94, 27)) << "the platform's own size";
    toggle->setOn(true);
    EXPECT_EQ(changes, 0) << "set from code";
    driver.tap(toggle.get());
    EXPECT_FALSE(toggle->isOn());
    driver.tap(toggle.get());
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(changes, 2);
    toggle->setEnabled(false);
    driver.tap(toggle.get());
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(changes, 2);
}

} // namespace
