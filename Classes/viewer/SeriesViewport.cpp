/*
 * Shows one image of a series at a time in a grid cell, with a paging slider, window and level
 * drags, text tags and a download bar. setSeries empties the cell and stores the new series;
 * showCurrentImage then turns the current index into a picture from the read-ahead or the disk
 * cache. Paging, dragging and arriving images all lead back to showCurrentImage. The request
 * methods ask for missing images, and orbiskImageDownloaded recounts the cache and redraws when
 * the arrived image is the current one.
 */
#include "SeriesViewport.h"

#include "Classes/core/Connection.h"
#include "Classes/core/DateUtilities.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "ImageViewer.h"
#include "ImageZoomView.h"
#include "Platform/Foundation/Log.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UIFont.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UISegmentedControl.h"
#include "ViewerDownloads.h"
#include "ViewportPicture.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>

const QColor SeriesViewport::kPrimaryColor = QColor::fromRgbF(0, 0.6, 0.7, 1);
const QColor SeriesViewport::kSecondaryColor = QColor::fromRgbF(0, 0.4, 0.5, 1);
const QColor SeriesViewport::kUnselectedColor = QColor::fromRgbF(0.1, 0.1, 0.1, 1);

namespace
{
constexpr double kNubWidth = 46;
constexpr double kNubHeight = 50;
// The handle's frame is in the track's coordinates, so -9 lets it stick out 9 points to the left
// of the track.
constexpr double kNubOutset = -9;
constexpr double kOverlayTrackGap = 14;
constexpr double kProgressDuration = 0.25;

// Truncated toward zero and clamped into 32 bits (a window may come from the wire).
int truncToInt(double value)
{
    // Converting NaN or an infinity to int is undefined, so these give 0. Otherwise -3.7 gives -3,
    // and 1e12 is held at 2147483647.
    if (!std::isfinite(value)) return 0;
    value = std::trunc(value);
    return int(
        std::clamp(value, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

QString text(const std::optional<QString> &value)
{
    return value.value_or(QString());
}

std::shared_ptr<ImageViewer> viewerOf(const std::weak_ptr<ImageViewer> &weak)
{
    return weak.lock();
}
} // namespace

SeriesViewport::SeriesViewport()
    : UIViewController(QStringLiteral("SeriesViewport"))
{
    setClassName(QStringLiteral("SeriesViewport"));
}

SeriesViewport::~SeriesViewport()
{
    // The zoom view keeps a raw pointer to this viewport and is shared, so it may live longer.
    // Clearing the pointer stops a late touch from reaching a destroyed object.
    if (m_scrollView) m_scrollView->setParentViewport(nullptr);
}

void SeriesViewport::initializeWithImageViewer(ImageViewer *viewer)
{
    // Held weakly: a viewport of a closed viewer never reaches a newer one.
    m_viewer = viewer ? viewer->weakAs<ImageViewer>() : std::weak_ptr<ImageViewer>();
}

bool SeriesViewport::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "mainView", object, m_mainView)
        || bindOutlet(name, "scrollContainer", object, m_scrollContainer)
        || bindOutlet(name, "scrollView", object, m_scrollView)
        || bindOutlet(name, "imageView", object, m_imageView)
        || bindOutlet(name, "actIndicator", object, m_actIndicator)
        || bindOutlet(name, "lblOfflineImage", object, m_lblOfflineImage)
        || bindOutlet(name, "overlayView", object, m_overlayView)
        || bindOutlet(name, "sliderSelector", object, m_sliderSelector)
        || bindOutlet(name, "sliderTrack", object, m_sliderTrack)
        || bindOutlet(name, "sliderNub", object, m_sliderNub)
        || bindOutlet(name, "progressView", object, m_progressView)
        || bindOutlet(name, "sliderCurrentNumber", object, m_sliderCurrentNumber)
        || bindOutlet(name, "sliderMaxNumber", object, m_sliderMaxNumber)
        || UIViewController::setOutlet(name, object);
}

void SeriesViewport::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // Without an outlet of its own, the root view carries the selection colour.
    if (!m_mainView) m_mainView = view();
    if (m_scrollView) {
        m_scrollView->setParentViewport(this);
        m_scrollView->setDelegate(sharedAs<SeriesViewport>());
        CGSize size = m_scrollView->contentSize();
        m_scrollView->setContentSize(CGSize(size.width() + 1, size.height() + 1));
    }
    // The margins are taken once from the loaded layout, and applyOverlayClearance rebuilds the
    // frames from them, so repeated clearances do not add up. In a view 400 high, a track from 20
    // to 370 has margins 20 and 30.
    const double height = view()->bounds().height();
    if (m_overlayView) {
        m_overlayTop = m_overlayView->frame().y();
        m_overlayBottom = height - m_overlayView->frame().bottom();
    }
    if (m_sliderTrack) {
        m_trackTop = m_sliderTrack->frame().y();
        m_trackBottom = height - m_sliderTrack->frame().bottom();
    }
    setSliderDisplay(false, false);
    m_state.windowCenterOffset = 0.0;
    m_state.windowWidthOffset = 0.0;
    if (m_progressView) {
        CGRect f = m_progressView->frame();
        f.setHeight(0);
        m_progressView->setFrame(f);
    }
    viewportSelected(false, false);
}

