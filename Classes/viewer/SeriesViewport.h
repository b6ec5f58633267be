// One cell of the viewer's grid: one image of one series, read back from the
// disk cache and drawn through its window/level table; window and level by
// dragging, zoom and pan with double-tap steps, the image slider with the
// cache bar, the eleven corner labels, the selection colour, and the requests
// for the images it lacks on behalf of the viewer's planner.
#pragma once

#include "ImageReadAhead.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIScrollViewDelegate.h"
#include "Platform/UI/UIViewController.h"
#include "SeriesViewportState.h"

#include <QColor>
#include <memory>
#include <optional>
#include <vector>

class Connection;
class ImageViewer;
class ImageZoomView;
class OrbiskImage;
class Patient;
class Series;
class Study;
class UIActivityIndicatorView;
class UIImageView;
class UILabel;
class ViewportPicture;

// One corner label: its corner (0 top-left, 1 top-right, 2 bottom-right,
// 3 bottom-left) and its line counted from that corner's edge.
struct OverlayTag {
    std::shared_ptr<UILabel> label;
    qint32 anchor = 0;
    qint32 offset = 0;
};

class SeriesViewport : public UIViewController, public UIScrollViewDelegate
{
public:
    static constexpr int kOverlayLabelCount = 11;
    static const QColor kPrimaryColor, kSecondaryColor, kUnselectedColor;

    SeriesViewport();
    ~SeriesViewport() override;

    void initializeWithImageViewer(ImageViewer *viewer);

    SeriesViewportState &state() { return m_state; }
    const SeriesViewportState &state() const { return m_state; }
    std::shared_ptr<OrbiskImage> orbiskImage() const { return m_orbiskImage; }
    void setOrbiskImage(const std::shared_ptr<OrbiskImage> &image);
    bool selected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }
    bool visible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    qint32 imageDownloadCount() const { return m_imageDownloadCount; }
    const ImageReadAhead &readAhead() const { return m_readAhead; }

    // Populating and drawing.
    void setSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);
    void reset();
    bool isPopulated() const { return m_state.series != nullptr; }
    void showCurrentImage();
    void viewportSelected(bool selected, bool isPrimary);

    // Layout changes: the image point in the middle of the visible area stays there.
    void captureImageOffsets();
    void restoreImageOffsets();
    void resized();
    // Sizes the zoomed image view to the scroll view at the present zoom scale.
    void fitImageView();
    double lastImageOffsetX() const { return m_lastImageOffsetX; }
    double lastImageOffsetY() const { return m_lastImageOffsetY; }
    // How far what the viewer lays over the grid (the toolbars' hide tabs, a
    // toolbar over the grid's edge) reaches into this cell from its top and
    // bottom: the corner labels and the slider keep out of it.
    void setOverlayClearance(double top, double bottom);

    // Requests on behalf of the viewer's planner.
    bool requestVisibleImage();
    bool requestNearVisibleImages();
    bool hasUnloadedVisibleImage() const;
    bool isDownloading() const { return m_downloadingVisible || m_downloadingNearVisible; }
    bool downloadingVisible() const { return m_downloadingVisible; }
    bool downloadingNearVisible() const { return m_downloadingNearVisible; }
    void setDownloadingVisible(bool on) { m_downloadingVisible = on; }
    void setDownloadingNearVisible(bool on) { m_downloadingNearVisible = on; }
    qint32 currentImageBeingDownloaded() const { return m_currentImageBeingDownloaded; }
    void setCurrentImageBeingDownloaded(qint32 index) { m_currentImageBeingDownloaded = index; }
    void orbiskImageDownloaded(
        const std::shared_ptr<OrbiskImage> &image, qint32 index, qint32 remaining, qint32 total);

    // Slider.
    void setSliderDisplay(bool open, bool animated);
    bool sliderOpen() const;
    void updateSliderNubForCurrentImageIndex();
    void processSliderMove();
    void updateProgressView(bool animated);
    bool sliderMoving() const { return m_sliderMoving; }

    // Overlay.
    void showOverlay(bool show);
    void generateOverlay();
    void updateOverlay();
    void createOverlayTag(const QString &text, qint32 anchor, qint32 offset);
    void setOverlayTagCaption(const QString &text, int index);
    void layoutOverlayTags();
    void positionOverlayTag(OverlayTag &tag);
    const std::vector<OverlayTag> &overlayLabels() const { return m_overlayLabels; }
    // Line height of the overlay for an overlay view height (whole points).
    static int overlayLineHeight(int height);

    // Window/level drag step per point for the held image.
    double windowLevelFactor() const;

    // Zoom view callbacks.
    void imageViewTouched();

    // Views.
    UIView *mainView() const { return m_mainView.get(); }
    UIView *scrollContainer() const { return m_scrollContainer.get(); }
    ImageZoomView *scrollView() const { return m_scrollView.get(); }
    UIImageView *imageView() const { return m_imageView.get(); }
    UIActivityIndicatorView *actIndicator() const { return m_actIndicator.get(); }
    UILabel *lblOfflineImage() const { return m_lblOfflineImage.get(); }
    UIView *overlayView() const { return m_overlayView.get(); }
    UIView *sliderSelector() const { return m_sliderSelector.get(); }
    UIView *sliderTrack() const { return m_sliderTrack.get(); }
    UIView *sliderNub() const { return m_sliderNub.get(); }
    UIView *progressView() const { return m_progressView.get(); }
    UILabel *sliderCurrentNumber() const { return m_sliderCurrentNumber.get(); }
    UILabel *sliderMaxNumber() const { return m_sliderMaxNumber.get(); }

    // View controller.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // The screen stays awake from did-appear until will-disappear (or the viewport goes).
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool holdsIdleTimer() const { return bool(m_idleTimerHold); }
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;
    void didReceiveMemoryWarning() override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    void touchesBegan(const UITouchSet &touches, const UIEvent &event) override;
    void touchesMoved(const UITouchSet &touches, const UIEvent &event) override;
    void touchesEnded(const UITouchSet &touches, const UIEvent &event) override;
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView *scrollView) override;

