// Tab and Shift-Tab move the keyboard between the fields a user can see, in
// reading order, as a desktop user expects on the sign-in forms.
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UITextField.h"
#include "Platform/UI/UIWindow.h"
#include "Platform/UI/WindowWidget.h"

#include <QTest>
#include <gtest/gtest.h>

namespace
{

TEST(KeyboardNavigation, TabVisitsTheShownFieldsInReadingOrder)
{
    TestDriver driver;
    auto window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 480));
    auto password = std::make_shared<UITextField>(CGRect(20, 140, 280, 31));
    auto email = std::make_shared<UITextField>(CGRect(20, 100, 280, 31));
    auto hidden = std::make_shared<UITextField>(CGRect(20, 180, 280, 31));
    auto transparent = std::make_shared<UITextField>(CGRect(20, 220, 280, 31));
    auto disabled = std::make_shared<UITextField>(CGRect(20, 260, 280, 31));
    hidden->setHidden(true);
    transparent->setAlpha(0.0);
    disabled->setEnabled(false);
    for (auto &f : { password, email, hidden, transparent, disabled })
        window->addSubview(f);
    window->makeKeyAndVisible();

    ASSERT_TRUE(email->becomeFirstResponder());
    driver.type(QStringLiteral("a"));
    // A real key event, so Qt's own focus handling cannot take the Tab.
    QTest::keyClick(window->widget(), Qt::Key_Tab);
    driver.type(QStringLiteral("b"));
    EXPECT_EQ(email->text(), QStringLiteral("a"));
    EXPECT_EQ(password->text(), QStringLiteral("b"));
    QTest::keyClick(window->widget(), Qt::Key_Tab);
    EXPECT_TRUE(email->isFirstResponder()) << "wraps around, skipping what cannot be reached";
    QTest::keyClick(window->widget(), Qt::Key_Backtab);
    EXPECT_TRUE(password->isFirstResponder());
    driver.settle();
}

} // namespace