void SeriesViewport::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    showCurrentImage();
    setSliderDisplay(false, false);
}

void SeriesViewport::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // One hold is enough: the check keeps a second appearance from taking another, and
    // viewWillDisappear gives it up.
    if (auto app = UIApplication::sharedApplication(); app && !m_idleTimerHold)
        m_idleTimerHold = app->holdIdleTimerDisabled();
}

void SeriesViewport::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    m_idleTimerHold.reset();
}

void SeriesViewport::didRotateFromInterfaceOrientation(UIInterfaceOrientation from)
{
    UIViewController::didRotateFromInterfaceOrientation(from);
    // The handle's place depends on the track's height, so it is worked out again from the index.
    updateSliderNubForCurrentImageIndex();
}

void SeriesViewport::didReceiveMemoryWarning()
{
    UIViewController::didReceiveMemoryWarning();
    // Dropping the read-ahead costs speed, not content: the shown image stays, and the next page
    // is read from the disk cache.
    m_readAhead.clear();
}

std::shared_ptr<UIView> SeriesViewport::viewForZoomingInScrollView(UIScrollView *)
{
    // The scroll view scales the view returned here; fitImageView relies on the same view when it
    // rebuilds the transform.
    return m_imageView;
}

// Null clears the picture and the image view too. A real image leaves the old picture in place
// until showCurrentImage finds that it does not match and makes a new one.
void SeriesViewport::setOrbiskImage(const std::shared_ptr<OrbiskImage> &image)
{
    m_orbiskImage = image;
    if (!image) m_picture.reset();
    if (!image && m_imageView) m_imageView->setImage(nullptr);
}

// ---- Populating and drawing ------------------------------------------------

void SeriesViewport::setSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    view();
    // The reset comes before the fields are stored because it clears these same fields and puts
    // the index back to 0.
    reset();
    m_state.series = series;
    m_state.study = study;
    m_state.patient = patient;
    m_state.connection = connection;
    updateOverlay();
    if (m_overlayView) m_overlayView->setHidden(!(m_showOverlay && isPopulated()));
    if (m_actIndicator) m_actIndicator->setHidden(false);
    // Images already on disk count as downloaded, so the bar starts at their share. No picture is
    // drawn here; that waits for showCurrentImage.
    m_imageDownloadCount = OrbiskImageManager::sharedInstance().getNumberOfCachedImagesForSeriesID(
        m_state.seriesUid(), connection, false);
    updateProgressView(false);
    // This also brings back the handle that reset has hidden, provided the series has at least two
    // images.
    updateSliderNubForCurrentImageIndex();
    if (m_sliderMaxNumber) m_sliderMaxNumber->setText(QString::number(m_state.imageCount()));
}

void SeriesViewport::reset()
{
    view();
    m_state.series.reset();
    m_state.study.reset();
    m_state.patient.reset();
    m_state.connection.reset();
    m_state.currentImageIndex = 0;
    m_readAhead.clear();
    setOrbiskImage(nullptr);
    // -1 matches no image index, so no image is marked as unreadable.
    m_unreadableIndex = -1;
    if (m_scrollView) m_scrollView->setZoomScale(1.0, false);
    m_state.windowCenterOffset = 0.0;
    m_state.windowWidthOffset = 0.0;
    // 0.5 is the middle of the image, so a new series starts centred when the offsets are next
    // restored.
    m_lastImageOffsetX = 0.5;
    m_lastImageOffsetY = 0.5;
    m_sliderMoving = false;
    setSliderDisplay(false, false);
    if (m_overlayView) m_overlayView->setHidden(true);
    // An empty viewport shows no slider handle at its edge: it has nothing to page.
    if (m_sliderNub) m_sliderNub->setHidden(true);
    if (m_actIndicator) {
        m_actIndicator->stopAnimating();
        m_actIndicator->setHidden(true);
    }
    if (m_lblOfflineImage) m_lblOfflineImage->setHidden(true);
}

