// The settings tab on a signed-in shell: the cache figures, the limit that
// trims the real disk cache, clearing the cache with the saved studies, the
// viewer defaults, and the help page.
#include "Classes/core/Patient.h"
#include "Classes/core/Study.h"
#include "Classes/screens/SettingsViewController.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Platform/UI/TabStripView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UIScrollView.h"
#include "Platform/UI/UISlider.h"
#include "Platform/UI/UISwitch.h"
#include "Platform/UI/UITabBarController.h"
#include "Platform/UI/WebPageViewController.h"
#include "ScreenshotCheck.h"
#include "ShellHarness.h"

#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

namespace Device
{
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the same namespace as
// Idiom. Without it a failing case would report its parameter as a bare value.
void PrintTo(Idiom idiom, std::ostream *os)
{
    *os << (idiom == Idiom::Pad ? "pad" : "phone");
}
} // namespace Device

namespace
{

// The largest load a test here writes is five images of 300 000 bytes, 1 500 000 in all, so
// nothing has to be trimmed until a test lowers the limit.
constexpr quint64 kFreeSpace = 3'000'000; // what the cache may take: 80 %, 2 400 000 bytes

OrbiskImageManager &cache()
{
    return OrbiskImageManager::sharedInstance();
}

// Runs every test once per device kind. SetUp brings a fresh shell to the signed-in home tabs, the
// helpers reach the settings screen by tapping as a user would, and the tests then compare the
// screen with the shared cache and download manager, whose state is not owned by the shell.
class SettingsScreenTest : public ::testing::TestWithParam<Device::Idiom>
{
protected:
    // The device kind goes in through the shell's constructor, which sets it before it creates the
    // application object, so the interface is loaded for the right device.
    SettingsScreenTest()
        : shell(GetParam())
    {
    }
    // The order matters: the fixed free space is in place before anything can ask for it, the
    // account exists before launch looks for one, and the PIN login precedes the home view. The
    // saved stores are loaded last because the download manager is a shared instance and the new
    // shell has just reset the settings.
    void SetUp() override
    {
        cache().setFreeSpaceQuery([](const QString &) { return kFreeSpace; });
        shell.storeAccount(QStringLiteral("1234"));
        ASSERT_TRUE(shell.launch());
        shell.delegate()->loginSavedUserWithPin(QStringLiteral("1234"));
        shell.delegate()->loadHomeView();
        OrbiskDownloadManager::sharedInstance().loadSavedStores();
        shell.driver().settle();
    }
    // The query sits on the shared cache rather than on the shell, so it would stay in force for
    // later tests if it were not taken out here.
    void TearDown() override { cache().setFreeSpaceQuery(nullptr); }

