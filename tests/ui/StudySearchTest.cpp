// The search form's values as its delegate gets them, and the study search
// query the list builds from them.
#include "Classes/core/OrbiskXMPQuery.h"
#include "Classes/screens/StudiesListView.h"
#include "Classes/screens/StudySearchView.h"
#include "Platform/UI/TabStripView.h"
#include "Platform/UI/UIBarButtonItem.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITabBarController.h"
#include "Platform/UI/UITextField.h"
#include "ShellHarness.h"

#include <gtest/gtest.h>

namespace
{

// Logs the values of each search callback in order, so a test can tell from the size of the list
// whether the form called at all.
class Recorder : public UIObject, public StudySearchViewDelegate
{
public:
    struct Call {
        QString name, accession;
        // An empty optional means that nothing was chosen in that strip. The two texts above have
        // no such state and arrive as empty strings.
        std::optional<QString> modality;
        std::optional<QDateTime> startDate;
    };
    std::vector<Call> calls;
    void studySearchViewPatientNameAccessionNumberModalityStartDate(StudySearchView *, const QString &name,
        const QString &accession, const std::optional<QString> &modality,
        const std::optional<QDateTime> &startDate) override
    {
        calls.push_back({ name, accession, modality, startDate });
    }
};

class StudySearch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT ends SetUp and GoogleTest then skips the test body, so no test goes on
        // with a shell that did not launch.
        ASSERT_TRUE(shell.launch());
        // A plain controller lies below the form, so that finding it on top later shows that the
        // form was popped.
        under = std::make_shared<UIViewController>();
        nav()->pushViewController(under, false);
        form = std::make_shared<StudySearchView>();
        form->setDelegate(recorder);
        nav()->pushViewController(form, false);
        shell.driver().settle();
    }
    UINavigationController *nav() { return shell.delegate()->navigationController().get(); }
    void touch(const QString &text)
    {
        // Finds the view by its visible text inside the form, then settles so that a pop started
        // by the tap is finished before the caller looks at the stack.
        shell.driver().tap(TestDriver::findViewWithText(form->view().get(), text));
        shell.driver().settle();
    }

    ShellHarness shell;
    std::shared_ptr<UIViewController> under;
    std::shared_ptr<StudySearchView> form;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(StudySearch, TheStripsHoldTheRangesAndModalitiesWithNothingChosen)
{
    ASSERT_TRUE(form->dateTabBar() && form->modalityTabBar());
    EXPECT_EQ(form->dateTabBar()->titles(),
        QStringList({ "Any time", "Last hour", "Last day", "Last 3 days", "Last 7 days", "Last 30 days" }));
    EXPECT_EQ(form->modalityTabBar()->numberOfItems(), 15);
    EXPECT_EQ(form->modalityTabBar()->titleAtIndex(14), QStringLiteral("RF"));
    // -1 stands for no choice; index 0 would be "Any time", an item of its own.
    EXPECT_EQ(form->dateTabBar()->selectedIndex(), -1);
    EXPECT_EQ(form->dateTabBar()->frame(), CGRect(20, 113, 540, 41));
    EXPECT_EQ(form->modalityTabBar()->frame(), CGRect(20, 201, 614, 41));
}

TEST_F(StudySearch, NothingChosenGivesTwoEmptyTextsAndNoModalityOrDate)
{
    touch(QStringLiteral("Search"));
    // ASSERT rather than EXPECT, because calls[0] on an empty vector is undefined.
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0].name, QString());
    EXPECT_EQ(recorder->calls[0].accession, QString());
    EXPECT_FALSE(recorder->calls[0].modality);
    EXPECT_FALSE(recorder->calls[0].startDate);
    EXPECT_EQ(nav()->topViewController(), under);
}

