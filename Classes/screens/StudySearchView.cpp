/*
 * Completes the loaded layout with two tab strips, one for the time range and one for the
 * modality, and turns the user's choices into search criteria. The strips take their titles from
 * two constant tables, and a selected index leads back to a number of hours or a modality text. A
 * search reads the fields and strips, calls the delegate and then pops the screen, while cancel
 * and back just pop it. Without a living delegate a search does nothing and the form stays open.
 */
#include "StudySearchView.h"

#include "Classes/core/TavroAppDelegate.h"
#include "Classes/core/UIUtilities.h"
#include "Platform/UI/TabStripView.h"
#include "Platform/UI/UIBarButtonItem.h"
#include "Platform/UI/UIFont.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UIScrollView.h"
#include "Platform/UI/UITextField.h"

#include <array>

namespace
{
struct TimeRange {
    const char *title;
    int hours;
};
// A row's position is its tab index, so titles and hours must stay in step. Row 0 carries 0 hours,
// which means no start date; the others are plain hours, such as 7 * 24 = 168.
const std::array<TimeRange, 6> kTimeRanges = { { { "Any time", 0 }, { "Last hour", 1 }, { "Last day", 24 },
    { "Last 3 days", 72 }, { "Last 7 days", 168 }, { "Last 30 days", 720 } } };
// The first entry must stay the one without a criterion, because searchButtonTouched takes a title
// from index 1 on. The other titles are handed to the delegate as they stand, so changing a label
// here changes the search value too.
const char *const kModalities[]
    = { "Any", "CT", "MR", "US", "MG", "CR", "DR", "PT", "NM", "OT", "SC", "XA", "DX", "VL", "RF" };
} // namespace

StudySearchView::StudySearchView()
    : UIViewController(QStringLiteral("StudySearchView"))
{
    setClassName(QStringLiteral("StudySearchView"));
    setTitle(QStringLiteral("Search"));
}

StudySearchView::~StudySearchView()
{
    m_delegate.reset();
}

QStringList StudySearchView::timeRangeTitles()
{
    QStringList titles;
    for (const auto &range : kTimeRanges)
        titles << QString::fromLatin1(range.title);
    return titles;
}

QStringList StudySearchView::modalityTitles()
{
    QStringList titles;
    for (const char *modality : kModalities)
        titles << QString::fromLatin1(modality);
    return titles;
}

int StudySearchView::hoursForTimeRange(int index)
{
    // Index 0, a negative index and one past the table give 0, so no selection means the same as
    // no limit. Index 3 gives 72.
    return index > 0 && index < int(kTimeRanges.size()) ? kTimeRanges[size_t(index)].hours : 0;
}

bool StudySearchView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "patientName", object, m_patientName)
        || bindOutlet(name, "accessionNumber", object, m_accessionNumber)
        || bindOutlet(name, "scrollView", object, m_scrollView)
        || bindOutlet(name, "fieldsForm", object, m_fieldsForm)
        || bindOutlet(name, "buttonsForm", object, m_buttonsForm)
        || UIViewController::setOutlet(name, object);
}

bool StudySearchView::performAction(const QString &selector, UIObject *sender)
{
    if (selector == QLatin1String("searchButtonTouched:"))
        searchButtonTouched(sender);
    else if (selector == QLatin1String("cancelButtonTouched:"))
        cancelButtonTouched(sender);
    else if (selector == QLatin1String("goBack"))
        goBack();
    else
        return UIViewController::performAction(selector, sender);
    return true;
}

