/*
 * Shows a patient's studies as a horizontal strip of pages that the row itself aligns to study
 * boundaries. Loading and resizing both go through layOutPages, which computes the page step and
 * the offset; ensurePagesInView then creates the pages near the visible ones and drops the others,
 * and does so again on scrolling. Drags, arrows and the wheel choose a target page, store it in
 * the patient as the current study and slide there, so a reload finds the same place. A page's
 * button carries its study index as a tag, which leads to the delegate call.
 */
#include "PatientCell.h"

#include "Classes/core/Patient.h"
#include "Classes/core/TavroAppDelegate.h"
#include "Platform/Foundation/Log.h"
#include "Platform/UI/MainRunLoop.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UIScrollView.h"
#include "StudyThumbnailView.h"

#include <algorithm>
#include <cmath>

PatientCell::PatientCell()
{
    setClassName(QStringLiteral("PatientCell"));
}

PatientCell::~PatientCell()
{
    m_delegate.reset();
    removePages();
}

// The step between pages is the width plus the negative offset: 752 - 2 = 750 on an iPad in
// portrait, 465 - 5 = 460 on a phone in landscape. Neighbouring pages therefore overlap by 2 or 5.
PatientCell::Geometry PatientCell::geometry(bool isPad, bool portrait)
{
    if (isPad) return portrait ? Geometry { 752, -2 } : Geometry { 1008, -2 };
    return portrait ? Geometry { 305, -5 } : Geometry { 465, -5 };
}

PatientCell::Geometry PatientCell::currentGeometry()
{
    return geometry(TavroAppDelegate::deviceIsIPad(), TavroAppDelegate::deviceIsInPortraitMode());
}

double PatientCell::studyViewOffset()
{
    return TavroAppDelegate::deviceIsIPad() ? -2 : -5;
}

// Rounds to the nearest page, then lets a fast drag go one further in its direction. With w = 300,
// x = 400 and three studies, (400 + 150) / 300 rounds down to 1; a fast positive velocity makes
// that 2 and a fast negative one 0. The result stays within 0 and count - 1.
int PatientCell::pageForDragEnd(double x, double w, float velocity, int count)
{
    // A step of 0 (or a bad offset) would divide by zero; it selects the first page.
    if (count <= 0 || !(w > 0) || !std::isfinite(x)) return 0;
    double page = std::floor(std::max(0.0, (x + w * 0.5) / w));
    if (std::fabs(velocity) >= kFastDragSpeed) page += velocity > 0 ? 1 : -1;
    page = std::min(double(count - 1), std::max(0.0, page));
    return int(page);
}

bool PatientCell::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "patientName", object, m_patientName)
        || bindOutlet(name, "leftButton", object, m_leftButton)
        || bindOutlet(name, "rightButton", object, m_rightButton)
        || bindOutlet(name, "studyScrollView", object, m_studyScrollView)
        || UITableViewCell::setOutlet(name, object);
}

bool PatientCell::performAction(const QString &selector, UIObject *sender)
{
    if (selector == QLatin1String("studySelectButtonDown:"))
        studySelectButtonDown(sender);
    else if (selector == QLatin1String("studySelectButtonUp:"))
        studySelectButtonUp(sender);
    else
        return UITableViewCell::performAction(selector, sender);
    return true;
}

void PatientCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    if (m_studyScrollView) {
        m_studyScrollView->setDelegate(sharedAs<UIScrollViewDelegate>());
        m_studyScrollView->setPagingEnabled(false); // the row pages the strip itself
        m_studyScrollView->setShowsHorizontalScrollIndicator(false);
        // The strip is held by the row, so a strong pointer in its handler would form a cycle and
        // keep the row alive.
        std::weak_ptr<UIObject> weak = weak_from_this();
        // Steps count from the target page and not from the moving offset, so quick turns add up:
        // from page 2, two steps of 1 aim at page 4 even while the first slide runs.
        m_studyScrollView->setWheelPager([weak](int step) {
            if (auto self = std::static_pointer_cast<PatientCell>(weak.lock()))
                self->showStudyPage(self->m_targetPage + step);
        });
    }
    // The arrows beside the strip turn its pages too; the right one, the only
    // one shown, goes round to the first study after the last.
    std::weak_ptr<UIObject> weakRow = weak_from_this();
    if (m_rightButton)
        m_rightButton->addHandler(
            [weakRow](UIControl *) {
                // The count is tested first because a modulo by zero is undefined. With three
                // studies, page 2 leads to (2 + 1) % 3 = 0.
                auto self = std::static_pointer_cast<PatientCell>(weakRow.lock());
                if (self && self->m_studyCount > 0)
                    self->showStudyPage((self->m_targetPage + 1) % self->m_studyCount);
            },
            UIControlEventTouchUpInside);
    // This arrow does not go round: showStudyPage clamps -1 to 0.
    if (m_leftButton)
        m_leftButton->addHandler(
            [weakRow](UIControl *) {
                if (auto self = std::static_pointer_cast<PatientCell>(weakRow.lock()))
                    self->showStudyPage(self->m_targetPage - 1);
            },
            UIControlEventTouchUpInside);
}

