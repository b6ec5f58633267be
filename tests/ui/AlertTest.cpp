// Alerts and action sheets: shown without waiting, buttons by index, the
// delegate hears the press, and texts are shown as they are.
#include "Classes/core/UIUtilities.h"
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIActionSheet.h"
#include "Platform/UI/UIAlertView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UIWindow.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{

// Writes the callbacks of alerts and action sheets into one list as text, so a single comparison
// checks which ones came, in what order and with which index.
class AlertRecorder : public UIAlertViewDelegate, public UIActionSheetDelegate
{
public:
    void alertViewClickedButtonAtIndex(UIAlertView *, int index) override
    {
        events << QStringLiteral("clicked %1").arg(index);
    }
    void alertViewDidDismissWithButtonIndex(UIAlertView *, int index) override
    {
        events << QStringLiteral("dismissed %1").arg(index);
    }
    void actionSheetClickedButtonAtIndex(UIActionSheet *, int index) override
    {
        events << QStringLiteral("sheet %1").arg(index);
    }
    QStringList events;
};

// The cancel button takes index 0 and the other titles follow, so OK is 1. Pressing it must report
// the click before the dismissal, each exactly once, and then take the alert's views out of the
// window.
TEST(Alert, AButtonPressReachesTheDelegateThenTheAlertCloses)
{
    TestDriver driver;
    auto window = std::make_shared<UIWindow>(CGRect(0, 0, 768, 1024));
    window->makeKeyAndVisible();
    auto recorder = std::make_shared<AlertRecorder>();
    auto alert = UIAlertView::make(QStringLiteral("Saved"),
        QStringLiteral("Save selected series to your device for later use?"), recorder,
        QStringLiteral("Cancel"), { QStringLiteral("OK") });
    alert->show(); // returns at once: no nested event loop
    ASSERT_EQ(driver.openAlertTitles(), QStringList { QStringLiteral("Saved") });
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->buttonTitleAtIndex(1), QStringLiteral("OK"));

    // Pressed as a user does: a tap on the button's view in the window.
    UIView *ok = TestDriver::findViewWithText(window.get(), QStringLiteral("OK"));
    ASSERT_TRUE(ok);
    driver.tap(ok);
    EXPECT_EQ(recorder->events, (QStringList { QStringLiteral("clicked 1"), QStringLiteral("dismissed 1") }));
    EXPECT_TRUE(driver.openAlerts().empty());
    EXPECT_FALSE(TestDriver::findViewWithText(window.get(), QStringLiteral("OK")));
}

// The message mixes tags, an entity and line breaks. It must come back unchanged from the alert
// and also from a label inside it, since a label that rendered rich text could show something else
// than the stored message.
TEST(Alert, ShowAlertHasOneOkButtonAndShowsTextLiterally)
{
    TestDriver driver;
    const QString markup = QStringLiteral("<b>Smith^John</b> &amp; <i>Co</i>\n\nline two");
    UIUtilities::showAlert(QStringLiteral("Connection Error"), markup);
    auto alerts = driver.openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->numberOfButtons(), 1);
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), QStringLiteral("OK"));
    EXPECT_EQ(alerts[0]->message(), markup);
    auto labels = TestDriver::findViews<UILabel>(alerts[0].get());
    bool shownAsIs
        = std::any_of(labels.begin(), labels.end(), [&](UILabel *l) { return l->text() == markup; });
    EXPECT_TRUE(shownAsIs);
    EXPECT_TRUE(driver.pressAlertButton(0));
    EXPECT_TRUE(driver.openAlerts().empty());
    // The driver returns false once no alert is open, so the true result above shows that there
    // was one to press.
    EXPECT_FALSE(driver.pressAlertButton(0)) << "nothing open";
}

// A call from a worker thread only queues the alert for the main thread.
TEST(Alert, AnAlertShownFromAnotherThreadAppearsOnTheMainThread)
{
    TestDriver driver;
    std::thread worker([] { UIUtilities::showAlert(QStringLiteral("Sorry"), QStringLiteral("late")); });
    // Joining first means the call has returned before the check below, so an empty list cannot
    // just be the worker running late.
    worker.join();
    EXPECT_TRUE(driver.openAlerts().empty()) << "not touched off the main thread";
    // Runs the work waiting in the run loop without moving the clock, which is what brings the
    // alert up.
    driver.advance(0.0);
    EXPECT_EQ(driver.openAlertTitles(), QStringList { QStringLiteral("Sorry") });
    driver.pressAlertButton(0);
}

// Here "Cancel" is passed among the ordinary titles and the cancel title is empty, so the sheet
// has no cancel button and its cancel index is -1.
TEST(ActionSheet, ButtonsKeepTheirOrderAndADismissalWithoutChoiceReportsTheCancelIndex)
{
    TestDriver driver;
    auto window = std::make_shared<UIWindow>(CGRect(0, 0, 768, 1024));
    auto recorder = std::make_shared<AlertRecorder>();
    auto sheet = std::make_shared<UIActionSheet>(QStringLiteral("Move Study to DICOM Station:"), recorder,
        QString(), QString(), QStringList { QStringLiteral("Cancel"), QStringLiteral("PACS") });
    sheet->showInView(window.get());
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), QStringLiteral("Cancel"));
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), QStringLiteral("PACS"));
    EXPECT_EQ(sheet->cancelButtonIndex(), -1);
    // The point lies near the top of a window 1024 high. Tapping there closes the sheet and
    // reports the cancel index, which is -1, so a delegate must expect an index that names no
    // button.
    driver.tapAt(window.get(), CGPoint(384, 20)); // outside the sheet
    EXPECT_EQ(recorder->events, QStringList { QStringLiteral("sheet -1") });
    EXPECT_TRUE(driver.openAlerts().empty());

    // With all three kinds the order is destructive, ordinary, cancel: Delete is 0, Keep is 1 and
    // Cancel is 2. An alert differs, as its cancel button comes first.
    auto withCancel = std::make_shared<UIActionSheet>(QStringLiteral("t"), recorder, QStringLiteral("Cancel"),
        QStringLiteral("Delete"), QStringList { QStringLiteral("Keep") });
    EXPECT_EQ(withCancel->destructiveButtonIndex(), 0);
    EXPECT_EQ(withCancel->buttonTitleAtIndex(1), QStringLiteral("Keep"));
    EXPECT_EQ(withCancel->cancelButtonIndex(), 2);
}

} // namespace