TEST_F(StudySearch, ChosenItemsGiveTheirModalityAndStartDate)
{
    shell.driver().type(QStringLiteral("Doe"), form->patientName());
    shell.driver().type(QStringLiteral("A-7"), form->accessionNumber());
    shell.driver().tap(form->dateTabBar()->buttonAtIndex(3)); // Last 3 days
    shell.driver().tap(form->modalityTabBar()->buttonAtIndex(2)); // MR
    // The form reads the clock between these two readings and goes back 3 x 86400 = 259200
    // seconds. With the first reading at T, the tap at T+1 and the second at T+2, the start date
    // lies 259199 seconds before the first and 259201 before the second, so both bounds hold
    // however slow the tap is.
    const QDateTime before = QDateTime::currentDateTime();
    touch(QStringLiteral("Search"));
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_EQ(recorder->calls.size(), 1u);
    const auto &call = recorder->calls[0];
    EXPECT_EQ(call.name, QStringLiteral("Doe"));
    EXPECT_EQ(call.accession, QStringLiteral("A-7"));
    // An empty optional is unequal to any string, so this also checks that a modality was given.
    EXPECT_EQ(call.modality, QStringLiteral("MR"));
    ASSERT_TRUE(call.startDate);
    EXPECT_LE(call.startDate->secsTo(before), 259200);
    EXPECT_GE(call.startDate->secsTo(after), 259200);
}

TEST_F(StudySearch, CancelAndBackTellTheDelegateNothing)
{
    touch(QStringLiteral("Cancel"));
    EXPECT_EQ(nav()->topViewController(), under);
    // The fixture's pointer kept the popped form alive, so the same object can be shown again to
    // try the second way out.
    nav()->pushViewController(form, false);
    shell.driver().settle();
    form->navigationItem()->leftBarButtonItem()->trigger();
    shell.driver().settle();
    EXPECT_EQ(nav()->topViewController(), under);
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(StudySearch, WithoutADelegateTheFormStays)
{
    form->setDelegate(nullptr);
    touch(QStringLiteral("Search"));
    EXPECT_EQ(nav()->topViewController(), form);
}

// The query the list sends for a search: nine keys in order, the searched ones with their values.
QStringList queryKeys(const StudiesListView &list)
{
    QStringList keys;
    // Each key becomes "group,element isnull issearch value". A missing isnull shows as "-", and a
    // key without a value ends in a space.
    for (auto &e : list.lastQuery()->queryRequestElement()->children())
        keys << QStringLiteral("%1,%2 %3 %4 %5")
                    .arg(e->attribute("g").value_or(""), e->attribute("e").value_or(""),
                        e->attribute("isnull").value_or("-"), e->attribute("issearch").value_or(""),
                        e->stringValue());
    return keys;
}

TEST(StudySearchQuery, TheListAsksForTheSearchedKeysOnly)
{
    ShellHarness shell;
    ASSERT_TRUE(shell.launch());
    auto list = std::make_shared<StudiesListView>();
    shell.delegate()->navigationController()->pushViewController(list, false);
    shell.driver().settle();

    // The list is called directly as the delegate, with no form, so the null view argument must
    // not be needed.
    list->studySearchViewPatientNameAccessionNumberModalityStartDate(
        nullptr, QString(), QString(), std::nullopt, std::nullopt);
    EXPECT_EQ(queryKeys(*list),
        QStringList({ "0x0020,0x000d Y N ", "0x0008,0x0020 Y N ", "0x0010,0x0010 Y N ", "0x0010,0x0020 Y N ",
            "0x0008,0x0061 Y N ", "0x0008,0x1030 Y N ", "0x0020,0x1206 Y N ", "0x0008,0x0050 Y N ",
            "0x0010,0x0040 Y N " }));
    EXPECT_EQ(list->lastQuery()->offset(), 0);
    EXPECT_EQ(list->lastQuery()->count(), 25);

    // Single-digit parts must be padded: 1 March 2024, 8:05:09 becomes 20240301080509. The hyphen
    // after it leaves the range open at its end.
    const QDateTime start(QDate(2024, 3, 1), QTime(8, 5, 9));
    list->studySearchViewPatientNameAccessionNumberModalityStartDate(
        nullptr, QStringLiteral("DOE"), QStringLiteral("ACC-1"), QStringLiteral("CT"), start);
    EXPECT_EQ(queryKeys(*list),
        QStringList({ "0x0020,0x000d Y N ", "0x0008,0x0020 - Y 20240301080509-", "0x0010,0x0010 - Y DOE",
            "0x0010,0x0020 Y N ", "0x0008,0x0061 - Y CT", "0x0008,0x1030 Y N ", "0x0020,0x1206 Y N ",
            "0x0008,0x0050 - Y ACC-1", "0x0010,0x0040 Y N " }));
    // Nothing has settled since the search, so this is the state right after the call: no
    // patients, and the activity indicator in place.
    EXPECT_TRUE(list->patients().empty());
    EXPECT_TRUE(list->actIndicator() != nullptr);
}

} // namespace