void PatientCell::removePages()
{
    // Asking isViewLoaded first avoids loading a view merely to remove it.
    for (auto &entry : m_studyViews)
        if (entry.second->isViewLoaded()) entry.second->view()->removeFromSuperview();
    m_studyViews.clear();
}

CGRect PatientCell::pageFrame(int index) const
{
    // Pages start one step apart but are a full page wide: on a phone in portrait, page 2 starts
    // at 2 * 300 = 600 and is 305 wide.
    const double height = m_studyScrollView ? std::floor(m_studyScrollView->frame().height()) : 0;
    return CGRect(index * double(m_thumbnailViewWidth), 0, m_pageWidth, height);
}

void PatientCell::loadPatient(const std::shared_ptr<Patient> &patient)
{
    setSelectionStyle(UITableViewCellSelectionStyleNone);
    m_patient = patient;
    // Old pages must go before the new layout, since ensurePagesInView keeps a page that already
    // exists at an index and would show the previous patient's study.
    removePages();
    m_studyCount = patient ? int(patient->studies().size()) : 0;
    if (m_leftButton) m_leftButton->setHidden(true);
    if (m_rightButton) m_rightButton->setHidden(true);
    if (m_patientName && patient)
        m_patientName->setText(QStringLiteral("%1 (%2)").arg(
            patient->name().value_or(QString()), patient->patientId().value_or(QString())));
    layOutPages();
    if (m_rightButton) m_rightButton->setHidden(m_studyCount <= 1);
}

void PatientCell::updateStudyThumbnailSizes()
{
    layOutPages();
}

void PatientCell::layOutPages()
{
    const Geometry g = currentGeometry();
    m_pageWidth = g.pageWidth;
    m_thumbnailViewWidth = float(g.pageWidth + g.studyViewOffset);
    if (!m_studyScrollView) return;
    // A content height that is already set is kept; the frame's height stands in while there is
    // none.
    const double height = m_studyScrollView->contentSize().height() > 0
        ? m_studyScrollView->contentSize().height()
        : m_studyScrollView->frame().height();
    m_studyScrollView->setContentSize(CGSize(g.pageWidth * m_studyCount, height));
    // The inner max keeps the upper bound at 0 for a patient without studies, as std::clamp needs
    // bounds in order. A stored index past the end falls back to the last study.
    const int index
        = m_patient ? std::clamp(m_patient->currentStudyIndex(), 0, std::max(0, m_studyCount - 1)) : 0;
    // Set before the offset, because moving the strip can call scrollViewDidScroll, and
    // ensurePagesInView reads the target.
    m_targetPage = index;
    m_studyScrollView->setContentOffset(CGPoint(index * double(m_thumbnailViewWidth), 0), false);
    for (auto &entry : m_studyViews)
        entry.second->view()->setFrame(pageFrame(entry.first));
    ensurePagesInView();
}