// Looks in the read-ahead first, then on disk, then adjusts the window and makes the picture. It
// ends in one of three states: the picture, a spinner while the connection is online, or the
// offline label. Calling it again for the same index is cheap enough for each step of a drag, as
// the image is not loaded again.
void SeriesViewport::showCurrentImage()
{
    view();
    if (m_lblOfflineImage) m_lblOfflineImage->setHidden(true);
    generateOverlay();
    const qint32 index = m_state.currentImageIndex;
    if (isPopulated() && (!m_orbiskImage || m_orbiskImage->imageIndex() != index)) {
        // A step from a shown image is paging: its neighbours are read ahead.
        const qint32 previous = m_orbiskImage ? m_orbiskImage->imageIndex() : -1;
        const QString uid = m_state.seriesUid(), jid = m_state.connectionJid();
        // The image held so far is replaced from here on, which is why its index was saved first.
        // Either part taken from the read-ahead may be empty; the steps below fill the gap.
        ImageReadAhead::Image ahead = m_readAhead.take(index, uid, jid);
        m_orbiskImage = std::move(ahead.image);
        m_picture = std::move(ahead.picture);
        if (!m_orbiskImage)
            m_orbiskImage
                = OrbiskImageManager::sharedInstance().getOrbiskImageFromDiskCache(index, uid, jid, false);
        if (!m_orbiskImage) {
            releaseUnreadableImage();
        } else if (previous >= 0) {
            // The image view still holds the previous picture at this point, so its placement has
            // to be read before the new one is set. If it has none, the last known placement
            // stays.
            if (auto shown = m_imageView ? m_imageView->image() : nullptr)
                if (auto placement = shown->scaledPlacement()) m_lastPlacement = placement;
            // The second value is the step of the page: from 5 to 6 it is 1, from 6 to 5 it is -1,
            // and a slider jump from 5 to 20 gives 15.
            m_readAhead.aim(index, index - previous, m_state.imageCount(), uid, jid,
                { m_state.windowWidthOffset, m_state.windowCenterOffset, m_lastPlacement });
        }
    }
    if (m_orbiskImage) {
        // The offsets go in before the picture is checked or made and before the W and L captions
        // are read, so all of these follow the adjustment.
        m_orbiskImage->adjustLUT(m_state.windowWidthOffset, m_state.windowCenterOffset);
        if (!m_picture || !m_picture->shows(*m_orbiskImage)) m_picture = ViewportPicture::make(m_orbiskImage);
        if (!m_picture) {
            // A record whose file does not decode is no image: ask for it again.
            Log::line(QStringLiteral("A cached image of series %1 does not decode; it is requested again.")
                          .arg(m_state.seriesUid()));
            // With the image gone, control falls through to the waiting state below, just as for
            // an image that was not found.
            m_orbiskImage.reset();
            releaseUnreadableImage();
        }
    } else {
        m_picture.reset();
    }
    if (m_orbiskImage && m_picture) {
        if (m_actIndicator) {
            m_actIndicator->stopAnimating();
            m_actIndicator->setHidden(true);
        }
        // A picture already on show is not set again.
        if (m_imageView && m_imageView->image() != m_picture->picture())
            m_imageView->setImage(m_picture->picture());
        // Tags 0 and 1 are the two bottom left lines, with W above L. updateOverlay blanks them,
        // so they are written again with each drawn image.
        setOverlayTagCaption(QStringLiteral("W: %1").arg(truncToInt(m_orbiskImage->currentWindowWidth())), 0);
        setOverlayTagCaption(
            QStringLiteral("L: %1").arg(truncToInt(m_orbiskImage->currentWindowCenter())), 1);
        return;
    }
    if (m_imageView) m_imageView->setImage(nullptr);
    // An empty viewport has no connection and gets neither the spinner nor the offline label.
    if (m_state.connection && m_state.connection->isOnline()) {
        if (m_actIndicator) {
            m_actIndicator->startAnimating();
            m_actIndicator->setHidden(false);
        }
    } else {
        if (m_actIndicator) {
            m_actIndicator->stopAnimating();
            m_actIndicator->setHidden(true);
        }
        if (m_state.connection && m_lblOfflineImage) m_lblOfflineImage->setHidden(false);
    }
}

void SeriesViewport::releaseUnreadableImage()
{
    if (!isPopulated()) return;
    const qint32 index = m_state.currentImageIndex;
    auto &manager = OrbiskImageManager::sharedInstance();
    const QString uid = m_state.seriesUid(), jid = m_state.connectionJid();
    // The caller also comes here when the image was simply not downloaded yet; then there is no
    // file and nothing to remove.
    if (!manager.orbiskImageIsCached(index, uid, jid, false)) return;
    // The file exists but gives no image: remove it so the download manager,
    // which skips cached files, fetches it again.
    if (auto path = manager.getOrbiskImageCacheFilename(index, uid, jid, false, false)) {
        QFile::remove(*path);
        // The mark makes currentImageIsCached answer false for this index. It is lifted when a new
        // request starts or the image arrives.
        m_unreadableIndex = index;
        m_imageDownloadCount = manager.getNumberOfCachedImagesForSeriesID(uid, m_state.connection, false);
    }
}

void SeriesViewport::viewportSelected(bool selected, bool isPrimary)
{
    m_selected = selected;
    if (!m_mainView) return;
    // The primary flag counts just for a selected viewport; otherwise the grey is used whatever
    // its value.
    m_mainView->setBackgroundColor(
        selected ? (isPrimary ? kPrimaryColor : kSecondaryColor) : kUnselectedColor);
}

// ---- Keeping the image point across layouts ---------------------------------

