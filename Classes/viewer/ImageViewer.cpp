/*
 * Drives the image viewer screen: a fixed pool of SeriesViewport cells is filled from a study,
 * laid out in a grid between two sliding toolbars, and fed by planned downloads. loadSeries is the
 * way in; it stops running transfers, picks a layout, fills the cells and calls
 * findImagesToDownload. A delivered image comes back through orbiskImageDownloaded, which hands it
 * to the matching cells and plans the next request, while a watchdog timer restarts a stalled
 * transfer. File-level globals hold the current viewer and the visible flag, so that static calls
 * such as the failure notice can reach them. Once m_closed is set, planning and timers do nothing
 * more.
 */
#include "ImageViewer.h"

#include "Classes/core/Connection.h"
#include "Classes/core/DownloadFailNotice.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/core/TavroAppDelegate.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "ImageViewerNavController.h"
#include "ImageViewerPriors.h"
#include "ImageZoomView.h"
#include "Platform/UI/MainRunLoop.h"
#include "Platform/UI/UIAlertView.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UISegmentedControl.h"
#include "Platform/UI/UIToolbar.h"
#include "SeriesInfoView.h"
#include "SeriesViewport.h"
#include "ViewerDownloads.h"

#include <algorithm>
#include <cmath>

namespace
{
// Weak, so that the global does not keep a dismissed viewer alive; initView sets it and
// currentImageViewer gives null once the viewer is gone.
std::weak_ptr<ImageViewer> g_currentImageViewer;
// Used for identity tests against this and not dereferenced. The destructor needs it, because the
// weak pointer has already expired by the time it runs.
const ImageViewer *g_currentImageViewerRaw = nullptr;
// Set in viewDidAppear and cleared by the viewer that g_currentImageViewerRaw names, so an older
// viewer going away late does not hide a newer one.
bool g_imageViewerIsVisible = false;
// Asked twice by ensurePriors: true for the panel inside the viewer, false for the separate
// screen.
ImageViewer::PriorsFactory g_priorsFactory;

const QString kLowMemoryTitle = QStringLiteral("Low Memory");
const QString kSavedTitle = QStringLiteral("Saved");
// How far the foot of a hide tab lies below the foot of its toolbar, in points; animated and
// unanimated placing use different values.
constexpr double kTopHideOffsetAnimated = 23, kTopHideOffset = 10;
constexpr double kBottomHideOffsetAnimated = 0, kBottomHideOffset = 13;
constexpr double kToolbarDuration = 0.1;

// The eight layout images, loaded once for the process: portrait then landscape, 1up to 6up.
const std::vector<std::shared_ptr<UIImage>> &layoutImages()
{
    // The order is fixed by the loops: indices 0 to 3 are portrait, 4 to 7 landscape, so index 5
    // is "2up-landscape.png". updateLayoutControlImages computes its index from this order.
    static const std::vector<std::shared_ptr<UIImage>> images = [] {
        std::vector<std::shared_ptr<UIImage>> list;
        for (const char *orientation : { "portrait", "landscape" })
            for (const char *name : { "1up", "2up", "4up", "6up" })
                list.push_back(UIImage::imageNamed(QStringLiteral("%1-%2.png").arg(name, orientation)));
        return list;
    }();
    return images;
}

// The disconnect notice's way to the viewer: one receiver for the process,
// since the restart acts on whichever viewer is current.
class ViewerFailReceiver : public DownloadFailReceiver
{
public:
    void downloadDidFail() override { ImageViewer::downloadDidFail(); }
};

void registerFailReceiver()
{
    // Held in a static for the life of the process, so each viewer's initView registers the same
    // object again.
    static const auto receiver = std::make_shared<ViewerFailReceiver>();
    DownloadFailNotice::setReceiver(DownloadFailNotice::Receiver::ImageViewer, receiver);
}

CGSize layoutArea(bool pad, bool portrait)
{
    // Fixed sizes per device and orientation, not measured from the view. updateLayout divides
    // them into cells and adjusts the height for the toolbars on the small device.
    if (pad) return portrait ? CGSize(768, 960) : CGSize(1024, 704);
    return portrait ? CGSize(320, 417) : CGSize(480, 257);
}
} // namespace

// ---- Class-level state ------------------------------------------------------

std::shared_ptr<ImageViewer> ImageViewer::currentImageViewer()
{
    return g_currentImageViewer.lock();
}

bool ImageViewer::imageViewerIsVisible()
{
    return g_imageViewerIsVisible;
}

int ImageViewer::numViewports()
{
    // Both the size of the viewport pool and the upper bound on the cells changeLayoutTo accepts.
    return TavroAppDelegate::deviceIsIPad() ? 6 : 2;
}

int ImageViewer::maxViewportSetting()
{
    // The highest layout index, counted from 0, not a number of cells: 3 stands for six cells and
    // 1 for two.
    return TavroAppDelegate::deviceIsIPad() ? 3 : 1;
}

void ImageViewer::setPriorsFactory(PriorsFactory factory)
{
    // Has to be in place before a viewer's view loads, since initView asks the factory through
    // ensurePriors. Without a factory the viewer runs without priors.
    g_priorsFactory = std::move(factory);
}

std::shared_ptr<ImageViewer> ImageViewer::openSeries(UIViewController *presenter,
    const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    // The viewer must be owned by a shared_ptr before loadSeries runs, because initView and
    // loadSeries call sharedAs. With no presenter it is loaded but not presented.
    auto viewer = std::make_shared<ImageViewer>();
    auto navigation = std::make_shared<ImageViewerNavController>(viewer);
    viewer->loadSeries(series, study, patient, connection);
    if (presenter) presenter->presentModalViewController(navigation, true);
    return viewer;
}

// ---- Life cycle ---------------------------------------------------------------

ImageViewer::ImageViewer()
    : UIViewController(QStringLiteral("ImageViewer"))
{
    setClassName(QStringLiteral("ImageViewer"));
    // The result is unused; the call fills the static list before the first layout needs it.
    layoutImages();
}

