// The viewer screen: a grid of 1, 2, 4 or 6 viewports (1 or 2 on the small
// device) made once and reused, one primary and any number of secondary
// selected viewports, the two sliding toolbars with the layout and mode
// controls, and the planner that asks the workstation for the images the
// viewports show, one request at a time.
//
// Opening it (main thread): ImageViewer::openSeries(presenter, series, study,
// patient, connection), or by hand: make it, wrap it in an
// ImageViewerNavController, loadSeries(...) and present the navigation
// controller modally. The priors list reaches the open viewer through
// currentImageViewer().
#pragma once

#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Platform/UI/UIAlertViewDelegate.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UIViewController.h"

#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Connection;
class ImageViewerNavController;
class ImageViewerPriors;
class OrbiskImage;
class Patient;
class Series;
class SeriesViewport;
class Study;
class UIButton;
class UISegmentedControl;
class UIToolbar;

class ImageViewer : public UIViewController, public UIAlertViewDelegate, public OrbiskDownloadManagerDelegate
{
public:
    static constexpr double kQuickTapInterval = 0.5;
    static constexpr double kWatchdogInterval = 5.0;
    static constexpr double kStallSeconds = 40.0;
    static constexpr double kRestartDelay = 1.0;

    ImageViewer();
    ~ImageViewer() override;

    // The viewer made last (none once it is gone) and whether it is on screen.
    static std::shared_ptr<ImageViewer> currentImageViewer();
    static bool imageViewerIsVisible();
    static int numViewports();
    static int maxViewportSetting();

    // Makes a viewer on the series, wraps it in its navigation controller and
    // presents that modally, animated, over presenter.
    static std::shared_ptr<ImageViewer> openSeries(UIViewController *presenter,
        const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);

