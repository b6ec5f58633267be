// What the shell looks like where a user sees it, checked in screenshots: the
// bars of the home tabs in their tint, the save screen reaching down to the
// tab bar, and the reply and action items of the lists drawn as pictures.
#include "Classes/transfer/ModalDownloadView.h"
#include "Platform/UI/BarButtonView.h"
#include "Platform/UI/UIBarButtonItem.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UINavigationBar.h"
#include "Platform/UI/UINavigationItem.h"
#include "Platform/UI/UITabBar.h"
#include "Platform/UI/UITabBarController.h"
#include "ScreenshotCheck.h"
#include "ShellHarness.h"

#include <QImage>
#include <cstdlib>
#include <gtest/gtest.h>

namespace
{

int colourDistance(QRgb a, const QColor &b)
{
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

QRect windowRect(UIView *view)
{
    return QRectF(view->convertPointToWindow(CGPoint(0, 0)), view->bounds().size()).toAlignedRect();
}

class ShellLooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shell.launch());
        shell.delegate()->saveLoginData(QStringLiteral("user"), QStringLiteral("pw"),
            QStringLiteral("xmpp.example"), QStringLiteral("bot@xmpp.example"), QStringLiteral("1234"));
        shell.delegate()->loginSavedUserWithPin(QStringLiteral("1234"));
        shell.delegate()->loadHomeView();
        shell.driver().settle();
        tabs = shell.delegate()->tabBarController();
        ASSERT_TRUE(tabs);
        ASSERT_EQ(tabs->viewControllers().size(), 3u);
    }

    UINavigationController *tab(int index)
    {
        return dynamic_cast<UINavigationController *>(tabs->viewControllers()[size_t(index)].get());
    }

    QImage screenshot(const QString &name)
    {
        const QString path = ScreenshotCheck::folder() + name;
        EXPECT_TRUE(TestDriver::screenshot(shell.window(), path)) << path.toStdString();
        return QImage(path);
    }

    ShellHarness shell;
    std::shared_ptr<UITabBarController> tabs;
};

TEST_F(ShellLooks, TheBarsOfTheHomeTabsAreDrawnInTheirTint)
{
    const QColor tint = QColor::fromRgbF(0.04, 0.58, 0.784, 1.0);
    // The workstation tab's bar is of the black style and tinted: the tint wins.
    for (int index : { 0, 1 }) {
        tabs->setSelectedIndex(index);
        shell.driver().settle();
        UINavigationBar *bar = tab(index)->navigationBar();
        ASSERT_FALSE(bar->isHidden());
        const QImage shot = screenshot(QStringLiteral("bar-tint-tab-%1.png").arg(index));
        const QRect area = windowRect(bar);
        const int middle = area.top() + area.height() / 2;
        // Left of the title and right of the left button, where only the bar shows.
        for (int x : { area.left() + 120, area.left() + 300 })
            EXPECT_LT(colourDistance(shot.pixel(x, middle), tint), 40)
                << "tab " << index << " at " << x << ": " << std::hex << shot.pixel(x, middle);
        if (BarButtonView *button = bar->leftButton()) {
            // The button's face, below its text: a darker shade of the tint, not grey.
            const QRect face = windowRect(button);
            const QRgb c = shot.pixel(face.left() + 3, face.top() + face.height() / 2);
            EXPECT_GT(qBlue(c) - qRed(c), 80) << "tab " << index << ": " << std::hex << c;
        }
    }
}

TEST_F(ShellLooks, TheSaveScreenReachesDownToTheTabBar)
{
    tabs->setSelectedIndex(0);
    shell.driver().settle();
    auto screen = std::make_shared<ModalDownloadView>();
    tab(0)->pushViewController(screen, true);
    shell.driver().settle();
    ASSERT_TRUE(tab(0)->navigationBar()->isHidden()) << "the save screen hides the bar";
    const QRect view = windowRect(screen->view().get());
    const QRect tabBar = windowRect(tabs->tabBar());
    EXPECT_EQ(view.bottom() + 1, tabBar.top()) << "no strip between the screen and the tab bar";

    // The strip the bar leaves above the tab bar shows the screen's background,
    // not the grey of the tab's own view behind it.
    const QImage shot = screenshot(QStringLiteral("save-screen-bottom.png"));
    const QColor tabGrey = tab(0)->view()->backgroundColor();
    int grey = 0, all = 0;
    for (int y = tabBar.top() - 44; y < tabBar.top(); ++y)
        for (int x = 0; x < shot.width(); x += 4, ++all)
            if (colourDistance(shot.pixel(x, y), tabGrey) <= 3) ++grey;
    EXPECT_LT(grey, all / 10) << grey << " of " << all << " pixels are the tab's grey";
    tab(0)->popViewControllerAnimated(false);
    shell.driver().settle();
}

TEST_F(ShellLooks, TheReplyAndActionItemsAreDrawnAsTheirPictures)
{
    tabs->setSelectedIndex(0);
    shell.driver().settle();
    auto screen = std::make_shared<UIViewController>();
    screen->setTitle(QStringLiteral("Series List"));
    auto reply = UIBarButtonItem::withSystemItem(UIBarButtonSystemItemReply, nullptr, QString());
    auto action = UIBarButtonItem::withSystemItem(UIBarButtonSystemItemAction, nullptr, QString());
    screen->navigationItem()->setLeftBarButtonItem(reply);
    screen->navigationItem()->setRightBarButtonItem(action);
    tab(0)->pushViewController(screen, false);
    shell.driver().settle();
    const QImage shot = screenshot(QStringLiteral("bar-reply-action.png"));
    UINavigationBar *bar = tab(0)->navigationBar();
    for (auto [item, button] :
        { std::pair { reply, bar->leftButton() }, std::pair { action, bar->rightButton() } }) {
        ASSERT_TRUE(item->image()) << item->displayTitle().toStdString();
        ASSERT_TRUE(button);
        // Every solid pixel of the picture is white on the button where the
        // picture is centred; a text glyph puts its white elsewhere.
        const QImage icon = item->image()->qimage();
        const QRect face = windowRect(button);
        const QPoint origin(face.left() + (face.width() - icon.width()) / 2,
            face.top() + (face.height() - icon.height()) / 2);
        int solid = 0, white = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                if (qAlpha(icon.pixel(x, y)) < 250) continue;
                ++solid;
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx)
                        near = colourDistance(shot.pixel(origin + QPoint(x + dx, y + dy)), Qt::white) < 60;
                if (near) ++white;
            }
        EXPECT_GT(solid, 40) << item->displayTitle().toStdString();
        EXPECT_GE(white, solid * 9 / 10) << item->displayTitle().toStdString();
    }
    tab(0)->popViewControllerAnimated(false);
    shell.driver().settle();
}

} // namespace