    void selectTab(int index)
    {
        UITabBar *bar = shell.delegate()->tabBarController()->tabBar();
        shell.driver().tapAtPointInView(bar, bar->itemRect(index).center());
        shell.driver().settle();
    }
    // Opens the third tab and returns the bottom screen of its navigation stack, or null when
    // either cast fails. The pointer is borrowed from the stack, so callers must not keep it past
    // the shell.
    SettingsViewController *openSettings()
    {
        selectTab(2);
        auto nav = std::dynamic_pointer_cast<UINavigationController>(
            shell.delegate()->tabBarController()->selectedViewController());
        return nav ? dynamic_cast<SettingsViewController *>(nav->viewControllers().front().get()) : nullptr;
    }
    // Searches the whole view tree of the screen and returns the first button whose normal title
    // matches exactly, or null when there is none.
    UIButton *button(SettingsViewController *screen, const QString &title)
    {
        for (UIButton *b : TestDriver::findViews<UIButton>(screen->view().get()))
            if (b->titleForState(UIControlStateNormal) == title) return b;
        return nullptr;
    }
    // Writes images 0 to images - 1, each 300 000 bytes of one letter: 'a' for the first, 'b' for
    // the second. Three images therefore make 900 000 bytes of picture data.
    static void cacheSeries(const QString &series, int images)
    {
        for (int i = 0; i < images; ++i) {
            OrbiskImage image;
            image.setSeriesId(series);
            image.setImageIndex(i);
            image.setOriginalImageData(QByteArray(300'000, char('a' + i)));
            cache().saveOrbiskImageToDiskCache(image, QStringLiteral("ws1@x.example"), false);
        }
    }
    // Looks only at image 0, which cacheSeries writes first. The account and the last flag must
    // match those used there, or the lookup asks for a different entry.
    static bool cached(const QString &series)
    {
        return cache().orbiskImageIsCached(0, series, QStringLiteral("ws1@x.example"), false);
    }

    ShellHarness shell;
};

TEST_P(SettingsScreenTest, FirstRunShowsTheDefaultsAndTheCacheFigures)
{
    const bool pad = GetParam() == Device::Idiom::Pad;
    SettingsViewController *screen = openSettings();
    ASSERT_TRUE(screen);
    TabStripView *strip = screen->viewportSelector();
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->titles(), pad ? QStringList({ "1", "2", "4", "6" }) : QStringList({ "1", "2" }));
    // The expected default is the last of four layouts on the pad, "6", and the first of two on
    // the phone, "1".
    EXPECT_EQ(strip->selectedIndex(), pad ? 3 : 0);
    EXPECT_TRUE(screen->overlaySwitch()->isOn());
    // The slider holds a share of the allowance, not bytes: 1.0 stands for all 2 400 000 bytes,
    // the figure the label has to show.
    EXPECT_FLOAT_EQ(screen->maxSizeSlider()->value(), 1.0f);
    EXPECT_FALSE(screen->maxSizeSlider()->isContinuous()) << "the limit is set when the slider is let go";
    EXPECT_EQ(screen->lblMaxSize()->text(),
        "Maximum Size: " + OrbiskImageManager::getFriendlySizeString(2'400'000));
    EXPECT_EQ(screen->lblFreeSpace()->text(), "Free Space: " + cache().getFreeSpaceString());
    EXPECT_EQ(screen->lblCacheSize()->text(), "Cache Size: " + cache().getCacheSizeString());
    EXPECT_TRUE(screen->navigationController()->isNavigationBarHidden());

    const QString name = QString("settings-%1.png").arg(pad ? "pad" : "phone");
    // This has to run before the picture is loaded from the same folder and name below, since the
    // pixel checks work on that file.
    ScreenshotCheck::expectScreenshotShowing(shell.window(), name, screen->lblMaxSize()->text());
    // Every layout the strip offers is in view and drawn, not scrolled out of sight.
    const QImage shot(ScreenshotCheck::folder() + name);
    // The strip scrolls, so its visible corner lies at its content offset. With an offset of 40,
    // the point 40 in the strip's own coordinates is the one at its left edge in the window.
    const QRect stripArea
        = QRectF(strip->convertPointToWindow(strip->contentOffset()), strip->bounds().size()).toAlignedRect();
    for (int i = 0; i < strip->numberOfItems(); ++i) {
        UIView *item = strip->buttonAtIndex(i);
        const QRect area = QRectF(item->convertPointToWindow(CGPoint(0, 0)), item->bounds().size()).toRect();
        // One pixel of slack on each side absorbs the rounding from fractional view coordinates to
        // whole pixels.
        EXPECT_TRUE(stripArea.adjusted(-1, -1, 1, 1).contains(area))
            << "\"" << strip->titleAtIndex(i).toStdString() << "\" is out of view";
        // The intersection with the picture keeps the probe inside the image even if an item lies
        // partly outside it.
        EXPECT_GE(ScreenshotCheck::pixelsStandingOut(shot, area & shot.rect()), 20)
            << "\"" << strip->titleAtIndex(i).toStdString() << "\" is not drawn";
    }
}

TEST_P(SettingsScreenTest, TheLimitSliderTrimsTheCacheWhenItIsLetGo)
{
    cacheSeries("1.2.1", 3);
    cacheSeries("1.2.2", 2);
    // Makes 1.2.2 the more recently used series, so the trim has a definite order: 1.2.1 has to go
    // first.
    cache().updateCacheDateForSeries("1.2.2", "ws1@x.example");
    SettingsViewController *screen = openSettings();
    UISlider *slider = screen->maxSizeSlider();
    // Both series must be there before the drag, otherwise the later check that 1.2.1 is gone
    // would prove nothing.
    ASSERT_TRUE(cached("1.2.1") && cached("1.2.2"));

    // Dragged as a user does, to about a third of its track.
    const CGRect track = slider->bounds();
    // The drag starts two pixels inside the right end because the thumb rests there at the value
    // 1.0.
    shell.driver().drag(slider, CGPoint(track.right() - 2, track.center().y()),
        CGPoint(track.left() + track.width() * 0.35, track.center().y()));
    const float value = slider->value();
    // The exact value depends on how the thumb follows the pointer, so a range is accepted. It is
    // chosen to fix the outcome: 0.28 gives 672 000 bytes and 0.45 gives 1 080 000, so the 600 000
    // of 1.2.2 fit while both series together, 1 500 000, do not.
    ASSERT_LT(value, 0.45f);
    ASSERT_GT(value, 0.28f);
    // Multiplied in float on purpose, because the comparison is exact to the byte. For 0.35f the
    // float product rounds to 840 000, while a double product would be cut to 839 999.
    const quint64 limit = quint64(float(2'400'000) * value);
    EXPECT_EQ(cache().getMaxCacheSize(), limit);
    EXPECT_EQ(
        screen->lblMaxSize()->text(), "Maximum Size: " + OrbiskImageManager::getFriendlySizeString(limit));
    EXPECT_LE(cache().getSizeOfDirectory(cache().getRootOrbiskImageCachePath()), limit);
    EXPECT_FALSE(cached("1.2.1")) << "the least recently used series went first";
    EXPECT_TRUE(cached("1.2.2"));
    EXPECT_EQ(screen->lblCacheSize()->text(), "Cache Size: " + cache().getCacheSizeString());

    // With no free space there is nothing to offer.
    selectTab(0);
    // Changed while another tab is in front, so the check also shows that the screen reads the
    // free space again when it comes back.
    cache().setFreeSpaceQuery([](const QString &) { return quint64(0); });
    selectTab(2);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(slider->value(), 0.0f);
}

TEST_P(SettingsScreenTest, ClearingTheCacheAsksFirstAndAlsoForgetsTheSavedStudies)
{
    cacheSeries("1.2.1", 2);
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(QStringLiteral("P1"));
    auto workstation = std::make_shared<Connection>();
    workstation->setJabberID(QStringLiteral("ws1@x.example"));
    // The patient is saved under the workstation, and the workstation is also saved on its own, so
    // the test can tell the two stores apart after clearing.
    OrbiskDownloadManager::sharedInstance().addSavedPatient(patient, workstation);
    OrbiskDownloadManager::sharedInstance().addSavedConnection(workstation);
    SettingsViewController *screen = openSettings();
    UIButton *clear = button(screen, "Clear Image Cache");
    ASSERT_TRUE(clear);

    shell.driver().tap(clear);
    auto alerts = shell.driver().openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), QString("Confirm"));
    EXPECT_EQ(alerts[0]->message(),
        QString("Are you sure you want to delete the local image cache? This will "
                "also delete any downloaded studies."));
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), QString("No"));
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(1), QString("Yes"));
    // Index 0 is "No". Both the cache and the saved patient have to survive it.
    shell.driver().pressAlertButton(0);
    shell.driver().settle();
    EXPECT_TRUE(cached("1.2.1")) << "No deletes nothing";
    EXPECT_EQ(OrbiskDownloadManager::sharedInstance().getSavedPatients().size(), 1u);

    // The first alert is closed by now, so a second tap has to raise a new one before "Yes", index
    // 1, can be pressed.
    shell.driver().tap(clear);
    shell.driver().pressAlertButton(1);
    shell.driver().settle();
    EXPECT_FALSE(cached("1.2.1"));
    EXPECT_TRUE(OrbiskDownloadManager::sharedInstance().getSavedPatients().empty());
    // The stored entry must be gone as well as the list in memory, or the studies could return the
    // next time the stores are loaded.
    EXPECT_FALSE(SettingsStore::standard().dataForKey("SavedPatients"));
    EXPECT_EQ(OrbiskDownloadManager::sharedInstance().getSavedConnections().size(), 1u)
        << "the workstations stay";
    EXPECT_EQ(screen->lblCacheSize()->text(), "Cache Size: " + cache().getCacheSizeString());
}