ImageViewer::~ImageViewer()
{
    // Set first, so that nothing called during the teardown can plan downloads or arm the timer
    // again.
    m_closed = true;
    if (m_watchdogTimer) MainRunLoop::main().cancel(m_watchdogTimer);
    releaseIdleTimer();
    // Only this viewer's own transfer is stopped: a newer viewer's downloads are left alone.
    auto &downloads = ViewerDownloads::shared();
    if (g_currentImageViewerRaw == this) {
        bool downloading = std::any_of(
            m_viewports.begin(), m_viewports.end(), [](const auto &v) { return v->isDownloading(); });
        // Stopping affects the shared downloads as a whole, hence the two conditions: this viewer
        // is the current one, and one of its own viewports is downloading.
        if (downloading) downloads.stopAllDownloads();
        g_currentImageViewerRaw = nullptr;
        g_imageViewerIsVisible = false;
    }
    // Done whether or not this viewer is current, so that no delegate entry for this address stays
    // behind.
    downloads.removeDelegate(this);
    OrbiskImageManager::sharedInstance().clearMemoryCache();
}

void ImageViewer::initView()
{
    // Runs from viewDidLoad and makes this viewer the current one, replacing an earlier viewer
    // that may still be alive. The state below returns to its start values, and clearing
    // m_viewportsCreated makes the next loadSeries build the cells. m_closed is left as it is.
    g_currentImageViewer = sharedAs<ImageViewer>();
    g_currentImageViewerRaw = this;
    registerFailReceiver();
    m_viewportsCreated = false;
    m_viewports.clear();
    m_showOverlays = OrbiskImageManager::sharedInstance().getOverlayDefault();
    m_receivedMemoryWarning = false;
    m_topToolbarOpen = true;
    m_bottomToolbarOpen = false;
    m_visible = false;
    m_doneDownloadingImages = false;
    m_lastTouch.reset();
    ensurePriors();
}

void ImageViewer::ensurePriors()
{
    // One existing form is enough to stop here, so a repeated initView keeps the priors it has and
    // does not add a second panel.
    if (!g_priorsFactory || m_priorsView || m_priorsViewController) return;
    // Both forms are made on either device; activePriors picks the one in use.
    m_priorsView = g_priorsFactory(true);
    m_priorsViewController = g_priorsFactory(false);
    if (m_priorsView)
        if (auto panel = m_priorsView->priorsView()) view()->addSubview(panel);
}

std::shared_ptr<ImageViewerPriors> ImageViewer::activePriors() const
{
    // The large device uses the panel, the small one the pushed screen. The result is null when no
    // factory was set, so callers test it.
    return TavroAppDelegate::deviceIsIPad() ? m_priorsView : m_priorsViewController;
}

bool ImageViewer::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    // The chain stops at the first bindOutlet that takes the name; a name that none of them takes
    // goes to the base class.
    return bindOutlet(name, "grid", object, m_grid) || bindOutlet(name, "toolbar", object, m_toolbar)
        || bindOutlet(name, "bottomToolbar", object, m_bottomToolbar)
        || bindOutlet(name, "layoutControl", object, m_layoutControl)
        || bindOutlet(name, "modeControl", object, m_modeControl)
        || bindOutlet(name, "topToolbarHideButton", object, m_topToolbarHideButton)
        || bindOutlet(name, "bottomToolbarHideButton", object, m_bottomToolbarHideButton)
        || bindOutlet(name, "topToolbarHideButtonImage", object, m_topToolbarHideButtonImage)
        || bindOutlet(name, "doneButton", object, m_doneButton)
        || bindOutlet(name, "fullScreenButton", object, m_fullScreenButton)
        || bindOutlet(name, "priorsButton", object, m_priorsButton)
        || bindOutlet(name, "infoButton", object, m_infoButton)
        || bindOutlet(name, "overlayButton", object, m_overlayButton)
        || bindOutlet(name, "saveButton", object, m_saveButton)
        || bindOutlet(name, "bottomToolbarHideButtonImage", object, m_bottomToolbarHideButtonImage)
        || UIViewController::setOutlet(name, object);
}

bool ImageViewer::performAction(const QString &selector, UIObject *sender)
{
    // Selectors whose methods take the sender. The two toggles take no argument, do not fit the
    // member pointer type, and are matched separately below.
    static const std::vector<std::pair<const char *, void (ImageViewer::*)(UIObject *)>> actions = {
        { "layoutModeChanged:", &ImageViewer::layoutModeChanged },
        { "modeChanged:", &ImageViewer::modeChanged },
        { "overlayButtonTouched:", &ImageViewer::overlayButtonTouched },
        { "infoButtonTouched:", &ImageViewer::infoButtonTouched },
        { "fullscreenButtonTouched:", &ImageViewer::fullscreenButtonTouched },
        { "saveSeriesButtonTouched:", &ImageViewer::saveSeriesButtonTouched },
        { "doneButtonTouched:", &ImageViewer::doneButtonTouched },
        { "toolbarButtonTouched:", &ImageViewer::toolbarButtonTouched },
    };
    for (const auto &[name, action] : actions)
        if (selector == QLatin1String(name)) {
            (this->*action)(sender);
            return true;
        }
    if (selector == QLatin1String("toggleTopToolbar:")) {
        toggleTopToolbar();
        return true;
    }
    if (selector == QLatin1String("toggleBottomToolbar:")) {
        toggleBottomToolbar();
        return true;
    }
    return UIViewController::performAction(selector, sender);
}

void ImageViewer::viewDidLoad()
{
    UIViewController::viewDidLoad();
    initView();
    // The small device has a pool of two viewports, so the control keeps its first two segments.
    // Their titles are read before removeAllSegments, which would lose them.
    if (m_layoutControl && !TavroAppDelegate::deviceIsIPad() && m_layoutControl->numberOfSegments() > 2) {
        QStringList titles;
        for (int i = 0; i < 2; ++i)
            titles << m_layoutControl->titleForSegment(i);
        m_layoutControl->removeAllSegments();
        for (int i = 0; i < 2; ++i)
            m_layoutControl->insertSegmentWithTitle(titles[i], i);
    }
    // After the segments are rebuilt they carry titles alone; this gives them their images.
    updateLayoutControlImages();
    fitToolbarItems();
}