namespace
{
// The empty margins at each side (mx) and at top and bottom (my) of an image fitted into its view,
// in points of the zoomed image view. While valid is false there is no image area to measure
// against.
struct Bars {
    double mx = 0, my = 0;
    bool valid = false;
};

Bars imageBars(UIImageView *imageView, UIView *container)
{
    Bars bars;
    if (!imageView || !container || !imageView->image()) return bars;
    CGSize image = imageView->image()->size();
    CGRect c = container->frame();
    CGSize v = imageView->frame().size();
    if (image.width() <= 0 || image.height() <= 0 || c.width() <= 0 || c.height() <= 0) return bars;
    const double a = image.width() / image.height();
    const double ca = c.width() / c.height();
    double fx = 0, fy = 0;
    // An image wider in shape than the container gets bars above and below, otherwise at the
    // sides. A square image in a 300 by 400 container leaves 50 of 400 above, a share of 0.125; at
    // zoom 2 the view is 800 high and my is 100.
    if (a > ca)
        fy = std::trunc((c.height() - std::trunc(c.width() / a)) * 0.5) / c.height();
    else
        fx = std::trunc((c.width() - std::trunc(a * c.height())) * 0.5) / c.width();
    bars.mx = std::trunc(fx * v.width());
    bars.my = std::trunc(fy * v.height());
    // Both sizes that captureImageOffsets divides by must be above zero.
    bars.valid = v.width() - 2 * bars.mx > 0 && v.height() - 2 * bars.my > 0;
    return bars;
}
} // namespace

// Stores which point of the image lies in the middle of the container, as a fraction of the image
// without its bars. It has to run before the layout changes. With the square image above at zoom 2
// and an offset of (150, 200), x is (150 + 150) / 600 = 0.5 and y is (200 - 100 + 200) / 600 =
// 0.5.
void SeriesViewport::captureImageOffsets()
{
    if (!m_scrollView || !m_scrollContainer) return;
    Bars bars = imageBars(m_imageView.get(), m_scrollContainer.get());
    // Without an image there is no point to keep; the last one stays.
    if (!bars.valid) return;
    CGSize v = m_imageView->frame().size();
    CGRect c = m_scrollContainer->frame();
    CGPoint offset = m_scrollView->contentOffset();
    m_lastImageOffsetX = (offset.x() - bars.mx + c.width() * 0.5) / (v.width() - 2 * bars.mx);
    m_lastImageOffsetY = (offset.y() - bars.my + c.height() * 0.5) / (v.height() - 2 * bars.my);
}

void SeriesViewport::restoreImageOffsets()
{
    if (!m_scrollView || !m_scrollContainer || !m_imageView) return;
    // The image view takes its new size first, because the bars and the offset below are measured
    // from it.
    fitImageView();
    Bars bars = imageBars(m_imageView.get(), m_scrollContainer.get());
    CGSize v = m_imageView->frame().size();
    CGRect c = m_scrollContainer->frame();
    // The inverse of captureImageOffsets: 0.5 in the same example gives 600 * 0.5 - 150 = 150
    // across and 100 + 600 * 0.5 - 200 = 200 down. Without an image the bars are zero and the
    // fraction applies to the whole view.
    const double x = std::floor(bars.mx + (v.width() - 2 * bars.mx) * m_lastImageOffsetX - c.width() * 0.5);
    const double y = std::floor(bars.my + (v.height() - 2 * bars.my) * m_lastImageOffsetY - c.height() * 0.5);
    if (std::isfinite(x) && std::isfinite(y)) m_scrollView->setContentOffset(CGPoint(x, y), false);
}

void SeriesViewport::fitImageView()
{
    // The image view is the zoomed content: its unscaled size is the scroll view's.
    if (!m_scrollView || !m_imageView) return;
    const double scale = m_scrollView->zoomScale();
    CGSize size = m_scrollView->bounds().size();
    // The transform is cleared while the bounds are set, then the zoom is put back. The centre is
    // chosen so that the frame starts at 0,0: a 300 by 400 scroll view at zoom 2 gives centre
    // (300, 400) and a frame of 600 by 800.
    m_imageView->setTransform(QTransform());
    m_imageView->setBounds(CGRect(0, 0, size.width(), size.height()));
    m_imageView->setTransform(QTransform::fromScale(scale, scale));
    m_imageView->setCenter(CGPoint(size.width() * scale / 2, size.height() * scale / 2));
    m_scrollView->setContentSize(m_imageView->frame().size());
}

void SeriesViewport::setOverlayClearance(double top, double bottom)
{
    top = std::max(0.0, top);
    bottom = std::max(0.0, bottom);
    // Unchanged values end the call here, so repeating it costs no layout work. Negative
    // clearances have already become 0.
    if (top == m_clearTop && bottom == m_clearBottom) return;
    m_clearTop = top;
    m_clearBottom = bottom;
    applyOverlayClearance();
    layoutOverlayTags();
    updateSliderNubForCurrentImageIndex();
    updateProgressView(false);
}

void SeriesViewport::applyOverlayClearance()
{
    const double height = view()->bounds().height();
    // Works from the margins saved at load, not from the current frame. In a view 400 high with
    // margins 20 and 30, a top clearance of 44 puts the view at 64 with a height of 306. The
    // height stops at 0 when the clearances leave no room.
    auto place = [&](UIView *v, double top, double bottom) {
        if (!v) return;
        CGRect f = v->frame();
        f.moveTop(top + m_clearTop);
        f.setHeight(std::max(0.0, height - top - bottom - m_clearTop - m_clearBottom));
        v->setFrame(f);
    };
    place(m_overlayView.get(), m_overlayTop, m_overlayBottom);
    place(m_sliderTrack.get(), m_trackTop, m_trackBottom);
}