// Keeps the visible pages, the target page and those between, plus kPagesAround on either side.
// With a step of 300, an offset of 450 and a width of 305, pages 1 to 2 are visible; a target of 4
// extends that to 1 to 4 before the margin is added.
void PatientCell::ensurePagesInView()
{
    if (!m_studyScrollView || !m_patient || m_studyCount == 0) return;
    const double step = m_thumbnailViewWidth;
    int first = 0, last = 0;
    // Before the first layout the step can be 0; the range then starts from page 0 instead of
    // dividing by it.
    if (step > 0) {
        const double x = m_studyScrollView->contentOffset().x();
        const double width = std::max(0.0, m_studyScrollView->bounds().width());
        first = int(std::clamp(std::floor(x / step), 0.0, double(m_studyCount - 1)));
        last = int(std::clamp(std::floor((x + width) / step), 0.0, double(m_studyCount - 1)));
    }
    first = std::max(0, std::min(first, m_targetPage) - kPagesAround);
    last = std::min(m_studyCount - 1, std::max(last, m_targetPage) + kPagesAround);
    for (auto it = m_studyViews.begin(); it != m_studyViews.end();) {
        if (it->first < first || it->first > last) {
            it->second->view()->removeFromSuperview();
            // erase returns the next entry, so the iterator moves on by itself only when nothing
            // is removed.
            it = m_studyViews.erase(it);
        } else {
            ++it;
        }
    }
    const auto &studies = m_patient->studies();
    // The list's own size is checked too, in case it has become shorter than the count taken in
    // loadPatient.
    for (int i = first; i <= last && i < int(studies.size()); ++i) {
        if (m_studyViews.count(i)) continue;
        auto page = std::make_shared<StudyThumbnailView>();
        auto pageView = page->view();
        // The row places its pages; they do not follow the strip when the row is resized.
        pageView->setAutoresizingMask(UIViewAutoresizingNone);
        pageView->setFrame(pageFrame(i));
        page->loadStudy(studies[size_t(i)], m_patient);
        m_studyScrollView->addSubview(pageView);
        if (auto button = page->studySelectButton()) {
            button->setTag(i);
            auto self = sharedAs<UIObject>();
            button->addTarget(self, QStringLiteral("studySelectButtonDown:"), UIControlEventTouchDown);
            button->addTarget(self, QStringLiteral("studySelectButtonUp:"),
                UIControlEventTouchUpInside | UIControlEventTouchUpOutside);
        }
        if (auto indicator = page->disclosureIndicator()) indicator->setHidden(false);
        m_studyViews[i] = page;
    }
}

void PatientCell::scrollViewDidScroll(UIScrollView *)
{
    ensurePagesInView();
}

void PatientCell::scrollViewWillBeginDragging(UIScrollView *scrollView)
{
    m_dragStartTime = MainRunLoop::main().now();
    m_dragStartX = float(scrollView->contentOffset().x());
}

void PatientCell::scrollViewDidEndDraggingWillDecelerate(UIScrollView *scrollView, bool)
{
    const double x = scrollView->contentOffset().x();
    const double w = m_thumbnailViewWidth;
    // A drag shorter than the clock's resolution counts as one millisecond.
    const double seconds = std::max(1e-3, MainRunLoop::main().now() - m_dragStartTime);
    // Average speed over the whole drag, positive when the offset grew: from 300 to 360 in 0.2
    // seconds is 300.
    const float velocity = float((x - m_dragStartX) / seconds);
    Log::line(QStringLiteral("Velocity: %1 px/sec").arg(double(velocity), 0, 'f', 6));
    const int page = pageForDragEnd(x, w, velocity, m_studyCount);
    if (m_patient) m_patient->setCurrentStudyIndex(page);
    m_targetPage = page;
    scrollView->setContentOffset(CGPoint(page * w, 0), true);
}

void PatientCell::showStudyPage(int page)
{
    // Leaving early on an empty strip also keeps the clamp below from getting an upper bound of
    // -1.
    if (!m_studyScrollView || m_studyCount == 0) return;
    page = std::clamp(page, 0, m_studyCount - 1);
    if (m_patient) m_patient->setCurrentStudyIndex(page);
    m_targetPage = page;
    m_studyScrollView->setContentOffset(CGPoint(page * double(m_thumbnailViewWidth), 0), true);
}

void PatientCell::scrollViewWillBeginDecelerating(UIScrollView *scrollView)
{
    // The model offset is already the chosen page: placing it again keeps
    // the strip from coasting past it, and the slide there goes on.
    scrollView->setContentOffset(scrollView->contentOffset(), true);
}

// Selection waits for the release, so the touch itself changes nothing.
void PatientCell::studySelectButtonDown(UIObject *) { }

void PatientCell::studySelectButtonUp(UIObject *sender)
{
    auto *button = dynamic_cast<UIView *>(sender);
    if (!button || !m_patient) return;
    const int index = button->tag();
    const auto &studies = m_patient->studies();
    // The tag dates from when the page was built, so it is checked against the list as it is now.
    if (index < 0 || index >= int(studies.size())) return;
    if (auto d = delegate()) d->patientCellDidSelectStudy(this, studies[size_t(index)]);
}