void ImageViewer::fitToolbarItems()
{
    // The small device's bars are a third as wide as the interface file's: the top
    // one keeps Done, the two controls, Priors and Info, and Full screen joins
    // Overlays and Save on the bottom one.
    if (TavroAppDelegate::deviceIsIPad() || !m_toolbar || !m_bottomToolbar) return;
    constexpr double kGap = 4;
    // Moves an item sideways and sets its width; height and vertical position stay as the
    // interface file has them. A missing outlet is skipped.
    auto place = [](const std::shared_ptr<UIView> &item, double x, double width) {
        if (!item) return;
        CGRect f = item->frame();
        item->setFrame(CGRect(x, f.y(), width, f.height()));
    };
    // On a bar 320 wide the items span 4 to 52 (Done), 56 to 116 (layout), 120 to 204 (mode), 212
    // to 268 (Priors) and 272 to 316 (Info). The left group is placed from the left edge, Priors
    // and Info from the right, so a wider bar opens the gap between them.
    const double top = m_toolbar->bounds().width();
    place(m_doneButton, kGap, 48);
    place(m_layoutControl, kGap + 48 + kGap, 60);
    place(m_modeControl, kGap + 48 + kGap + 60 + kGap, 84);
    place(m_infoButton, top - kGap - 44, 44);
    place(m_priorsButton, top - kGap - 44 - kGap - 56, 56);
    // updateTopToolbarPosition calls this method again and again; the superview test moves the
    // button to the bottom bar once.
    if (m_fullScreenButton && m_fullScreenButton->superview() != m_bottomToolbar.get())
        m_bottomToolbar->addSubview(m_fullScreenButton);
    // On a width of 320 the three buttons span 4 to 100, 112 to 208 and 220 to 316.
    const double bottom = m_bottomToolbar->bounds().width();
    place(m_overlayButton, kGap, 96);
    place(m_fullScreenButton, (bottom - 96) / 2, 96);
    place(m_saveButton, bottom - kGap - 96, 96);
}

void ImageViewer::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    if (m_closed) return;
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(true, animated);
    // Cleared so that the watchdog armed in viewDidAppear can run again even if an earlier plan
    // had found nothing left to fetch.
    m_doneDownloadingImages = false;
    updateTopToolbarPosition(false);
    updateBottomToolbarPosition(false);
    updateLayout(false);
    // From here on changeLayoutTo animates, rotation lays out at once and the watchdog may act. It
    // is set after the first, unanimated layout.
    m_visible = true;
    // The cells about to be shown draw their image and come back with the slider closed.
    for (auto &viewport : m_viewports)
        if (viewport->visible()) viewport->viewWillAppear(animated);
}

void ImageViewer::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    if (m_closed) return;
    // Repeated although nothing was toggled: the animated call puts the hide tabs at the animated
    // offsets, where later toggles keep them.
    updateTopToolbarPosition(true);
    updateBottomToolbarPosition(true);
    keepScreenAwake(true);
    for (auto &viewport : m_viewports)
        viewport->viewDidAppear(animated);
    // Set before the timer is armed, because checkDownloadProgress gives up unless both this flag
    // and m_visible hold.
    g_imageViewerIsVisible = true;
    beginDownloadCheckTimer();
}

void ImageViewer::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    // The next watchdog check sees this and ends without arming another; viewDidAppear starts the
    // timer anew.
    m_visible = false;
    if (g_currentImageViewerRaw == this) g_imageViewerIsVisible = false;
    // The screen stays awake under the viewer's own information and priors
    // screens; its navigation controller lets it dim when something else
    // covers the viewer or takes it away.
}

void ImageViewer::keepScreenAwake(bool awake)
{
    if (!awake) {
        releaseIdleTimer();
        return;
    }
    // One hold per viewer: a second call while it is held changes nothing, and a closed viewer
    // takes none.
    if (m_closed || m_idleTimerHold) return;
    if (auto app = UIApplication::sharedApplication()) m_idleTimerHold = app->holdIdleTimerDisabled();
}

void ImageViewer::releaseIdleTimer()
{
    // Also sends the viewports viewWillDisappear, so this does more than let the screen dim. One
    // closing can reach it several times, through doneButtonTouched, close and the destructor;
    // with no hold the reset does nothing.
    m_idleTimerHold.reset();
    for (auto &viewport : m_viewports)
        viewport->viewWillDisappear(false);
}

void ImageViewer::didRotateFromInterfaceOrientation(UIInterfaceOrientation from)
{
    UIViewController::didRotateFromInterfaceOrientation(from);
    // A viewer out of sight is skipped, since viewWillAppear places toolbars and grid again for
    // the orientation found then. The viewports are told of the rotation in both cases.
    if (m_visible) {
        updateTopToolbarPosition(true);
        updateBottomToolbarPosition(true);
        updateLayout(true);
    }
    if (TavroAppDelegate::deviceIsIPad() && m_priorsView) m_priorsView->placePriorsView();
    for (auto &viewport : m_viewports)
        viewport->didRotateFromInterfaceOrientation(from);
}

// ---- Opening a study -----------------------------------------------------------

void ImageViewer::createViewports()
{
    // Asked for before the loop because loading the view runs initView, which empties m_viewports.
    // The grid outlet also has to be bound before cells are added to it.
    view();
    for (int i = 0; i < numViewports(); ++i) {
        auto viewport = std::make_shared<SeriesViewport>();
        // The viewport gets a plain pointer back to the viewer that owns it.
        viewport->initializeWithImageViewer(this);
        if (m_grid) m_grid->addSubview(viewport->view());
        m_viewports.push_back(viewport);
        viewport->showOverlay(m_showOverlays);
    }
    m_viewportsCreated = true;
    // Applies the current zoom or window mode to the scroll views just created; the sender is not
    // used, so null will do.
    modeChanged(nullptr);
}

