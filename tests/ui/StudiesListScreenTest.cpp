// The patient list against Radiology A of the test service: pages of 25 with
// show-more, records of one patient joined into one row across pages, the
// search form's queries, and every reply fault on the study query.
#include "Classes/screens/PatientCell.h"
#include "Classes/screens/StudySearchView.h"
#include "Classes/screens/StudyThumbnailView.h"
#include "Platform/UI/AlertBaseView.h"
#include "Platform/UI/TabStripView.h"
#include "Platform/UI/UIBarButtonItem.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UIScrollView.h"
#include "Platform/UI/UITableView.h"
#include "Platform/UI/UITextField.h"
#include "ScreenshotCheck.h"
#include "StudiesScreens.h"

#include <QSet>

using namespace StudiesScreens;

namespace
{

using StudiesList = StudiesTest;

void scrollToFooter(UITableView *table)
{
    // Content shorter than the table would give a negative offset: 400 high in a table of 700
    // makes -300, which the lower bound turns into 0.
    const double bottom = std::max(0.0, table->contentSize().height() - table->bounds().height());
    table->setContentOffset(CGPoint(0, bottom), false);
}

TEST_F(StudiesList, PagesOfTwentyFiveJoinThePatientsRecordsAndEndOnAnEmptyPage)
{
    openList();
    EXPECT_EQ(list->title(), QStringLiteral("Radiology A "));
    // The spinner is checked before the wait because waitForPage() only waits for it to stop. If
    // no query had started, the wait would succeed at once and prove nothing.
    EXPECT_TRUE(list->actIndicator()->isAnimating());
    EXPECT_TRUE(list->showMoreButton()->isHidden()) << "hidden while a page is awaited";
    ASSERT_TRUE(waitForPage());
    EXPECT_EQ(list->currentOffset(), 25) << "records, not rows";
    EXPECT_EQ(studyCount(), 25);
    // Records and rows are counted apart: the 25 records of the page fill fewer than 25 rows, and
    // studyCount() adds the studies of all rows to show that none was lost in the joining.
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
    ASSERT_TRUE(waitForPage());
    // The second page brings 11 records, 25 + 11 = 36. The offset and the study count must agree,
    // or a record was dropped or joined twice.
    EXPECT_EQ(list->currentOffset(), 36);
    EXPECT_EQ(studyCount(), 36);
    ASSERT_EQ(list->patients().size(), 15u) << "one row per patient of Radiology A";
    QSet<QString> ids;
    for (auto &p : list->patients()) {
        ids.insert(p->patientId().value_or(QString()));
        EXPECT_EQ(p->connection(), workstation);
    }
    // The set drops repeated ids, so 15 distinct ids in 15 rows mean that no patient has a second
    // row.
    EXPECT_EQ(ids.size(), 15);
    bool joinedAcrossPages = false;
    // Rows are compared by index with the state before the second page. New patients may therefore
    // only come after the old rows, while an old row may gain studies.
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
    // An empty page adds no records, so the offset stays at 36 and the 15 rows remain. Only the
    // footer and its button go away.
    EXPECT_EQ(list->currentOffset(), 36);
    EXPECT_EQ(list->patients().size(), 15u);
    EXPECT_TRUE(list->footerView()->isHidden()) << "the empty page ends the paging";
    EXPECT_TRUE(list->showMoreButton()->isHidden());
    EXPECT_TRUE(shell->driver().openAlerts().empty());
}

TEST_F(StudiesList, AnOfflineWorkstationIsNotAsked)
{
    workstation->setIsOnline(false);
    // The workstation list's own roster and key fetches are answered first.
    static_cast<void>(QTest::qWaitFor([&] { return app()->requestQueues()->pendingCount() == 0; }, 5000));
    // This count is the baseline for the last check. Comparing with it, and not with 0, shows that
    // openList() queued nothing even if the wait above ran out with requests still pending.
    const int pending = app()->requestQueues()->pendingCount();
    openList();
    EXPECT_EQ(list->title(), QStringLiteral("Radiology A (Offline)"));
    EXPECT_FALSE(list->actIndicator()->isAnimating());
    EXPECT_TRUE(list->patients().empty());
    EXPECT_EQ(list->noRecordsLabel()->alpha(), 0.0) << "the list was never rebuilt";
    EXPECT_EQ(app()->requestQueues()->pendingCount(), pending);
}

// The form as a user fills it: the list's search button, the two fields,
// the strips' items, then "Search".
void searchThroughTheForm(
    StudiesTest &t, const QString &name, const QString &accession, int range = 0, int modality = 0)
{
    auto item = t.list->navigationItem()->rightBarButtonItem();
    // A failed ASSERT leaves only this helper and not the test that called it, so the caller still
    // goes on to its own waitForPage().
    ASSERT_TRUE(item);
    item->trigger();
    t.shell->driver().settle();
    auto *form = dynamic_cast<StudySearchView *>(t.connectionsTab()->topViewController().get());
    ASSERT_TRUE(form);
    // An empty text or an index of 0 means that the field or strip is not touched and keeps what
    // the form opened with.
    if (!name.isEmpty()) t.shell->driver().type(name, form->patientName());
    if (!accession.isEmpty()) t.shell->driver().type(accession, form->accessionNumber());
    if (range) t.shell->driver().tap(form->dateTabBar()->buttonAtIndex(range));
    if (modality) t.shell->driver().tap(form->modalityTabBar()->buttonAtIndex(modality));
    t.shell->driver().tap(TestDriver::findViewWithText(form->view().get(), QStringLiteral("Search")));
    t.shell->driver().settle();
    EXPECT_EQ(t.connectionsTab()->topViewController(), t.list) << "the form closes itself";
}

// The ids come in row order, so comparing the result with a list checks the order of the rows as
// well as which patients are there.
QStringList rowIds(const StudiesListView &list)
{
    QStringList ids;
    for (auto &p : list.patients())
        ids << p->patientId().value_or(QString());
    return ids;
}

TEST_F(StudiesList, TheFormSearchesByNameByAccessionAndByModality)
{
    openList();
    ASSERT_TRUE(waitForPage());

    searchThroughTheForm(*this, QStringLiteral("doe john"), QString());
    ASSERT_TRUE(waitForPage());
    // Two patients share the name: rows are joined by patient id only.
    EXPECT_EQ(rowIds(*list), QStringList({ "PID-1001", "PID-1012" }));
    for (auto &p : list->patients())
        EXPECT_EQ(p->name(), QStringLiteral("DOE JOHN"));
    ASSERT_EQ(list->patients().front()->studies().size(), 3u);
    // Three studies of the first patient and one of the second make 4. The offset starts again
    // with each search; added to the page loaded before, it would be 29.
    EXPECT_EQ(list->currentOffset(), 4);

    // The name is left empty this time. PID-1002 was not among the matches for "doe john", so
    // finding it also shows that the earlier name is not carried into this query.
    searchThroughTheForm(*this, QString(), QStringLiteral("ACC-1002-1"));
    ASSERT_TRUE(waitForPage());
    EXPECT_EQ(rowIds(*list), QStringList { "PID-1002" });
    ASSERT_EQ(list->patients().front()->studies().size(), 1u);
    EXPECT_EQ(list->patients().front()->studies().front()->accessionNumber(), QStringLiteral("ACC-1002-1"));

    // The index is looked up in the form's own titles, so the test keeps choosing MR if the
    // strip's order changes.
    searchThroughTheForm(*this, QString(), QString(), 0, StudySearchView::modalityTitles().indexOf("MR"));
    ASSERT_TRUE(waitForPage());
    EXPECT_FALSE(list->patients().empty());
    for (auto &p : list->patients())
        for (auto &study : p->studies())
            EXPECT_TRUE(study->type().value_or(QString()).contains(QStringLiteral("MR")));

    // A search without matches still counts as an answered page: the spinner stops, the list is
    // rebuilt empty and the label appears. For an offline workstation the label stays at 0,
    // because nothing was asked.
    searchThroughTheForm(*this, QStringLiteral("NOBODY"), QString());
    ASSERT_TRUE(waitForPage());
    EXPECT_TRUE(list->patients().empty());
    EXPECT_EQ(list->noRecordsLabel()->alpha(), 1.0);
    EXPECT_TRUE(list->footerView()->isHidden());
    EXPECT_TRUE(shell->driver().openAlerts().empty());
}

TEST_F(StudiesList, ScreenshotsOfTheListWithAPagedPatientAndOfTheForm)
{
    openList();
    ASSERT_TRUE(waitForPage());
    auto *first = dynamic_cast<PatientCell *>(
        list->studiesList()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).get());
    ASSERT_TRUE(first);
    // The drag below needs a second page to turn to, so the first row has to hold a patient with
    // at least two studies.
    ASSERT_GT(first->studyCount(), 1);
    UIScrollView *strip = first->studyScrollView();
    const double y = strip->bounds().height() / 2;
    const double width = strip->bounds().width();
    // The finger goes left over 80% of the strip's width in two seconds. That slow, long drag has
    // to turn exactly one page, from study 0 to study 1.
    shell->driver().drag(strip, CGPoint(width * 0.9, y), CGPoint(width * 0.1, y), 40, 2.0);
    shell->driver().settle();
    ASSERT_EQ(first->patient()->currentStudyIndex(), 1);
    ASSERT_TRUE(first->studyViews().count(1));
    // The same view is checked twice, once for the patient's name and once for the text of the
    // page turned to, so a row drawn without its study page does not pass.
    ScreenshotCheck::expectScreenshotShowing(
        shell->window(), QStringLiteral("studies-list-pad.png"), first->patientName()->text());
    ScreenshotCheck::expectScreenshotShowing(shell->window(), QStringLiteral("studies-list-pad.png"),
        first->studyViews().at(1)->txtBodyPart()->text());

