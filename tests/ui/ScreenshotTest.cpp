// Screenshots of the shell for people to look at: the first screen and the
// home tabs, written into the build folder and checked for what they show.
#include "Platform/UI/UITabBarController.h"
#include "ScreenshotCheck.h"
#include "ShellHarness.h"

#include <gtest/gtest.h>

namespace
{

TEST(Screenshots, FirstScreenAndHomeTabs)
{
    for (auto idiom : { Device::Idiom::Pad, Device::Idiom::Phone }) {
        ShellHarness shell(idiom);
        ASSERT_TRUE(shell.launch());
        QString device = idiom == Device::Idiom::Pad ? QStringLiteral("pad") : QStringLiteral("phone");
        ScreenshotCheck::expectScreenshotShowing(
            shell.window(), QStringLiteral("first-screen-%1.png").arg(device), QStringLiteral("Tavro"));

        shell.delegate()->saveLoginData(QStringLiteral("user"), QStringLiteral("pw"),
            QStringLiteral("xmpp.example"), QStringLiteral("bot@xmpp.example"), QStringLiteral("1234"));
        shell.delegate()->loginSavedUserWithPin(QStringLiteral("1234"));
        shell.delegate()->loadHomeView();
        shell.driver().settle();
        auto tabs = shell.delegate()->tabBarController();
        ASSERT_EQ(tabs->viewControllers().size(), 3u);
        for (int i = 0; i < 3; ++i) {
            // Chosen as a user does, by a tap on the tab bar.
            UITabBar *bar = tabs->tabBar();
            shell.driver().tapAtPointInView(bar, bar->itemRect(i).center());
            ASSERT_EQ(tabs->selectedIndex(), i);
            shell.driver().settle(); // the empty Downloaded list fades its label in
            // A label each tab's first screen shows.
            const QString tab = QStringList { "No workstations yet", "No records found", "Settings" }.at(i);
            ScreenshotCheck::expectScreenshotShowing(
                shell.window(), QStringLiteral("home-tab-%1-%2.png").arg(QString::number(i), device), tab);
        }
    }
}

} // namespace