void ImageViewer::layoutIndexForStudy(int &index) const
{
    // Picks a segment index from the number of series: 1 gives 0, 2 gives 1, 3 or 4 give 2, and 5
    // or more give 3. No study, or an empty one, counts as two cells. A two-segment control turns
    // the larger answers into 1.
    const size_t n = m_study ? m_study->series().size() : 0;
    const bool twoSegments = m_layoutControl && m_layoutControl->numberOfSegments() == 2;
    if (n == 1)
        index = 0;
    else if (n == 0 || n == 2)
        index = 1;
    else if (n <= 4)
        index = twoSegments ? 1 : 2;
    else
        index = twoSegments ? 1 : 3;
    // A stored default below 0 means one viewport.
    const int limit = std::clamp(
        std::min<int>(OrbiskImageManager::sharedInstance().getViewportDefault(), maxViewportSetting()), 0,
        maxViewportSetting());
    // The stored default can lower the choice but not raise it: five series ask for index 3, and
    // with a default of 2 the study opens at index 2, four cells.
    index = std::min(index, limit);
}

void ImageViewer::loadSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    // Loads the view, and with it initView, before any state is stored; otherwise the viewports
    // created below could be cleared again.
    view();
    if (m_closed) return;
    // Kept until fillViewports puts it in the first cell and resets it.
    m_requestedSeries = series;
    m_patient = patient;
    m_study = study;
    m_connection = connection;
    if (!m_viewportsCreated) createViewports();
    // Resetting a downloading viewport would leave its flags set: stop first.
    stopAllImageViewerDownloads();

    int index = 0;
    layoutIndexForStudy(index);
    if (m_receivedMemoryWarning) index = 0; // one viewport while memory stays low
    // Turns the index into cells: 0, 1, 2, 3 give 1, 2, 4, 6, the same pairs as the table in
    // layoutModeChanged.
    m_layoutCells = index == 0 ? 1 : 2 * index;
    // Comes before fillViewports, so that the cells have their frames and visible flags when their
    // images are shown.
    updateLayout(false);

    for (auto &viewport : m_viewports)
        viewport->setSelected(false);
    fillViewports();
    for (auto &viewport : m_viewports)
        viewport->layoutOverlayTags();
    if (m_layoutControl) m_layoutControl->setSelectedSegmentIndex(index);
    // Runs after layout, filling and selection, since the plan asks the viewports about their
    // series and serves selected ones first.
    findImagesToDownload();

    auto self = sharedAs<ImageViewer>();
    // Both forms learn which viewer they serve, but only the active one loads the patient's list.
    for (auto &priors : { m_priorsView, m_priorsViewController })
        if (priors) priors->updateImageViewer(self);
    if (auto priors = activePriors()) priors->loadSeriesForPatient(patient, connection);
}

void ImageViewer::fillViewports()
{
    std::vector<std::shared_ptr<Series>> list;
    // A missing series or uid gives nullopt, and two nullopts compare equal, so of several series
    // without a uid just the first gets a cell.
    auto uidOf = [](const std::shared_ptr<Series> &s) { return s ? s->uid() : std::nullopt; };
    if (m_requestedSeries) list.push_back(m_requestedSeries);
    m_requestedSeries.reset();
    if (m_study)
        for (const auto &series : m_study->series()) {
            // The list is filled up to the whole pool, not just the cells now shown, so a larger
            // layout chosen later finds its series set. Opening C of a study A, B, C gives C, A, B
            // on six viewports and C, A on two.
            if (list.size() >= m_viewports.size()) break;
            if (!series) continue;
            bool seen = std::any_of(
                list.begin(), list.end(), [&](const auto &entry) { return uidOf(entry) == uidOf(series); });
            if (!seen) list.push_back(series);
        }
    // Goes through the whole pool: viewports beyond the list are reset, or they would keep series
    // of the study shown before.
    for (size_t j = 0; j < m_viewports.size(); ++j) {
        auto &viewport = m_viewports[j];
        if (j < list.size())
            viewport->setSeries(list[j], m_study, m_patient, m_connection);
        else
            viewport->reset();
        viewport->showCurrentImage();
    }
    // Marked as not the user's, so that the first real tap after opening is not taken for a quick
    // second one.
    if (!m_viewports.empty()) selectViewport(m_viewports.front().get(), false);
}

// ---- Layout ----------------------------------------------------------------------

ImageViewer::GridShape ImageViewer::gridShape(int cells, bool portrait)
{
    // The two numbers swap with the orientation for 2 and 6 cells. A count other than 2, 4 or 6
    // falls back to a single cell.
    switch (cells) {
    case 2:
        return portrait ? GridShape { 2, 1 } : GridShape { 1, 2 };
    case 4:
        return { 2, 2 };
    case 6:
        return portrait ? GridShape { 3, 2 } : GridShape { 2, 3 };
    default:
        return { 1, 1 };
    }
}

void ImageViewer::updateLayout(bool animated)
{
    if (!m_grid) return;
    const bool pad = TavroAppDelegate::deviceIsIPad();
    const bool portrait = TavroAppDelegate::deviceIsInPortraitMode();
    const GridShape shape = gridShape(m_layoutCells, portrait);
    const CGSize area = layoutArea(pad, portrait);
    const double toolbarH = m_toolbar ? m_toolbar->frame().height() : 0;
    // On the large device the grid stays below the top toolbar's height whether that bar is open
    // or not, and an open bottom bar lies over it.
    double top = toolbarH;
    double height = area.height();
    // The small device gives the space of closed bars to the grid. In portrait with bars 44 high,
    // the height is 417 with the top bar alone open, 373 with both open, and 461 starting at 0
    // with both closed.
    if (!pad) {
        if (m_bottomToolbarOpen && m_bottomToolbar)
            height = std::trunc(height - m_bottomToolbar->frame().height());
        if (m_topToolbarOpen) {
            top = toolbarH;
        } else {
            top = 0;
            height = std::trunc(height + toolbarH);
        }
    }
    if (animated) UIView::beginAnimations();
    CGRect gridFrame = m_grid->frame();
    m_grid->setFrame(CGRect(0, top, gridFrame.width(), height));
    // Whole-point division keeps cell edges on whole points; a remainder stays empty at the right
    // or bottom. 1024 over three columns gives 341 each and leaves 1.
    const int cellW = int(area.width()) / shape.columns;
    const int cellH = int(height) / shape.rows;
    const size_t shown = size_t(shape.rows * shape.columns);
    for (size_t i = 0; i < m_viewports.size(); ++i) {
        auto &viewport = m_viewports[i];
        if (i < shown) {
            const int row = int(i) / shape.columns, column = int(i) % shape.columns;
            // The order matters: offsets are captured under the old frame, and the image view is
            // fitted once the new frame and the visible flag are set.
            viewport->captureImageOffsets();
            viewport->view()->setFrame(CGRect(column * cellW, row * cellH, cellW, cellH));
            viewport->view()->setAlpha(1);
            viewport->setVisible(true);
            viewport->fitImageView();
        } else {
            viewport->view()->setAlpha(0);
            viewport->setVisible(false);
            // Lets the image go but does not reset the viewport. If the cell comes back, the loop
            // below finds it populated without an image and draws it again.
            viewport->setOrbiskImage(nullptr);
            viewport->viewportSelected(false, false);
        }
    }
    if (animated) UIView::commitAnimations();
    // Reads the new frames and visible flags of the cells, so it has to follow the loop above.
    keepOverlaysClear();
    for (auto &viewport : m_viewports) {
        // A viewport coming back into the grid draws its image again.
        if (viewport->visible() && viewport->isPopulated() && !viewport->orbiskImage())
            viewport->showCurrentImage();
        viewport->resized();
    }
    updateLayoutControlImages();
}