TEST_P(SettingsScreenTest, TheOverlaySwitchIsStoredAtOnceAndTheLayoutWhenTheScreenGoes)
{
    const bool pad = GetParam() == Device::Idiom::Pad;
    // Index 3 exists only on the pad. On the phone, with items 0 and 1, it has to be shown as 1.
    cache().setViewportDefault(3);
    SettingsViewController *screen = openSettings();
    TabStripView *strip = screen->viewportSelector();
    EXPECT_EQ(strip->selectedIndex(), pad ? 3 : 1) << "a stored index past the strip shows as its last item";

    shell.driver().tap(screen->overlaySwitch());
    EXPECT_FALSE(cache().getOverlayDefault());
    // Differs from the item selected at this point, 3 on the pad and 1 on the phone, so the tap is
    // a real change.
    const int chosen = pad ? 1 : 0; // an item in sight
    shell.driver().tap(strip->buttonAtIndex(chosen));
    EXPECT_EQ(strip->selectedIndex(), chosen);
    EXPECT_EQ(cache().getViewportDefault(), 3) << "not yet";
    // Leaving the tab is what writes the layout; until then the stored index stays at 3.
    selectTab(0);
    EXPECT_EQ(cache().getViewportDefault(), chosen);
    selectTab(2);
    EXPECT_FALSE(screen->overlaySwitch()->isOn());
}

