// Screenshots of the shell for people to look at: the first screen and the
// home tabs, written into the build folder.
#include "Platform/UI/UITabBarController.h"
#include "ShellHarness.h"

#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

namespace
{

const QString kFolder = QStringLiteral(TAVRO_BINARY_DIR "/screenshots/");

void expectScreenshot(UIWindow *window, const QString &name)
{
    QString path = kFolder + name;
    ASSERT_TRUE(TestDriver::screenshot(window, path)) << path.toStdString();
    QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), window->bounds().size().toSize());
}

TEST(Screenshots, FirstScreenAndHomeTabs)
{
    for (auto idiom : { Device::Idiom::Pad, Device::Idiom::Phone }) {
        ShellHarness shell(idiom);
        ASSERT_TRUE(shell.launch());
        QString device = idiom == Device::Idiom::Pad ? QStringLiteral("pad") : QStringLiteral("phone");
        expectScreenshot(shell.window(), QStringLiteral("first-screen-%1.png").arg(device));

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
            expectScreenshot(shell.window(), QStringLiteral("home-tab-%1-%2.png").arg(i).arg(device));
        }
    }
}

} // namespace