void ImageViewer::updateLayoutControlImages()
{
    if (!m_layoutControl) return;
    const bool portrait = TavroAppDelegate::deviceIsInPortraitMode();
    const auto &images = layoutImages();
    const int segments = TavroAppDelegate::deviceIsIPad() ? 4 : 2;
    // Bounded by the control's real segment count too, which may be lower than the device's usual
    // number.
    for (int i = 0; i < segments && i < m_layoutControl->numberOfSegments(); ++i)
        m_layoutControl->setImage(images[size_t((portrait ? 0 : 4) + i)], i);
}

void ImageViewer::layoutModeChanged(UIObject *)
{
    if (!m_layoutControl) return;
    const int segment = m_layoutControl->selectedSegmentIndex();
    // After a memory warning a larger layout is refused: the control goes back to the first
    // segment and is disabled, and the user is told why.
    if (m_receivedMemoryWarning && segment > 0) {
        forceSingleViewport();
        UIAlertView::make(kLowMemoryTitle,
            QStringLiteral("Low memory available. Disabling multiple viewports."), nullptr,
            QStringLiteral("OK"))
            ->show();
        return;
    }
    static const int cells[] = { 1, 2, 4, 6 };
    // No selection, or a segment beyond the table, leaves the layout alone.
    if (segment < 0 || segment > 3) return;
    changeLayoutTo(cells[segment]);
}

void ImageViewer::changeLayoutTo(int cells)
{
    if (cells == m_layoutCells) return;
    // A request for four cells on the device with two viewports becomes two.
    cells = std::min(cells, numViewports());
    m_layoutCells = cells;
    // Must come before updateLayout, which shows the first cells of m_viewports in their order;
    // the selected ones have to be in front by then.
    shiftViewports();
    updateLayout(m_visible);
    findImagesToDownload();
}

void ImageViewer::shiftViewports()
{
    // Selected viewports move to the front and both groups keep their order: A, B, C, D with C
    // selected becomes C, A, B, D, so going down to one cell leaves C on screen.
    std::stable_partition(
        m_viewports.begin(), m_viewports.end(), [](const auto &v) { return v->selected(); });
    // The primary stays on screen: when it is not among the first cells, the first
    // shown selected viewport becomes primary.
    const GridShape shape = gridShape(m_layoutCells, TavroAppDelegate::deviceIsInPortraitMode());
    const size_t shown = size_t(shape.rows * shape.columns);
    auto primary = m_selectedViewport.lock();
    auto it = std::find(m_viewports.begin(), m_viewports.end(), primary);
    if (primary && it != m_viewports.end() && size_t(it - m_viewports.begin()) < shown) return;
    // With no selected viewport among the shown cells the loop ends without a change to
    // m_selectedViewport.
    for (size_t i = 0; i < shown && i < m_viewports.size(); ++i)
        if (m_viewports[i]->selected()) {
            m_selectedViewport = m_viewports[i];
            m_viewports[i]->viewportSelected(true, true);
            return;
        }
}

int ImageViewer::numVisibleViewports() const
{
    return int(
        std::count_if(m_viewports.begin(), m_viewports.end(), [](const auto &v) { return v->visible(); }));
}

void ImageViewer::forceSingleViewport()
{
    if (m_layoutControl) {
        m_layoutControl->setSelectedSegmentIndex(0);
        m_layoutControl->setEnabled(false);
        m_layoutControl->setAlpha(0.1);
    }
    changeLayoutTo(1);
}

void ImageViewer::didReceiveMemoryWarning()
{
    UIViewController::didReceiveMemoryWarning();
    // Acts once until initView runs again, and on the small device alone. The flag is set even
    // when a single cell is shown, so that loadSeries and layoutModeChanged hold to one viewport
    // afterwards.
    if (m_receivedMemoryWarning || TavroAppDelegate::deviceIsIPad()) return;
    m_receivedMemoryWarning = true;
    if (numVisibleViewports() >= 2) {
        forceSingleViewport();
        UIAlertView::make(kLowMemoryTitle,
            QStringLiteral("Low memory available. Switching to single viewport."), nullptr,
            QStringLiteral("OK"))
            ->show();
    }
}

// ---- Selection ---------------------------------------------------------------------

void ImageViewer::setSelectedViewport(SeriesViewport *viewport)
{
    // Passes true, so this call takes part in the quick-tap timing; the viewer's own selections go
    // to selectViewport with false.
    selectViewport(viewport, true);
}

void ImageViewer::selectViewport(SeriesViewport *viewport, bool byUser)
{
    std::shared_ptr<SeriesViewport> chosen;
    // Stays null for a viewport that is not in this viewer's pool; the passed pointer is compared
    // but not used.
    for (auto &v : m_viewports)
        if (v.get() == viewport) chosen = v;
    const double now = MainRunLoop::main().now();
    // A touch soon after the last one adds to the selection instead of replacing it. Tapping A, B
    // and C, each within the interval of the one before, selects all three and leaves A as the
    // primary, since m_lastTouch moves on with every touch.
    const bool quick = byUser && m_lastTouch && now - *m_lastTouch < kQuickTapInterval;
    if (quick) {
        if (chosen && chosen != m_selectedViewport.lock()) chosen->viewportSelected(true, false);
    } else {
        // A slow touch makes this the primary and deselects the others. A null choice clears the
        // primary but leaves the selection marks as they are.
        m_selectedViewport = chosen;
        if (chosen)
            for (auto &v : m_viewports)
                v->viewportSelected(v == chosen, true);
    }
    // A selection made by the viewer itself is no first tap of the user's.
    if (byUser)
        m_lastTouch = now;
    else
        m_lastTouch.reset();
}