void StudySearchView::viewDidLoad()
{
    UIViewController::viewDidLoad();
    const bool pad = TavroAppDelegate::deviceIsIPad();
    // The strips are built here and not in the layout, so their frames are fixed numbers for each
    // of the two form sizes.
    m_dateTabBar = std::make_shared<TabStripView>(pad ? CGRect(20, 113, 540, 41) : CGRect(19, 69, 280, 41));
    m_modalityTabBar
        = std::make_shared<TabStripView>(pad ? CGRect(20, 201, 614, 41) : CGRect(19, 140, 280, 41));
    m_dateTabBar->setItems(timeRangeTitles());
    m_modalityTabBar->setItems(modalityTitles());
    const std::pair<std::shared_ptr<TabStripView>, QString> strips[]
        = { { m_dateTabBar, QStringLiteral("Study date") },
              { m_modalityTabBar, QStringLiteral("Modality") } };
    // Without a scroll view the strips are not shown, but they still exist and searchButtonTouched
    // can read them.
    for (const auto &[strip, caption] : strips) {
        strip->setBackgroundColor(Qt::transparent);
        if (!m_scrollView) continue;
        // The caption starts 24 points above its strip and is 22 high: for the strip at y 69 it
        // covers 45 to 67.
        auto label = std::make_shared<UILabel>(CGRect(strip->frame().x(), strip->frame().y() - 24, 280, 22));
        label->setText(caption);
        label->setFont(UIFont::boldSystemFontOfSize(15));
        label->setTextColor(QColor(0xb0, 0xb8, 0xc0));
        label->setBackgroundColor(Qt::transparent);
        m_scrollView->addSubview(label);
        m_scrollView->addSubview(strip);
    }
    if (!pad) layOutSmallForm();
    if (m_scrollView) m_scrollView->setContentSize(CGSize(1, 1));
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::withSystemItem(
        UIBarButtonSystemItemReply, sharedAs<UIObject>(), QStringLiteral("goBack")));
}

// The modality strip of the small form ends at 140 + 41 = 181, so stacking starts just below it at
// 190. With the fields present the buttons start at 302, without them at 190.
void StudySearchView::layOutSmallForm()
{
    // No room above the strips: captions and fields stack below them, then the buttons.
    double y = 190;
    if (m_fieldsForm) {
        m_fieldsForm->setFrame(CGRect(0, y, 320, 112));
        double top = 0;
        // The order of the subviews is their order from top to bottom. Each keeps its own height,
        // with 2 points between: heights of 20 and 31 start at 0 and 22.
        for (auto &child : m_fieldsForm->subviews()) {
            child->setFrame(CGRect(19, top, 280, child->frame().height()));
            top += child->frame().height() + 2;
        }
        y += 112;
    }
    if (m_buttonsForm) {
        m_buttonsForm->setFrame(CGRect(0, y, 320, 60));
        double x = 19;
        // Two buttons fit the width of 320, at x 19 and x 164, the second ending at 299. A third
        // would start at 309 and run past the edge.
        for (auto &child : m_buttonsForm->subviews()) {
            child->setFrame(CGRect(x, 10, 135, 40));
            x += 145;
        }
    }
}

void StudySearchView::searchButtonTouched(UIObject *)
{
    // The locked pointer keeps the delegate alive until the call below has returned.
    auto d = delegate();
    if (!d) return;
    std::optional<QDateTime> startDate;
    // The range counts back from the moment of the touch: "Last 3 days" goes back 72 * 3600 =
    // 259200 seconds.
    if (const int hours = hoursForTimeRange(m_dateTabBar ? m_dateTabBar->selectedIndex() : 0); hours > 0)
        startDate = QDateTime::currentDateTime().addSecs(-qint64(hours) * 3600);
    std::optional<QString> modality;
    // Index 0 and a negative index both leave the modality without a value.
    if (m_modalityTabBar && m_modalityTabBar->selectedIndex() >= 1)
        modality = m_modalityTabBar->titleAtIndex(m_modalityTabBar->selectedIndex());
    // The form may be the last holder of itself once it pops: keep it to the end of the call.
    auto self = sharedController();
    // The delegate gets the values before the form pops. A text field that was not bound counts as
    // empty text.
    d->studySearchViewPatientNameAccessionNumberModalityStartDate(this,
        m_patientName ? m_patientName->text() : QString(),
        m_accessionNumber ? m_accessionNumber->text() : QString(), modality, startDate);
    goBack();
}

void StudySearchView::cancelButtonTouched(UIObject *)
{
    goBack();
}

void StudySearchView::goBack()
{
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void StudySearchView::textFieldDidBeginEditing(UITextField *textField)
{
    UIUtilities::offsetUIScrollViewForTextEditing(m_scrollView.get(), textField);
}

void StudySearchView::textFieldDidEndEditing(UITextField *)
{
    UIUtilities::resetOffsetUIScrollViewForTextEditing(m_scrollView.get());
}

bool StudySearchView::textFieldShouldReturn(UITextField *textField)
{
    // Return gives up the focus and does not start a search.
    textField->resignFirstResponder();
    return true;
}