    // Shows the study, starting with the given series in the first viewport.
    void loadSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);

    // Selection. A user's touch of a viewport; a second touch within 0.5 s adds a secondary.
    void setSelectedViewport(SeriesViewport *viewport);
    std::shared_ptr<SeriesViewport> selectedViewport() const { return m_selectedViewport.lock(); }

    // Priors choices: a study loads the whole viewer again; a series goes into
    // the primary selected viewport (study: the prior study that holds it).
    void priorStudySelected(const std::shared_ptr<Study> &study);
    void priorSeriesSelected(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study);
    void togglePriors();
    // The priors panel (large device) and screen (others) come from the screens layer.
    using PriorsFactory = std::function<std::shared_ptr<ImageViewerPriors>(bool panel)>;
    static void setPriorsFactory(PriorsFactory factory);

    // Download planning: at most one request of the viewer runs at a time.
    void findImagesToDownload();
    void stopAllImageViewerDownloads();
    // The priors list pauses the viewer's downloads while its thumbnails come, then resumes them.
    void pauseDownloads() { stopAllImageViewerDownloads(); }
    void resumeDownloads() { findImagesToDownload(); }
    void orbiskImageDownloaded(
        const std::shared_ptr<OrbiskImage> &image, qint32 index, qint32 remaining, qint32 total) override;
    void beginDownloadCheckTimer();
    void checkDownloadProgress();
    bool doneDownloadingImages() const { return m_doneDownloadingImages; }
    // After each sign-in to the XMPP server and each failed bytestream.
    static void downloadDidFail();
    static void restartDownloads();

    // Layout.
    void changeLayoutTo(int cells);
    void updateLayout(bool animated);
    void shiftViewports();
    int layoutCells() const { return m_layoutCells; }
    // Rows and columns of a layout, and the frame of the grid for the device's area.
    struct GridShape {
        int rows = 1;
        int columns = 1;
    };
    static GridShape gridShape(int cells, bool portrait);
    int numVisibleViewports() const;
    void forceSingleViewport();
    bool receivedMemoryWarning() const { return m_receivedMemoryWarning; }

    // Toolbars.
    void updateTopToolbarPosition(bool animated);
    void updateBottomToolbarPosition(bool animated);
    void toggleTopToolbar();
    void toggleBottomToolbar();
    bool topToolbarOpen() const { return m_topToolbarOpen; }
    bool bottomToolbarOpen() const { return m_bottomToolbarOpen; }
    bool showOverlays() const { return m_showOverlays; }
    bool visible() const { return m_visible; }

    // Actions of the interface file.
    void layoutModeChanged(UIObject *sender);
    void modeChanged(UIObject *sender);
    void overlayButtonTouched(UIObject *sender);
    void infoButtonTouched(UIObject *sender);
    void fullscreenButtonTouched(UIObject *sender);
    void saveSeriesButtonTouched(UIObject *sender);
    void doneButtonTouched(UIObject *sender);
    void toolbarButtonTouched(UIObject *sender);
    void alertViewClickedButtonAtIndex(UIAlertView *alertView, int buttonIndex) override;

    const std::vector<std::shared_ptr<SeriesViewport>> &viewports() const { return m_viewports; }
    std::shared_ptr<Patient> patient() const { return m_patient; }
    std::shared_ptr<Study> study() const { return m_study; }
    std::shared_ptr<Connection> connection() const { return m_connection; }
    UIView *grid() const { return m_grid.get(); }
    UIToolbar *toolbar() const { return m_toolbar.get(); }
    UIToolbar *bottomToolbar() const { return m_bottomToolbar.get(); }
    UISegmentedControl *layoutControl() const { return m_layoutControl.get(); }
    UISegmentedControl *modeControl() const { return m_modeControl.get(); }
    UIButton *topToolbarHideButton() const { return m_topToolbarHideButton.get(); }
    UIButton *bottomToolbarHideButton() const { return m_bottomToolbarHideButton.get(); }
    UIView *topToolbarHideButtonImage() const { return m_topToolbarHideButtonImage.get(); }
    UIView *bottomToolbarHideButtonImage() const { return m_bottomToolbarHideButtonImage.get(); }
    // Mode control segment 1 is window/level, 0 zoom and pan.
    bool windowLevelMode() const;

    // View controller.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // Held from the viewer's appearance until Done; its navigation controller
    // lets go while something other than the viewer's own screens covers it.
    void keepScreenAwake(bool awake);
    bool holdsIdleTimer() const { return bool(m_idleTimerHold); }
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;
    void didReceiveMemoryWarning() override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    void initView();
    void createViewports();
    void fillViewports();
    void selectViewport(SeriesViewport *viewport, bool byUser);
    void layoutIndexForStudy(int &index) const;
    void updateLayoutControlImages();
    void centreHideButtonImage(UIButton *button, UIView *image);
    void keepOverlaysClear();
    void fitToolbarItems();
    void ensurePriors();
    std::shared_ptr<ImageViewerPriors> activePriors() const;
    void releaseIdleTimer();
    void close();

    std::shared_ptr<Series> m_requestedSeries;
    std::shared_ptr<Study> m_study;
    std::shared_ptr<Patient> m_patient;
    std::shared_ptr<Connection> m_connection;
    std::vector<std::shared_ptr<SeriesViewport>> m_viewports;
    std::weak_ptr<SeriesViewport> m_selectedViewport;
    int m_layoutCells = 1;
    bool m_viewportsCreated = false;
    std::optional<double> m_lastTouch;
    bool m_showOverlays = true;
    bool m_visible = false;
    bool m_topToolbarOpen = true;
    bool m_bottomToolbarOpen = false;
    bool m_receivedMemoryWarning = false;
    bool m_doneDownloadingImages = false;
    bool m_closed = false;
    // The screen stays awake from the viewer's appearance until Done or another way out.
    UIApplication::IdleTimerHold m_idleTimerHold;
    quint64 m_watchdogTimer = 0;
    std::shared_ptr<ImageViewerPriors> m_priorsView;
    std::shared_ptr<ImageViewerPriors> m_priorsViewController;

    std::shared_ptr<UIView> m_grid;
    std::shared_ptr<UIToolbar> m_toolbar;
    std::shared_ptr<UIToolbar> m_bottomToolbar;
    std::shared_ptr<UISegmentedControl> m_layoutControl;
    std::shared_ptr<UISegmentedControl> m_modeControl;
    std::shared_ptr<UIButton> m_topToolbarHideButton;
    std::shared_ptr<UIButton> m_bottomToolbarHideButton;
    std::shared_ptr<UIView> m_topToolbarHideButtonImage;
    std::shared_ptr<UIView> m_bottomToolbarHideButtonImage;
    // The bars' buttons, laid out again for the small device's width.
    std::shared_ptr<UIView> m_doneButton, m_fullScreenButton, m_priorsButton, m_infoButton, m_overlayButton,
        m_saveButton;
};