// ---- Toolbars ---------------------------------------------------------------------

void ImageViewer::centreHideButtonImage(UIButton *button, UIView *image)
{
    // Both frames are read in the same coordinates, so button and image need to share a superview.
    if (!button || !image) return;
    CGRect b = button->frame();
    CGRect f = image->frame();
    f.moveTopLeft(CGPoint(b.x() + (b.width() - f.width()) / 2, b.y() + (b.height() - f.height()) / 2));
    image->setFrame(f);
}

void ImageViewer::updateTopToolbarPosition(bool animated)
{
    if (!m_toolbar) return;
    // The item positions depend on the bar's width, which can change with rotation, so they are
    // worked out again here.
    fitToolbarItems();
    if (animated) {
        UIView::beginAnimations();
        UIView::setAnimationDuration(kToolbarDuration);
    }
    CGRect bar = m_toolbar->frame();
    // Closed, the bar lies exactly one height above the view, so it no longer overlaps the grid.
    bar.moveTopLeft(CGPoint(0, m_topToolbarOpen ? 0 : -bar.height()));
    m_toolbar->setFrame(bar);
    if (m_topToolbarHideButton) {
        CGRect b = m_topToolbarHideButton->frame();
        // The tab hangs from the foot of the bar. With a bar 44 high, a tab 30 high and the
        // animated offset 23, it sits at 37 when open and at -7 when closed, where its lowest 23
        // points still show.
        b.moveTopLeft(CGPoint((view()->frame().width() - b.width()) / 2,
            bar.y() + bar.height() - b.height() + (animated ? kTopHideOffsetAnimated : kTopHideOffset)));
        m_topToolbarHideButton->setFrame(b);
        centreHideButtonImage(m_topToolbarHideButton.get(), m_topToolbarHideButtonImage.get());
    }
    if (animated) UIView::commitAnimations();
    // Follows the moves, because it measures the frames the bar and the tab have now.
    keepOverlaysClear();
}

void ImageViewer::updateBottomToolbarPosition(bool animated)
{
    if (!m_bottomToolbar) return;
    if (animated) {
        UIView::beginAnimations();
        UIView::setAnimationDuration(kToolbarDuration);
    }
    const double viewH = view()->frame().height();
    CGRect bar = m_bottomToolbar->frame();
    // Closed, the bar starts at the view's lower edge and so lies just outside it.
    bar.moveTopLeft(CGPoint(0, m_bottomToolbarOpen ? viewH - bar.height() : viewH));
    m_bottomToolbar->setFrame(bar);
    if (m_bottomToolbarHideButton) {
        CGRect b = m_bottomToolbarHideButton->frame();
        // With the animated offset of 0 the feet of tab and bar line up, so a tab taller than the
        // bar stands out above it by the difference: 70 on a bar of 44 shows 26 points. The
        // unanimated offset sets it 13 lower.
        b.moveTopLeft(CGPoint((view()->frame().width() - b.width()) / 2,
            bar.y() + bar.height() - b.height()
                + (animated ? kBottomHideOffsetAnimated : kBottomHideOffset)));
        m_bottomToolbarHideButton->setFrame(b);
        centreHideButtonImage(m_bottomToolbarHideButton.get(), m_bottomToolbarHideButtonImage.get());
    }
    if (animated) UIView::commitAnimations();
    keepOverlaysClear();
}

void ImageViewer::keepOverlaysClear()
{
    // The hide tabs stand over the middle of the grid's top and bottom edges, and
    // on the large device an open bottom toolbar lies over the grid's foot: the
    // corner labels and the slider of the cells they reach move clear of them.
    std::vector<CGRect> covers;
    // The tabs count by their images, not by the buttons around them. Closed toolbars may stay in
    // the list: their frames lie outside the view and overlap no cell.
    for (UIView *v : { static_cast<UIView *>(m_topToolbarHideButtonImage.get()),
             static_cast<UIView *>(m_bottomToolbarHideButtonImage.get()),
             static_cast<UIView *>(m_toolbar.get()), static_cast<UIView *>(m_bottomToolbar.get()) })
        if (v && !v->isHidden()) covers.push_back(v->frame());
    // top and bottom say how far covers reach inwards from the cell's own edges; 0 means that edge
    // is free.
    struct Cell {
        SeriesViewport *viewport;
        CGRect rect;
        double top = 0, bottom = 0;
    };
    std::vector<Cell> cells;
    for (auto &viewport : m_viewports) {
        if (!viewport->visible()) continue;
        UIView *v = viewport->view().get();
        // Covers are in the viewer's coordinates and cells in the grid's, so the cell is converted
        // before the two are compared.
        Cell cell { viewport.get(), v->convertRectToView(v->bounds(), view().get()) };
        for (const CGRect &cover : covers) {
            const CGRect overlap = cell.rect.intersected(cover);
            if (overlap.isEmpty()) continue;
            // The half of the cell that holds the middle of the overlap decides which edge gives
            // way. For a cell from 44 to 461 and a tab down to 67, the top clearance is 23.
            if (overlap.center().y() < cell.rect.center().y())
                cell.top = std::max(cell.top, overlap.bottom() - cell.rect.top());
            else
                cell.bottom = std::max(cell.bottom, cell.rect.bottom() - overlap.top());
        }
        cells.push_back(cell);
    }
    // One row keeps one line of labels: the clearance of a cell holds for its whole row.
    for (Cell &cell : cells) {
        // Raised in local copies, so the measured values stay unchanged and the result does not
        // depend on the order of the cells.
        double top = cell.top, bottom = cell.bottom;
        for (const Cell &other : cells) {
            // Tops and bottoms are matched separately, with half a point of tolerance for
            // converted coordinates.
            if (std::abs(other.rect.top() - cell.rect.top()) < 0.5) top = std::max(top, other.top);
            if (std::abs(other.rect.bottom() - cell.rect.bottom()) < 0.5)
                bottom = std::max(bottom, other.bottom);
        }
        // Rounded up to whole points, so that labels do not end a fraction under a cover. Cells
        // without a cover get 0, which takes back an earlier clearance.
        cell.viewport->setOverlayClearance(std::ceil(top), std::ceil(bottom));
    }
}