// The order matters: the clearance sets the track's height, and the handle and the download bar
// are then measured from it. These two move in an animation, while the frames before them change
// at once.
void SeriesViewport::resized()
{
    restoreImageOffsets();
    applyOverlayClearance();
    layoutOverlayTags();
    UIView::beginAnimations();
    updateSliderNubForCurrentImageIndex();
    updateProgressView(false);
    UIView::commitAnimations();
}

// ---- Requests ------------------------------------------------------------------

bool SeriesViewport::currentImageIsCached() const
{
    if (!isPopulated()) return false;
    const qint32 index = m_state.currentImageIndex;
    // The image known not to decode counts as missing, whatever is on disk.
    if (index == m_unreadableIndex) return false;
    return OrbiskImageManager::sharedInstance().orbiskImageIsCached(
        index, m_state.seriesUid(), m_state.connectionJid(), false);
}

// False covers several cases: the viewport is not visible, it has no series, the index is out of
// range, the image is cached, or nothing was started.
bool SeriesViewport::requestVisibleImage()
{
    if (!m_visible || m_state.seriesUid().isEmpty()) return false;
    const qint32 index = m_state.currentImageIndex;
    if (index < 0 || index >= m_state.imageCount()) return false;
    if (currentImageIsCached()) return false;
    auto viewer = viewerOf(m_viewer);
    auto &downloads = ViewerDownloads::shared();
    // First and last index are the same, so the request is for this one image.
    bool sent = downloads.beginImageDownload(index, index, m_state.series, m_state.connection, viewer);
    // Started only when a move went out or the series is already on its way to us.
    if (!sent && !downloads.isSeriesDownloading(m_state.series)) return false;
    m_unreadableIndex = -1;
    m_downloadingVisible = true;
    m_currentImageBeingDownloaded = index;
    return true;
}

bool SeriesViewport::requestNearVisibleImages()
{
    if (!m_visible || m_state.seriesUid().isEmpty()) return false;
    // The search starts at image 0, not at the current one, so gaps are filled from the front of
    // the series.
    ImageIndexRange range = OrbiskImageManager::sharedInstance().getNextUncachedImageRangeForSeriesID(
        m_state.series, 0, m_state.connection);
    const qint32 count = m_state.imageCount();
    if (range.length <= 0 || range.location < 0 || range.location >= count) return false;
    // The range is cut at the end of the series: location 8 with length 10 in a series of 12 ends
    // at 11. The sum is made in 64 bits so that it cannot overflow.
    const qint32 last = qint32(std::min<qint64>(qint64(range.location) + range.length - 1, count - 1));
    bool sent = ViewerDownloads::shared().beginImageDownload(
        range.location, last, m_state.series, m_state.connection, viewerOf(m_viewer));
    // Unlike requestVisibleImage, a series already on its way does not count as a start here.
    if (!sent) return false;
    m_downloadingNearVisible = true;
    m_currentImageBeingDownloaded = range.location;
    return true;
}

bool SeriesViewport::hasUnloadedVisibleImage() const
{
    if (!m_visible || m_state.seriesUid().isEmpty()) return false;
    if (m_state.currentImageIndex < 0 || m_state.currentImageIndex >= m_state.imageCount()) return false;
    // An image that is next to arrive is not reported, so it need not be asked for twice.
    return !currentImageIsCached() && m_currentImageBeingDownloaded != m_state.currentImageIndex;
}

void SeriesViewport::orbiskImageDownloaded(
    const std::shared_ptr<OrbiskImage> &image, qint32 index, qint32 remaining, qint32)
{
    // What was read ahead for this index dates from before the arrival, so paging there must not
    // use it.
    if (image) m_readAhead.forget(image->imageIndex());
    // The count is taken from the cache instead of being raised by one, so an image that arrives
    // twice is not counted twice.
    m_imageDownloadCount = OrbiskImageManager::sharedInstance().getNumberOfCachedImagesForSeriesID(
        m_state.seriesUid(), m_state.connection, false);
    if (image && image->imageIndex() == m_state.currentImageIndex) {
        if (m_unreadableIndex == m_state.currentImageIndex) m_unreadableIndex = -1;
        showCurrentImage();
    }
    // While more images are to come, the next one expected is index + 1. At 0 the request is
    // finished, and both flags and the index are cleared together. This happens even when no image
    // object was passed.
    if (remaining != 0) {
        m_currentImageBeingDownloaded = index + 1;
    } else {
        m_downloadingVisible = false;
        m_downloadingNearVisible = false;
        m_currentImageBeingDownloaded = -1;
    }
    updateProgressView(true);
}

// ---- Touches -----------------------------------------------------------------

bool SeriesViewport::windowLevelMode() const
{
    auto viewer = viewerOf(m_viewer);
    return viewer && viewer->windowLevelMode();
}