    list->navigationItem()->rightBarButtonItem()->trigger();
    shell->driver().settle();
    auto *form = dynamic_cast<StudySearchView *>(connectionsTab()->topViewController().get());
    ASSERT_TRUE(form);
    ScreenshotCheck::expectScreenshotShowing(
        shell->window(), QStringLiteral("study-search-pad.png"), QStringLiteral("Patient name"));
    ScreenshotCheck::expectScreenshotShowing(
        shell->window(), QStringLiteral("study-search-pad.png"), QStringLiteral("Modality"));
    // The strips are buttons, not labels: their area must hold drawing too.
    expectDrawn(shell->window(), QStringLiteral("study-search-pad.png"), form->modalityTabBar());
}

TEST_F(StudiesList, TheListThatIsClosedGetsNoReply)
{
    // The reply is held back for two seconds, which leaves time to close the list while its query
    // is still open.
    ASSERT_TRUE(service->setFaultMode(account.jid, wsJid, QStringLiteral("slow"),
        QJsonObject { { "seconds", 2.0 }, { "kinds", "query" } }));
    openList();
    // The weak pointer watches the list without keeping it alive. The fixture's own pointer has to
    // be reset before the check, or the list could not have expired.
    std::weak_ptr<StudiesListView> closed = list;
    list->goBack();
    shell->driver().settle();
    list.reset();
    EXPECT_TRUE(closed.expired()) << "nothing holds the closed list";
    // Four seconds outlast the two-second delay, so the late reply comes in while the list is
    // already gone.
    QTest::qWait(4000);
    EXPECT_TRUE(shell->driver().openAlerts().empty()) << "its time-out went with it";
}