void ImageViewer::toggleTopToolbar()
{
    m_topToolbarOpen = !m_topToolbarOpen;
    updateTopToolbarPosition(true);
    // The open flags also decide the grid's height on the small device, so a toggle needs a new
    // layout as well as a moved bar.
    updateLayout(true);
}

void ImageViewer::toggleBottomToolbar()
{
    m_bottomToolbarOpen = !m_bottomToolbarOpen;
    updateBottomToolbarPosition(true);
    updateLayout(true);
}

void ImageViewer::toolbarButtonTouched(UIObject *)
{
    // Closes both bars whatever their state; the hide tabs bring them back one at a time.
    m_topToolbarOpen = false;
    m_bottomToolbarOpen = false;
    updateTopToolbarPosition(true);
    updateBottomToolbarPosition(true);
    updateLayout(true);
}

// ---- Other actions -----------------------------------------------------------------

bool ImageViewer::windowLevelMode() const
{
    // Segment 1 is the window mode; without a control the viewer is in zoom mode.
    return m_modeControl && m_modeControl->selectedSegmentIndex() == 1;
}

void ImageViewer::modeChanged(UIObject *)
{
    // Zoom mode gives the scroll views their touches back only while the slider is closed.
    const bool zoom = !windowLevelMode();
    for (auto &viewport : m_viewports)
        if (auto scroll = viewport->scrollView())
            scroll->setUserInteractionEnabled(zoom && !viewport->sliderOpen());
}

void ImageViewer::overlayButtonTouched(UIObject *)
{
    // Changes this viewer alone: the stored default read in initView is not written.
    m_showOverlays = !m_showOverlays;
    for (auto &viewport : m_viewports)
        if (viewport->overlayView()) viewport->showOverlay(m_showOverlays);
}

void ImageViewer::infoButtonTouched(UIObject *)
{
    auto navigation = navigationController();
    if (!navigation) return;
    auto info = std::make_shared<SeriesInfoView>();
    navigation->pushViewController(info, true);
    // The primary may be gone or unset; the information screen then gets the patient and study
    // with a null series.
    auto selected = m_selectedViewport.lock();
    info->loadPatient(m_patient, selected ? selected->state().series : nullptr, m_study);
}

void ImageViewer::fullscreenButtonTouched(UIObject *)
{
    // Despite its name this action shows or hides the priors; the toolbars are collapsed by
    // toolbarButtonTouched.
    togglePriors();
}

void ImageViewer::togglePriors()
{
    auto priors = activePriors();
    if (!priors) return;
    // Image transfers give way when the priors still have thumbnails to fetch; the flag tells the
    // priors whether the viewer's downloads were stopped for them.
    if (priors->hasThumbnailsToDownload()) {
        stopAllImageViewerDownloads();
        priors->setDownloadsStoppedOnShow(true);
    } else {
        priors->setDownloadsStoppedOnShow(false);
    }
    // The panel on the large device toggles in place. The small device pushes a screen instead,
    // and its table is refreshed before it appears.
    if (TavroAppDelegate::deviceIsIPad()) {
        priors->togglePriorsList();
        return;
    }
    priors->udpateTableController();
    if (auto navigation = navigationController())
        if (auto screen = priors->priorsScreen()) navigation->pushViewController(screen, true);
}

void ImageViewer::doneButtonTouched(UIObject *)
{
    // A second touch while the screen is being dismissed does nothing.
    if (m_closed) return;
    // Messages addressed to the priors' table controller are withdrawn before the screen is
    // dismissed.
    if (auto priors = activePriors())
        if (auto app = TavroAppDelegate::sharedInstance())
            app->removeMessagesWithDelegate(priors->tableController());
    releaseIdleTimer();
    stopAllImageViewerDownloads();
    close();
    if (auto navigation = navigationController())
        navigation->dismissModalViewControllerAnimated(true);
    else
        dismissModalViewControllerAnimated(true);
    m_visible = false;
}

void ImageViewer::close()
{
    // A closed viewer plans nothing more and its timers fire into nothing.
    m_closed = true;
    if (m_watchdogTimer) MainRunLoop::main().cancel(m_watchdogTimer);
    // Zero means that no check is pending, which the destructor and beginDownloadCheckTimer test
    // before they cancel.
    m_watchdogTimer = 0;
    if (g_currentImageViewerRaw == this) g_imageViewerIsVisible = false;
    releaseIdleTimer();
}

void ImageViewer::priorStudySelected(const std::shared_ptr<Study> &study)
{
    // front() needs at least one series, so an empty study is ignored and the current one stays on
    // screen.
    if (!study || study->series().empty()) return;
    loadSeries(study->series().front(), study, m_patient, m_connection);
}

void ImageViewer::priorSeriesSelected(
    const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study)
{
    // Replaces the series of the primary viewport alone; the other cells keep theirs.
    auto selected = m_selectedViewport.lock();
    if (!selected || !series || m_closed) return;
    // A transfer for another cell is left running. findImagesToDownload then returns at once, and
    // the new series gets its turn when the next delivered image triggers a plan.
    if (selected->isDownloading()) stopAllImageViewerDownloads();
    selected->setSeries(series, study, m_patient, m_connection);
    selected->showCurrentImage();
    findImagesToDownload();
}

// ---- Save to device -------------------------------------------------------------------

void ImageViewer::saveSeriesButtonTouched(UIObject *)
{
    // Only selected viewports that hold a series count, the same test that is applied again once
    // the user has answered.
    const auto count = std::count_if(m_viewports.begin(), m_viewports.end(),
        [](const auto &v) { return v->selected() && v->isPopulated(); });
    if (count == 0) {
        UIAlertView::make(
            kSavedTitle, QStringLiteral("Please select a series to save."), nullptr, QStringLiteral("OK"))
            ->show();
        return;
    }
    auto alert
        = UIAlertView::make(kSavedTitle, QStringLiteral("Save selected series to your device for later use?"),
            nullptr, QStringLiteral("Cancel"), QStringList { QStringLiteral("OK") });
    alert->setDelegate(sharedAs<ImageViewer>());
    alert->show();
}