void SeriesViewport::imageViewTouched()
{
    // Touches on the image land in the zoom view, which calls this so that they select the
    // viewport just as touches elsewhere in it do.
    if (auto viewer = viewerOf(m_viewer)) viewer->setSelectedViewport(this);
}

void SeriesViewport::touchesBegan(const UITouchSet &touches, const UIEvent &)
{
    if (touches.empty()) return;
    const UITouch &touch = *touches.front();
    if (auto viewer = viewerOf(m_viewer)) viewer->setSelectedViewport(this);
    UIView *root = view().get();
    const CGPoint point = touch.locationInView(root);
    const bool inSelector = m_sliderSelector && m_sliderSelector->frame().contains(point);
    // A single tap works the slider. A double tap in window and level mode puts both offsets back
    // to 0, unless it falls in the slider's strip, where quick taps are meant for paging.
    if (touch.tapCount() == 1) {
        sliderTap(touch);
    } else if (touch.tapCount() == 2 && windowLevelMode() && !inSelector) {
        m_state.windowCenterOffset = 0.0;
        m_state.windowWidthOffset = 0.0;
        showCurrentImage();
    }
}

void SeriesViewport::touchesMoved(const UITouchSet &touches, const UIEvent &event)
{
    if (touches.empty() || event.allTouches().size() != 1) return;
    const UITouch &touch = *touches.front();
    UIView *root = view().get();
    const CGPoint point = touch.locationInView(root);
    if (m_sliderMoving) {
        if (!m_sliderTrack || !m_sliderNub) return;
        const double trackH = m_sliderTrack->frame().height();
        // The handle keeps its distance to the finger: if it was at 100 when the touch began at
        // 250, a finger at 280 puts it at 130. It is held between the top of the track and the
        // point where its lower edge meets the bottom.
        CGRect nub = m_sliderNub->frame();
        nub.moveTop(
            std::min(trackH - nub.height(), std::max(0.0, m_sliderDownY + (point.y() - m_sliderTouchDownY))));
        m_sliderNub->setFrame(nub);
        processSliderMove();
        return;
    }
    if (!windowLevelMode()) return;
    if (m_sliderSelector && m_sliderSelector->frame().contains(point)) return;
    const CGPoint previous = touch.previousLocationInView(root);
    const double factor = windowLevelFactor();
    // Moving right raises the centre, and moving up raises the width, since y grows downward. The
    // offsets add up over the drag, and showCurrentImage applies the totals.
    m_state.windowCenterOffset += (point.x() - previous.x()) * factor;
    m_state.windowWidthOffset -= (point.y() - previous.y()) * factor;
    showCurrentImage();
}

void SeriesViewport::touchesEnded(const UITouchSet &, const UIEvent &) { }

double SeriesViewport::windowLevelFactor() const
{
    const double slope = m_orbiskImage ? m_orbiskImage->rescaleSlope() : 0.0;
    const double intercept = m_orbiskImage ? m_orbiskImage->rescaleIntercept() : 0.0;
    // The drag speed follows the largest value a 16-bit pixel can reach after rescaling; a slope
    // of 0 is treated as 1. With slope 1 and intercept -1024 the reach is 64511, which gives about
    // 0.254 per point, so a drag of 100 points changes the window by about 25.
    const double r = std::fabs(slope) > 0 ? intercept + slope * 65535.0 : intercept + 65535.0;
    if (!std::isfinite(r)) return 0.0;
    const double n = std::trunc(r);
    // A negative reach has no root: the drag then changes nothing.
    return n > 0 ? std::sqrt(n) / 1000.0 : 0.0;
}

// ---- Slider --------------------------------------------------------------------

void SeriesViewport::setSliderNumber(qint32 index)
{
    // Indexes count from 0, the label from 1.
    if (m_sliderCurrentNumber) m_sliderCurrentNumber->setText(QString::number(index + 1));
}

bool SeriesViewport::sliderOpen() const
{
    UIView *root = m_sliderTrack ? m_sliderTrack->superview() : nullptr;
    // The slider's state is read from its frame: closed, the track starts exactly at the right
    // edge of its parent view.
    return root && m_sliderTrack->frame().x() < root->bounds().width();
}

void SeriesViewport::setSliderDisplay(bool open, bool animated)
{
    if (!m_sliderTrack) return;
    const double width = view()->bounds().width();
    if (animated) UIView::beginAnimations();
    CGRect track = m_sliderTrack->frame();
    if (open) {
        // While the track is open the scroll view takes no touches. On closing it gets them back
        // in zoom mode alone, because in window and level mode the drags have to reach this
        // controller.
        if (m_scrollView) m_scrollView->setUserInteractionEnabled(false);
        track.moveLeft(width - track.width());
    } else {
        if (m_scrollView && !windowLevelMode()) m_scrollView->setUserInteractionEnabled(true);
        track.moveLeft(width);
    }
    m_sliderTrack->setFrame(track);
    if (animated) UIView::commitAnimations();
    if (m_overlayView) {
        CGRect overlay = m_overlayView->frame();
        // The text area ends 14 points before the track in both states. In a view 320 wide with a
        // track of 40 and the overlay at 10, it is 256 wide when open and 296 when closed.
        overlay.setWidth(std::max(0.0, track.x() - overlay.x() - kOverlayTrackGap));
        m_overlayView->setFrame(overlay);
    }
    layoutOverlayTags();
}

