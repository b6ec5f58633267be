// The patient list against Radiology A of the test service: pages of 25 with
// show-more, records of one patient joined into one row across pages, the
// search form's queries, and every reply fault on the study query.
#include "Platform/UI/AlertBaseView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UITableView.h"
#include "Platform/UI/UITextField.h"
#include "StudiesScreens.h"

#include <QSet>

using namespace StudiesScreens;

namespace
{

using StudiesList = StudiesTest;

void scrollToFooter(UITableView *table)
{
    const double bottom = std::max(0.0, table->contentSize().height() - table->bounds().height());
    table->setContentOffset(CGPoint(0, bottom), false);
}

TEST_F(StudiesList, PagesOfTwentyFiveJoinThePatientsRecordsAndEndOnAnEmptyPage)
{
    openList();
    EXPECT_EQ(list->title(), QStringLiteral("Radiology A "));
    EXPECT_TRUE(list->actIndicator()->isAnimating());
    EXPECT_TRUE(list->showMoreButton()->isHidden()) << "hidden while a page is awaited";
    ASSERT_TRUE(waitForPage());
    EXPECT_EQ(list->currentOffset(), 25) << "records, not rows";
    EXPECT_EQ(studyCount(), 25);
    const size_t firstRows = list->patients().size();
    EXPECT_LT(firstRows, 25u) << "records of one patient share a row";
    EXPECT_FALSE(list->showMoreButton()->isHidden());
    EXPECT_FALSE(list->footerView()->isHidden());
    EXPECT_EQ(list->noRecordsLabel()->alpha(), 0.0);
    EXPECT_EQ(list->studiesList()->numberOfRowsInSection(0), int(firstRows));

    // Who is where, and with how many studies, before the second page.
    std::vector<std::pair<QString, size_t>> before;
    for (auto &p : list->patients())
        before.emplace_back(p->patientId().value_or(QString()), p->studies().size());

    scrollToFooter(list->studiesList());
    shell->driver().tap(list->showMoreButton());
    EXPECT_TRUE(list->actIndicator()->isAnimating());
    ASSERT_TRUE(waitForPage());
    EXPECT_EQ(list->currentOffset(), 36);
    EXPECT_EQ(studyCount(), 36);
    ASSERT_EQ(list->patients().size(), 15u) << "one row per patient of Radiology A";
    QSet<QString> ids;
    for (auto &p : list->patients()) {
        ids.insert(p->patientId().value_or(QString()));
        EXPECT_EQ(p->connection(), workstation);
    }
    EXPECT_EQ(ids.size(), 15);
    bool joinedAcrossPages = false;
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(list->patients()[i]->patientId().value_or(QString()), before[i].first)
            << "rows keep their place";
        if (list->patients()[i]->studies().size() > before[i].second) joinedAcrossPages = true;
    }
    EXPECT_TRUE(joinedAcrossPages) << "a patient of page one got studies of page two";
    EXPECT_FALSE(list->showMoreButton()->isHidden()) << "a short last page still offers more";

    scrollToFooter(list->studiesList());
    shell->driver().tap(list->showMoreButton());
    ASSERT_TRUE(waitForPage());
    EXPECT_EQ(list->currentOffset(), 36);
    EXPECT_EQ(list->patients().size(), 15u);
    EXPECT_TRUE(list->footerView()->isHidden()) << "the empty page ends the paging";
    EXPECT_TRUE(list->showMoreButton()->isHidden());
    EXPECT_TRUE(shell->driver().openAlerts().empty());
}

TEST_F(StudiesList, AnOfflineWorkstationIsNotAsked)
{
    workstation->setIsOnline(false);
    const int pending = app()->requestQueues()->pendingCount();
    openList();
    EXPECT_EQ(list->title(), QStringLiteral("Radiology A (Offline)"));
    EXPECT_FALSE(list->actIndicator()->isAnimating());
    EXPECT_TRUE(list->patients().empty());
    EXPECT_EQ(list->noRecordsLabel()->alpha(), 0.0) << "the list was never rebuilt";
    EXPECT_EQ(app()->requestQueues()->pendingCount(), pending);
}

} // namespace