void ImageViewer::alertViewClickedButtonAtIndex(UIAlertView *, int buttonIndex)
{
    // Button 0 is Cancel and button 1 is OK. The selection is read now, not when the question was
    // put, so the loop saves what is selected at the moment of the answer.
    if (buttonIndex != 1 || m_closed) return;
    for (auto &viewport : m_viewports) {
        if (!viewport->isPopulated() || !viewport->selected()) continue;
        const auto &state = viewport->state();
        OrbiskDownloadManager::sharedInstance().saveSeriesToDevice(
            state.series, state.study, state.patient, m_connection);
    }
}

// ---- Download planning -----------------------------------------------------------------

void ImageViewer::findImagesToDownload()
{
    if (m_closed) return;
    // One request at a time: while a viewport is downloading, the plan waits for
    // orbiskImageDownloaded or the watchdog to call again.
    if (std::any_of(m_viewports.begin(), m_viewports.end(), [](const auto &v) { return v->isDownloading(); }))
        return;
    // No viewport is downloading at this point, so this just clears leftover flags and indices
    // before new requests.
    stopAllImageViewerDownloads();
    using Step = bool (SeriesViewport::*)();
    // Visible images come before neighbours, and selected viewports come first within each kind.
    // If a selected cell lacks only neighbours and an unselected one lacks its visible image, the
    // visible image is fetched first.
    const std::pair<Step, bool> steps[] = {
        { &SeriesViewport::requestVisibleImage, true },
        { &SeriesViewport::requestVisibleImage, false },
        { &SeriesViewport::requestNearVisibleImages, true },
        { &SeriesViewport::requestNearVisibleImages, false },
    };
    // The first viewport that reports a started request ends the plan; the rest are asked again in
    // a later one.
    for (const auto &[step, selected] : steps)
        for (auto &viewport : m_viewports)
            if (viewport->selected() == selected && ((*viewport).*step)()) {
                m_doneDownloadingImages = false;
                return;
            }
    // No viewport had anything to request, so the watchdog may stop at its next check.
    m_doneDownloadingImages = true;
}

void ImageViewer::stopAllImageViewerDownloads()
{
    // The shared downloads are touched only if one of these viewports has a transfer running; the
    // flags below are cleared in either case, with -1 for no image.
    if (std::any_of(m_viewports.begin(), m_viewports.end(), [](const auto &v) { return v->isDownloading(); }))
        ViewerDownloads::shared().stopAllDownloads();
    for (auto &viewport : m_viewports) {
        viewport->setDownloadingVisible(false);
        viewport->setDownloadingNearVisible(false);
        viewport->setCurrentImageBeingDownloaded(-1);
    }
}

void ImageViewer::orbiskImageDownloaded(
    const std::shared_ptr<OrbiskImage> &image, qint32 index, qint32 remaining, qint32 total)
{
    if (m_closed || !image) return;
    const auto seriesId = image->seriesId();
    // Several cells can show the same series, so each match receives the image; an image without a
    // series id reaches none.
    for (auto &viewport : m_viewports)
        if (seriesId && viewport->isPopulated() && viewport->state().seriesUid() == *seriesId)
            viewport->orbiskImageDownloaded(image, index, remaining, total);
    // A running batch of neighbours would make the plan below return early. If a visible image is
    // still missing, the batch is stopped first, so that the visible image goes ahead of it.
    if (std::any_of(m_viewports.begin(), m_viewports.end(),
            [](const auto &v) { return v->hasUnloadedVisibleImage(); }))
        stopAllImageViewerDownloads();
    findImagesToDownload();
}

void ImageViewer::beginDownloadCheckTimer()
{
    if (m_closed) return;
    // One watchdog per viewer: arming again replaces the pending check.
    if (m_watchdogTimer) MainRunLoop::main().cancel(m_watchdogTimer);
    // The timer holds the viewer weakly, so a pending check does not prolong its life.
    std::weak_ptr<ImageViewer> weak = sharedAs<ImageViewer>();
    m_watchdogTimer = MainRunLoop::main().performAfterDelay(kWatchdogInterval, [weak] {
        if (auto self = weak.lock()) {
            // This check has fired, so its id is cleared before the next one is armed; otherwise
            // beginDownloadCheckTimer would cancel an id that is no longer pending.
            self->m_watchdogTimer = 0;
            self->checkDownloadProgress();
        }
    });
}

void ImageViewer::checkDownloadProgress()
{
    // Returning here also ends the chain, because the next check is armed on the last line;
    // viewDidAppear starts it again.
    if (m_closed || !m_visible || !imageViewerIsVisible() || m_doneDownloadingImages) return;
    // No data read for kStallSeconds counts as a stall: the flags are cleared by the stop, without
    // which the new plan would return at once.
    if (!ViewerDownloads::shared().hasBeenLessThanNSecondsSinceLastRead(kStallSeconds)) {
        stopAllImageViewerDownloads();
        findImagesToDownload();
    }
    beginDownloadCheckTimer();
}

void ImageViewer::downloadDidFail()
{
    // Remembers the viewer by weak pointer during the delay. If it has been destroyed or replaced
    // by then, no restart takes place.
    std::weak_ptr<ImageViewer> weak = g_currentImageViewer;
    MainRunLoop::main().performAfterDelay(kRestartDelay, [weak] {
        // The restart belongs to the viewer that was current when the notice came.
        auto viewer = weak.lock();
        if (viewer && viewer == currentImageViewer()) restartDownloads();
    });
}

void ImageViewer::restartDownloads()
{
    auto viewer = currentImageViewer();
    // Checked again after the delay, in which the viewer may have been closed or covered. The stop
    // comes first, since viewports still marked as downloading would keep the plan from starting.
    if (!imageViewerIsVisible() || !viewer || viewer->m_closed) return;
    viewer->stopAllImageViewerDownloads();
    viewer->findImagesToDownload();
}