void SeriesViewport::sliderTap(const UITouch &touch)
{
    UIView *root = view().get();
    const CGPoint point = touch.locationInView(root);
    // A tap outside the strip closes the slider and ends a handle drag.
    if (!m_sliderSelector || !m_sliderSelector->frame().contains(point)) {
        setSliderDisplay(false, true);
        m_sliderMoving = false;
        return;
    }
    const qint32 count = m_state.imageCount();
    // With fewer than two images there is nothing to page, so the track stays closed.
    if (count < 2 || !m_sliderTrack || !m_sliderNub) return;
    setSliderDisplay(true, true);
    // Both starting heights are kept so that touchesMoved can work out the handle's place from the
    // distance moved.
    m_sliderTouchDownY = point.y();
    m_sliderDownY = m_sliderNub->frame().y();
    // Taken after the track has moved in, and in the track's own coordinates, which the handle's
    // frame uses as well.
    const CGPoint inTrack = touch.locationInView(m_sliderTrack.get());
    const CGRect nub = m_sliderNub->frame();
    // A touch on the handle starts a drag and does not page.
    if (nub.contains(inTrack)) {
        m_sliderMoving = true;
        return;
    }
    qint32 &index = m_state.currentImageIndex;
    // Above the handle goes one image back, below it one forward, stopping at the first and last
    // image. A tap level with the handle keeps the index.
    if (inTrack.y() < nub.y())
        index = std::max(0, index - 1);
    else if (inTrack.y() > nub.y() + nub.height())
        index = std::min(count - 1, index + 1);
    m_sliderMoving = false;
    setSliderNumber(index);
    showCurrentImage();
    updateSliderNubForCurrentImageIndex();
}

void SeriesViewport::processSliderMove()
{
    const qint32 count = m_state.imageCount();
    if (count <= 0 || !m_sliderTrack || !m_sliderNub) return;
    const double trackH = m_sliderTrack->frame().height();
    const double nubH = m_sliderNub->frame().height();
    const double y = m_sliderNub->frame().y();
    qint32 index;
    // The lowest position is tested on its own, so the last image can be reached however the bands
    // are rounded.
    if (y >= trackH - nubH) {
        index = count - 1;
    } else {
        // The handle's way is split into one band for each image. With a track of 450, a handle of
        // 50 and 10 images a band is 40: y = 121 gives image index 3, y = 120 still gives 2, and
        // 400 gives 9.
        const double band = (trackH - nubH) / count;
        index = band > 0 ? qint32(std::trunc(std::max(0.0, (y - 1) / band))) : 0;
        index = std::clamp(index, 0, count - 1);
    }
    // Moves inside one band stop here, so the image is not drawn again until the index changes.
    // The handle itself stays where the finger has put it.
    if (index == m_state.currentImageIndex) return;
    m_state.currentImageIndex = index;
    setSliderNumber(index);
    showCurrentImage();
}

void SeriesViewport::updateSliderNubForCurrentImageIndex()
{
    // An empty viewport is left alone, so the handle stays hidden as reset left it.
    if (!isPopulated() || !m_sliderNub || !m_sliderTrack) return;
    const qint32 count = m_state.imageCount();
    if (count >= 2) {
        const double trackH = m_sliderTrack->frame().height();
        const qint32 index = std::clamp(m_state.currentImageIndex, 0, count - 1);
        // Dividing by count - 1 puts the first image at the top and the last at the bottom: with a
        // track of 450 and 10 images, index 3 lies at 3 * 400 / 9, about 133, and index 9 at 400.
        // The check for two images keeps the divisor above zero.
        m_sliderNub->setFrame(
            CGRect(kNubOutset, index * (trackH - kNubHeight) / (count - 1), kNubWidth, kNubHeight));
        setSliderNumber(index);
    }
    m_sliderNub->setHidden(count < 2);
}

void SeriesViewport::updateProgressView(bool animated)
{
    if (!m_progressView || !m_sliderTrack) return;
    if (animated) {
        UIView::beginAnimations();
        UIView::setAnimationDuration(kProgressDuration);
        // Images may arrive faster than the animation runs; each new one goes on from where the
        // bar stands at that moment.
        UIView::setAnimationBeginsFromCurrentState(true);
    }
    const qint32 count = m_state.imageCount();
    const double trackH = m_sliderTrack->frame().height();
    const double step = count > 0 ? trackH / count : 0.0;
    CGRect bar = m_progressView->frame();
    // With a track of 450 and 4 of 10 images cached, the bar is 4 * 45 = 180 high. Without images
    // it is 0, and it does not grow past the track.
    bar.setHeight(std::clamp(step * m_imageDownloadCount, 0.0, trackH));
    m_progressView->setFrame(bar);
    if (animated) UIView::commitAnimations();
}

// ---- Overlay -------------------------------------------------------------------

