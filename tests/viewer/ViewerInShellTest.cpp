// The viewer inside the running shell: the ways out of it that the life cycle
// takes, the lock after the background and a new account, let the screen dim.
#include "Platform/UI/ScreenSaverInhibitor.h"
#include "Platform/UI/UITabBarController.h"
#include "ui/ShellHarness.h"
#include "viewer/ViewerHarness.h"

namespace
{

// Both the account stored before the launch and the first PIN login use this value; the new
// account further down gets a different PIN.
const QString kPin = QStringLiteral("1234");

TEST(ViewerInShell, TheLockAndANewAccountLetTheScreenDimAndTheNewAccountClosesTheViewer)
{
    ShellHarness shell;
    auto downloads = std::make_shared<RecordingDownloads>();
    ViewerDownloads::setShared(downloads);
    shell.storeAccount(kPin);
    ASSERT_TRUE(shell.launch());
    shell.delegate()->loginSavedUserWithPin(kPin);
    shell.delegate()->loadHomeView();
    shell.driver().settle();
    auto presenter = std::dynamic_pointer_cast<UINavigationController>(
        shell.delegate()->tabBarController()->selectedViewController());
    ASSERT_TRUE(presenter);

    auto connection = std::make_shared<Connection>();
    connection->setJabberID(QStringLiteral("ws@tavro.test"));
    auto patient = std::make_shared<Patient>();
    auto series = std::make_shared<Series>();
    series->setUid(QStringLiteral("1.1"));
    series->setImageCount(3);
    auto study = std::make_shared<Study>();
    study->setUid(QStringLiteral("1.2.840.99"));
    study->setSeries({ series });
    patient->setStudies({ study });
    // Only a weak pointer is held, so the test itself never keeps the viewer alive and expired()
    // at the end can show that nothing else does either.
    std::weak_ptr<ImageViewer> viewer
        = ImageViewer::openSeries(presenter->topViewController().get(), series, study, patient, connection);
    shell.driver().settle();
    // Three levels must agree: the viewer's own hold, the application's idle timer flag and the
    // inhibitor. Checking one alone could miss a hold dropped in one place and left in another.
    const auto awake = [&] {
        return viewer.lock() && viewer.lock()->holdsIdleTimer() && shell.app()->isIdleTimerDisabled()
            && ScreenSaverInhibitor::shared().isInhibited();
    };
    // Not simply the opposite of awake: all three must be off, so a half-released state fails
    // both. A viewer that is already gone counts as not holding, which lets the same check serve
    // after the account change.
    const auto asleep = [&] {
        return !(viewer.lock() && viewer.lock()->holdsIdleTimer()) && !shell.app()->isIdleTimerDisabled()
            && !ScreenSaverInhibitor::shared().isInhibited();
    };
    ASSERT_TRUE(awake());

    shell.driver().enterBackground();
    EXPECT_FALSE(ScreenSaverInhibitor::shared().isInhibited()) << "minimised";
    shell.driver().becomeActive();
    shell.driver().settle();
    ASSERT_TRUE(shell.rootStack().endsWith(QStringLiteral("PinEntryView")));
    EXPECT_TRUE(asleep()) << "locked: the PIN screen covers the viewer";
    shell.delegate()->loadHomeView();
    shell.driver().settle();
    EXPECT_TRUE(awake()) << "unlocked: the viewer is seen again";

    // A second trip through the background brings the lock back, so resetPin runs while the viewer
    // is still open behind it.
    shell.driver().enterBackground();
    shell.driver().becomeActive();
    shell.delegate()->resetPin();
    shell.driver().settle();
    EXPECT_TRUE(asleep()) << "the forgotten PIN's registration";
    shell.delegate()->saveLoginData(QStringLiteral("bob"), QStringLiteral("pw"),
        QStringLiteral("xmpp.example"), QStringLiteral("bot@xmpp.example"), QStringLiteral("9876"));
    shell.delegate()->loginSavedUserWithPin(QStringLiteral("9876"));
    shell.delegate()->loadHomeView();
    shell.driver().settle();
    EXPECT_TRUE(asleep()) << "a new account";
    EXPECT_FALSE(presenter->topViewController()->modalViewController())
        << "the former account's study is not shown to the new one";
    EXPECT_TRUE(viewer.expired());
    // The shared downloads would outlast this test, and a later one would then use this recorder.
    ViewerDownloads::setShared(nullptr);
}

} // namespace