// Each fault of a reply to the study query: what the list shows, how many
// alerts, and that the next query works once the fault is gone.
struct Fault {
    // The name becomes the last part of the test's name, where GoogleTest takes only letters,
    // digits and underscores. That is why it is kept apart from the mode, which has hyphens and
    // goes to the service.
    const char *name;
    const char *mode;
    bool replyArrives; // a matching reply reaches the list
    bool rows; // the reply fills rows
    int alerts;
};

// GoogleTest finds this by argument lookup and prints the case's name with a failure. Without it
// the struct would be shown as raw bytes.
void PrintTo(const Fault &fault, std::ostream *os)
{
    *os << fault.name;
}

class StudiesListFault : public StudiesTest, public ::testing::WithParamInterface<Fault>
{
};

TEST_P(StudiesListFault, NothingUnreadableIsListedAndTheNextQueryWorks)
{
    const Fault f = GetParam();
    ASSERT_TRUE(service->setFaultMode(
        account.jid, wsJid, QString::fromLatin1(f.mode), QJsonObject { { "kinds", "query" } }));
    openList();
    // The wait ends early when the spinner stops. Cases without a usable reply use up the whole
    // 12.5 seconds, which must be long enough for their alert to appear.
    const bool came = waitForPage(f.replyArrives ? 16000 : 12500);
    EXPECT_EQ(came, f.replyArrives);
    if (!f.replyArrives) QTest::qWait(1000); // room for a second alert, which must not come
    shell->driver().settle();
    EXPECT_EQ(list->patients().empty(), !f.rows) << "rows: " << list->patients().size();
    // A slow reply gives both results: one alert while the list waits, and then the rows when the
    // reply does arrive.
    EXPECT_EQ(int(shell->driver().openAlerts().size()), f.alerts);
    if (f.alerts) {
        EXPECT_EQ(shell->driver().openAlertTitles().front(), QStringLiteral("Sorry"));
    }
    if (!f.rows && f.replyArrives) {
        EXPECT_TRUE(list->footerView()->isHidden()) << "ends like an empty page";
    }
    if (!f.replyArrives) {
        EXPECT_TRUE(list->showMoreButton()->isHidden()) << "still waiting";
    }
    // Presses the first button of one alert after another until none is left to press, so that no
    // old alert covers the list during the next query.
    while (shell->driver().pressAlertButton(0)) { }

    // The fault has to be cleared before the new query is sent, because it applies to every study
    // query of this account.
    ASSERT_TRUE(service->clearFaultModes(account.jid));
    // The search form's callback is called directly, without a form. The empty accession number
    // and the two missing values leave the name as the only filter.
    list->studySearchViewPatientNameAccessionNumberModalityStartDate(
        nullptr, QStringLiteral("smith anna"), QString(), std::nullopt, std::nullopt);
    ASSERT_TRUE(waitForPage());
    EXPECT_EQ(rowIds(*list), QStringList { "PID-1003" });
}

// The columns after the mode are whether a reply arrives, whether it fills rows, and the alerts. A
// bad signature ends the wait but lists nothing, while a wrong sender counts as no reply at all
// and runs into the alert.
INSTANTIATE_TEST_SUITE_P(Replies, StudiesListFault,
    ::testing::Values(Fault { "bad_signature", "bad-signature", true, false, 0 },
        // A plain reply from the workstation itself is taken as it stands.
        Fault { "plain", "plain", true, true, 0 }, Fault { "wrong_sender", "wrong-sender", false, false, 1 },
        Fault { "slow", "slow", true, true, 1 }, Fault { "no_reply", "no-reply", false, false, 1 }),
    [](const ::testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

} // namespace