void SeriesViewport::showOverlay(bool show)
{
    // The choice is kept even while the viewport is empty; setSeries applies it once there is a
    // series.
    m_showOverlay = show;
    if (m_overlayView) m_overlayView->setHidden(!(m_showOverlay && isPopulated()));
}

void SeriesViewport::generateOverlay()
{
    // The labels are made once and reused for later series, whose texts come in through
    // updateOverlay.
    if (m_overlayGenerated || !m_overlayView) return;
    m_overlayGenerated = true;
    struct Place {
        qint32 anchor, line;
    };
    // Anchor 0 is top left, 1 top right, 2 bottom right and 3 bottom left; the second number is
    // the line counted from that edge. A label's position in this table is its index, so the order
    // must match the captions in updateOverlay and the W and L indexes in showCurrentImage.
    static const Place places[kOverlayLabelCount] = { { 3, 1 }, { 3, 0 }, { 2, 0 }, { 0, 0 }, { 0, 1 },
        { 0, 2 }, { 1, 0 }, { 1, 1 }, { 1, 2 }, { 1, 3 }, { 0, 3 } };
    for (const Place &place : places)
        createOverlayTag(QString(), place.anchor, place.line);
    // Texts set before this point found no labels and were dropped, so they are filled in now.
    updateOverlay();
    layoutOverlayTags();
}

void SeriesViewport::updateOverlay()
{
    // This check also covers the series, which is used below without one of its own. Patient and
    // study may be null and then give empty texts.
    if (!isPopulated()) return;
    const auto &patient = m_state.patient;
    const auto &study = m_state.study;
    const auto &series = m_state.series;
    const QString captions[kOverlayLabelCount] = {
        QString(),
        QString(),
        QString(),
        patient ? text(patient->name()) : QString(),
        patient ? text(patient->patientId()) : QString(),
        patient ? text(patient->sex()) : QString(),
        text(series->institution()),
        study ? text(study->description()) : QString(),
        text(series->description()),
        study ? text(DateUtilities::getFriendlyDateString(study->date())) : QString(),
        patient ? text(DateUtilities::getFriendlyShortDateString(patient->birthDate())) : QString(),
    };
    for (int i = 0; i < kOverlayLabelCount; ++i)
        setOverlayTagCaption(captions[i], i);
}

void SeriesViewport::createOverlayTag(const QString &caption, qint32 anchor, qint32 offset)
{
    auto label = std::make_shared<UILabel>(CGRect());
    label->setText(caption);
    label->setBackgroundColor(QColor(0, 0, 0, 0));
    label->setTextColor(Qt::white);
    label->setOpaque(false);
    label->setShadowColor(Qt::black);
    label->setShadowOffset(CGSize(1, 1));
    // Touches on a label are not taken by the label itself, so text on the image does not get in
    // the way of dragging.
    label->setUserInteractionEnabled(false);
    if (m_overlayView) m_overlayView->addSubview(label);
    m_overlayLabels.push_back(OverlayTag { label, anchor, offset });
}

void SeriesViewport::setOverlayTagCaption(const QString &caption, int index)
{
    // An index without a label is ignored, as happens when setSeries runs before the labels are
    // made.
    if (index < 0 || index >= int(m_overlayLabels.size())) return;
    m_overlayLabels[size_t(index)].label->setText(caption);
}

void SeriesViewport::layoutOverlayTags()
{
    for (auto &tag : m_overlayLabels)
        positionOverlayTag(tag);
}

// One line is a 24th of the height, adjusted by range: 240 gives 10 and becomes 13, 480 stays at
// 20, 800 gives 33 and becomes 30, and 1200 gives 50 and becomes 40.
int SeriesViewport::overlayLineHeight(int height)
{
    int lineH = height / 24;
    if (lineH <= 12) return 13;
    if (lineH <= 30) return lineH;
    if (lineH <= 40) return 30;
    return lineH - 10;
}

void SeriesViewport::positionOverlayTag(OverlayTag &tag)
{
    if (!m_overlayView || !tag.label) return;
    const int w = truncToInt(m_overlayView->frame().width());
    const int h = truncToInt(m_overlayView->frame().height());
    const int lineH = overlayLineHeight(h);
    const bool right = tag.anchor == 1 || tag.anchor == 2;
    const bool top = tag.anchor == 0 || tag.anchor == 1;
    const double x = right ? w / 2 : 0;
    const double y = top ? double(tag.offset) * lineH : double(h) - double(tag.offset) * lineH - lineH;
    tag.label->setTextAlignment(right ? UITextAlignmentRight : UITextAlignmentLeft);
    // Each label takes half the width, so left and right texts on the same line do not overlap.
    tag.label->setFrame(CGRect(x, y, w / 2, lineH));
    // The font is 3 points smaller than the line, so at least 10. A text too long for its half is
    // shrunk to fit, down to 8.
    tag.label->setFont(UIFont::fontWithSize(tag.label->font(), lineH - 3));
    tag.label->setAdjustsFontSizeToFitWidth(true);
    tag.label->setMinimumFontSize(8);
}