private:
    bool currentImageIsCached() const;
    bool windowLevelMode() const;
    void sliderTap(const UITouch &touch);
    void setSliderNumber(qint32 index);
    void releaseUnreadableImage();
    void applyOverlayClearance();

    std::weak_ptr<ImageViewer> m_viewer;
    UIApplication::IdleTimerHold m_idleTimerHold;
    SeriesViewportState m_state;
    std::shared_ptr<OrbiskImage> m_orbiskImage;
    // The held image's picture, made again whenever what it shows changes.
    std::shared_ptr<ViewportPicture> m_picture;
    // Where the last picture was scaled to on the device: the pictures read
    // ahead are scaled for it (a picture drawn elsewhere scales itself again).
    std::optional<UIImage::ScaledPlacement> m_lastPlacement;
    // The neighbours of the shown image while the user pages.
    ImageReadAhead m_readAhead;
    // The index whose cached file was found unreadable; it counts as not cached.
    qint32 m_unreadableIndex = -1;
    bool m_selected = false;
    bool m_visible = false;
    qint32 m_imageDownloadCount = 0;
    bool m_downloadingVisible = false;
    bool m_downloadingNearVisible = false;
    qint32 m_currentImageBeingDownloaded = -1;
    double m_lastImageOffsetX = 0.5;
    double m_lastImageOffsetY = 0.5;

    std::vector<OverlayTag> m_overlayLabels;
    bool m_overlayGenerated = false;
    bool m_showOverlay = true;
    bool m_sliderMoving = false;
    double m_sliderDownY = 0;
    double m_sliderTouchDownY = 0;
    // The overlay's and the track's margins from the interface file, and the
    // clearance the viewer asks for on top of them.
    double m_overlayTop = 0, m_overlayBottom = 0, m_trackTop = 0, m_trackBottom = 0;
    double m_clearTop = 0, m_clearBottom = 0;

    std::shared_ptr<UIView> m_mainView;
    std::shared_ptr<UIView> m_scrollContainer;
    std::shared_ptr<ImageZoomView> m_scrollView;
    std::shared_ptr<UIImageView> m_imageView;
    std::shared_ptr<UIActivityIndicatorView> m_actIndicator;
    std::shared_ptr<UILabel> m_lblOfflineImage;
    std::shared_ptr<UIView> m_overlayView;
    std::shared_ptr<UIView> m_sliderSelector;
    std::shared_ptr<UIView> m_sliderTrack;
    std::shared_ptr<UIView> m_sliderNub;
    std::shared_ptr<UIView> m_progressView;
    std::shared_ptr<UILabel> m_sliderCurrentNumber;
    std::shared_ptr<UILabel> m_sliderMaxNumber;
};