TEST_P(SettingsScreenTest, HelpOpensInThePageViewWithTheBarShown)
{
    SettingsViewController *screen = openSettings();
    UINavigationController *nav = screen->navigationController();
    // Scrolled to the end first on a small screen, as a user does.
    UIScrollView *scroll = screen->scrollView();
    // The largest useful offset is content height less visible height, for example 600 - 400 =
    // 200. The lower bound of 0 covers content shorter than the view, where the difference is
    // negative.
    scroll->setContentOffset(
        CGPoint(0, std::max(0.0, scroll->contentSize().height() - scroll->bounds().height())), false);
    shell.driver().tap(button(screen, "Help"));
    shell.driver().settle();
    auto page = std::dynamic_pointer_cast<WebPageViewController>(nav->topViewController());
    ASSERT_TRUE(page) << "the page view that runs no scripts";
    EXPECT_FALSE(nav->isNavigationBarHidden());
    // Going back has to hide the bar again, since the settings screen is shown without it.
    nav->popViewControllerAnimated(true);
    shell.driver().settle();
    EXPECT_EQ(nav->topViewController().get(), screen);
    EXPECT_TRUE(nav->isNavigationBarHidden());
}

INSTANTIATE_TEST_SUITE_P(Devices, SettingsScreenTest,
    ::testing::Values(Device::Idiom::Pad, Device::Idiom::Phone),
    [](const ::testing::TestParamInfo<Device::Idiom> &info) {
        // The suffix becomes part of the test name, as in
        // FirstRunShowsTheDefaultsAndTheCacheFigures/pad, and GoogleTest accepts only letters,
        // digits and underscores there.
        return std::string(info.param == Device::Idiom::Pad ? "pad" : "phone");
    });

} // namespace
