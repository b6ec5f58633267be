// Layouts, filling and selection of the viewer's grid.
#include "Classes/core/TavroAppDelegate.h"
#include "Classes/screens/SeriesListView.h"
#include "Platform/UI/MemoryPressureSource.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UISegmentedControl.h"
#include "Platform/UI/UIToolbar.h"
#include "ViewerHarness.h"

#include <QFile>

namespace
{

// Series made by studyWith get the uids 1.1, 1.2 and so on in study order, so a test can tell from
// a uid which series landed in which viewport.
class ViewerLayout : public ViewerTest
{
protected:
    std::shared_ptr<Study> studyWith(int n)
    {
        std::vector<std::shared_ptr<Series>> list;
        for (int i = 0; i < n; ++i)
            list.push_back(makeSeries(QStringLiteral("1.%1").arg(i + 1), 3));
        return makeStudy(list);
    }
    int shown() const { return m_viewer->numVisibleViewports(); }
};

TEST_F(ViewerLayout, TheStudysSeriesCountAndTheStoredDefaultChooseTheLayout)
{
    struct Case {
        int seriesCount, viewportDefault, expected;
    };
    // The stored default is an index into the layouts 1, 2, 4 and 6, and it caps the choice. Below
    // the cap the smallest layout that holds the series wins: 3 series with default 3 give 4
    // cells, while 7 series with default 1 stop at 2. An empty study gets 2. Indexes out of range
    // are clamped: -4 acts as 0 and gives 1 cell, and 9 acts as 3, so 5 series give 6.
    const Case cases[] = { { 1, 3, 1 }, { 0, 3, 2 }, { 2, 3, 2 }, { 3, 3, 4 }, { 4, 3, 4 }, { 7, 3, 6 },
        { 7, 1, 2 }, { 7, 0, 1 }, { 3, -4, 1 }, { 5, 9, 6 } };
    for (const Case &c : cases) {
        OrbiskImageManager::sharedInstance().setViewportDefault(c.viewportDefault);
        auto study = studyWith(c.seriesCount);
        if (c.seriesCount == 0) study->setSeries({});
        // An empty study has no front() to take, so that case opens a series which does not belong
        // to the study.
        auto series = c.seriesCount ? study->series().front() : makeSeries(QStringLiteral("9.9"), 2);
        m_viewer = ImageViewer::openSeries(m_root.get(), series, study, m_patient, m_connection);
        m_driver.settle();
        EXPECT_EQ(shown(), c.expected) << c.seriesCount << " series, default " << c.viewportDefault;
        EXPECT_EQ(m_viewer->layoutCells(), c.expected);
        close();
    }
}

TEST_F(ViewerLayout, PadCellsInBothOrientations)
{
    struct Case {
        CGSize window;
        int cells;
        std::vector<CGRect> frames;
    };
    // The cells of a layout share a grid 64 points shorter than the window, with sizes rounded
    // down. In portrait, six cells are 768 / 2 = 384 wide and 960 / 3 = 320 high. In landscape
    // they are 1024 / 3 = 341 wide, so the third column starts at 682 and one point stays free on
    // the right. Two cells are stacked in portrait and side by side in landscape.
    const Case cases[] = {
        { CGSize(768, 1024), 6,
            { CGRect(0, 0, 384, 320), CGRect(384, 0, 384, 320), CGRect(0, 320, 384, 320),
                CGRect(384, 320, 384, 320), CGRect(0, 640, 384, 320), CGRect(384, 640, 384, 320) } },
        { CGSize(1024, 768), 6,
            { CGRect(0, 0, 341, 352), CGRect(341, 0, 341, 352), CGRect(682, 0, 341, 352),
                CGRect(0, 352, 341, 352), CGRect(341, 352, 341, 352), CGRect(682, 352, 341, 352) } },
        { CGSize(1024, 768), 2, { CGRect(0, 0, 512, 704), CGRect(512, 0, 512, 704) } },
        { CGSize(768, 1024), 2, { CGRect(0, 0, 768, 480), CGRect(0, 480, 768, 480) } },
        { CGSize(768, 1024), 4,
            { CGRect(0, 0, 384, 480), CGRect(384, 0, 384, 480), CGRect(0, 480, 384, 480),
                CGRect(384, 480, 384, 480) } },
        { CGSize(1024, 768), 1, { CGRect(0, 0, 1024, 704) } },
    };
    for (const Case &c : cases) {
        m_driver.resizeWindow(m_window.get(), c.window);
        // Seven series are more than the largest layout holds, so no cell of any case stays empty
        // for want of a series.
        open(studyWith(7));
        m_viewer->changeLayoutTo(c.cells);
        m_driver.settle();
        EXPECT_EQ(m_viewer->grid()->frame().y(), 44);
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(viewport(i)->view()->frame(), c.frames[i]) << c.cells << " cells, viewport " << i;
        // Viewports beyond the layout still exist and can be asked for by index; they are hidden
        // and fully transparent rather than removed.
        for (size_t i = c.frames.size(); i < 6; ++i) {
            EXPECT_FALSE(viewport(i)->visible());
            EXPECT_EQ(viewport(i)->view()->alpha(), 0);
        }
        close();
    }
}

// The bar slides up by its own height of 44 points while the grid keeps its frame. On the phone
// the grid does grow into the freed space, as the phone layout test below checks.
TEST_F(ViewerLayout, ClosingTheTopToolbarOnThePadLeavesTheGridWhereItIs)
{
    open(studyWith(2));
    const CGRect before = m_viewer->grid()->frame();
    m_viewer->toggleTopToolbar();
    m_driver.settle();
    EXPECT_FALSE(m_viewer->topToolbarOpen());
    EXPECT_EQ(m_viewer->toolbar()->frame().y(), -44);
    EXPECT_EQ(m_viewer->grid()->frame(), before);
}

TEST_F(ViewerLayout, FillStartsWithTheRequestedSeriesThenTheStudysOrder)
{
    auto study = studyWith(4);
    // The second argument is an index into the study's series, so 2 asks for 1.3. That series
    // takes the first viewport, and the rest follow in study order without repeating it: 1.1, 1.2,
    // 1.4.
    open(study, 2);
    const QString expected[] = { "1.3", "1.1", "1.2", "1.4" };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(viewport(i)->state().seriesUid(), expected[i]) << i;
    EXPECT_FALSE(viewport(4)->isPopulated());
    EXPECT_TRUE(viewport(4)->sliderNub()->isHidden()) << "an empty viewport shows no slider handle";
    EXPECT_FALSE(viewport(3)->sliderNub()->isHidden());
    EXPECT_EQ(m_viewer->selectedViewport().get(), viewport(0));
}

TEST_F(ViewerLayout, AQuickSecondTapAddsASecondaryAndALaterOneSelectsAlone)
{
    open(studyWith(4));
    m_driver.advance(1.0); // the viewer's own first selection is no user tap
    struct Step {
        size_t tapped;
        double after;
        std::vector<int> colours; // 2 primary, 1 secondary, 0 unselected
    };
    // Each wait runs from the tap before, not from the first one: the third tap comes 0.3 + 0.4 =
    // 0.7 after the first and still adds a secondary, whereas a single gap of 0.6 starts a new
    // selection. The limit therefore lies between 0.4 and 0.6. The primary keeps its colour while
    // secondaries are added.
    const Step steps[] = {
        { 1, 0.0, { 0, 2, 0, 0 } },
        { 2, 0.3, { 0, 2, 1, 0 } },
        { 3, 0.4, { 0, 2, 1, 1 } },
        { 0, 0.6, { 2, 0, 0, 0 } },
    };
    for (const Step &step : steps) {
        m_driver.advance(step.after);
        m_driver.tap(viewport(step.tapped)->scrollContainer());
        for (size_t i = 0; i < 4; ++i) {
            const QColor colour = viewport(i)->mainView()->backgroundColor();
            const QColor expected = step.colours[i] == 2 ? SeriesViewport::kPrimaryColor
                : step.colours[i] == 1                   ? SeriesViewport::kSecondaryColor
                                                         : SeriesViewport::kUnselectedColor;
            EXPECT_EQ(colour, expected) << "tap on " << step.tapped << ", viewport " << i;
            // Primary and secondary both count as selected; only the colour tells them apart.
            EXPECT_EQ(viewport(i)->selected(), step.colours[i] != 0);
        }
    }
}

TEST_F(ViewerLayout, ASmallerLayoutKeepsTheSelectedViewportsOnScreen)
{
    open(studyWith(4));
    m_driver.advance(1.0);
    m_driver.tap(viewport(3)->scrollContainer());
    // The viewport is held by pointer because a layout change reorders the list: the one at index
    // 3 must come back at index 0, as the same object.
    auto chosen = m_viewer->viewports()[3];
    m_viewer->changeLayoutTo(1);
    m_driver.settle();
    EXPECT_EQ(m_viewer->viewports()[0], chosen);
    EXPECT_TRUE(chosen->visible());
    EXPECT_EQ(m_viewer->selectedViewport(), chosen);

    // A secondary selection moved first becomes primary when the primary leaves the grid.
    m_viewer->changeLayoutTo(4);
    m_driver.settle();
    // The pause makes the next tap select alone; the tap 0.1 after it then falls inside the
    // quick-tap limit and adds the secondary.
    m_driver.advance(1.0);
    m_driver.tap(m_viewer->viewports()[1]->scrollContainer());
    m_driver.advance(0.1);
    m_driver.tap(m_viewer->viewports()[2]->scrollContainer());
    auto secondary = m_viewer->viewports()[2];
    m_viewer->viewports()[1]->viewportSelected(false, false); // as after a layout hid it
    // With the primary deselected, the secondary is the only selected viewport left, so it has to
    // take the single cell. The order and the selection are checked without settling, so both must
    // be right as soon as the call returns.
    m_viewer->changeLayoutTo(1);
    EXPECT_EQ(m_viewer->viewports()[0], secondary);
    EXPECT_EQ(m_viewer->selectedViewport(), secondary);
}

TEST_F(ViewerLayout, TheLayoutControlOffersTwoLayoutsOnThePhone)
{
    // The fixture has already set up a device before the body runs. It has to be torn down before
    // the phone is built, and the test framework tears the phone down again after the body.
    TearDown();
    setUpDevice(Device::Idiom::Phone, CGSize(320, 480));
    // The default is read when a viewer opens, so it is set before open(). Index 1 means two
    // viewports.
    OrbiskImageManager::sharedInstance().setViewportDefault(1);
    open(studyWith(5));
    EXPECT_EQ(m_viewer->layoutControl()->numberOfSegments(), 2);
    EXPECT_EQ(m_viewer->viewports().size(), 2u);
    EXPECT_EQ(shown(), 2);
    // Portrait, bottom toolbar open: the grid loses its height.
    m_viewer->toggleBottomToolbar();
    m_driver.settle();
    EXPECT_EQ(m_viewer->grid()->frame().height(), 417 - 44);
    // The open bottom toolbar leaves 417 - 44 = 373 points, and half of that rounds down to 186.
    EXPECT_EQ(viewport(0)->view()->frame(), CGRect(0, 0, 320, 186));
    m_viewer->toggleTopToolbar();
    m_driver.settle();
    EXPECT_EQ(m_viewer->grid()->frame(), CGRect(0, 0, 320, 417));
    // Closing the top toolbar gives its 44 points to the grid, 373 + 44 = 417, and moves it up to
    // y 0. Half is 208 rounded down, so the second cell starts at 208 and one point stays free at
    // the bottom.
    EXPECT_EQ(viewport(1)->view()->frame(), CGRect(0, 208, 320, 208));
}

// The corner labels, the slider's handle and its count label of every shown cell
// stay clear of the toolbars and of their hide tabs, in every layout, orientation,
// device and toolbar state, with the slider open and closed.
TEST_F(ViewerLayout, CornerLabelsAndTheSliderStayClearOfTheToolbarsAndTheirTabs)
{
    struct Case {
        Device::Idiom idiom;
        CGSize portrait;
        std::vector<int> layouts;
    };
    const Case devices[] = { { Device::Idiom::Pad, CGSize(768, 1024), { 1, 2, 4, 6 } },
        { Device::Idiom::Phone, CGSize(320, 480), { 1, 2 } } };
    for (const Case &device : devices) {
        TearDown();
        setUpDevice(device.idiom, device.portrait);
        for (bool portrait : { true, false }) {
            const CGSize size = portrait ? device.portrait : device.portrait.transposed();
            m_driver.resizeWindow(m_window.get(), size);
            // Six series fill even the largest layout, so every shown cell has labels to check.
            auto study = studyWith(6);
            for (const auto &series : study->series()) // shown images give the W: and L: lines
                cacheImage(*series->uid(), 0);
            open(study);
            UIView *root = m_viewer->view().get();
            for (int cells : device.layouts) {
                m_viewer->changeLayoutTo(cells);
                // The two bits run through all toolbar states: 0 is top open and bottom closed, 1
                // both closed, 2 both open, 3 top closed and bottom open.
                for (int toolbars = 0; toolbars < 4; ++toolbars) {
                    const bool topOpen = !(toolbars & 1), bottomOpen = toolbars & 2;
                    // The toolbars keep their state from one layout to the next and can only be
                    // toggled, so each is switched just when it differs from the wanted state.
                    if (m_viewer->topToolbarOpen() != topOpen) m_viewer->toggleTopToolbar();
                    if (m_viewer->bottomToolbarOpen() != bottomOpen) m_viewer->toggleBottomToolbar();
                    m_driver.settle();
                    // These frames are taken as they stand, while the marks are converted to the
                    // root view. The comparison holds as long as the bars and tabs lie in a view
                    // that shares the root's origin. They are read after settling, so a closed bar
                    // is in its final place.
                    std::vector<std::pair<const char *, CGRect>> covers;
                    for (auto [name, v] : { std::pair<const char *, UIView *> {
                                                "top tab", m_viewer->topToolbarHideButtonImage() },
                             { "bottom tab", m_viewer->bottomToolbarHideButtonImage() },
                             { "top toolbar", m_viewer->toolbar() },
                             { "bottom toolbar", m_viewer->bottomToolbar() } })
                        covers.push_back({ name, v->frame() });
                    for (bool sliderOpen : { false, true }) {
                        for (size_t i = 0; i < size_t(cells); ++i) {
                            SeriesViewport *vp = viewport(i);
                            // Nothing settles after this call, so the marks must have their new
                            // places at once.
                            vp->setSliderDisplay(sliderOpen, false);
                            const CGRect cell = vp->view()->convertRectToView(vp->view()->bounds(), root);
                            std::vector<std::pair<QString, UIView *>> marks;
                            // A label without text draws nothing and may lie anywhere, so it is
                            // left out. The slider's own marks count only while the slider is
                            // open.
                            for (const auto &tag : vp->overlayLabels())
                                if (!tag.label->text().isEmpty())
                                    marks.push_back({ tag.label->text(), tag.label.get() });
                            if (sliderOpen) {
                                marks.push_back({ QStringLiteral("slider count"), vp->sliderMaxNumber() });
                                marks.push_back({ QStringLiteral("slider handle"), vp->sliderNub() });
                            }
                            for (const auto &[text, v] : marks) {
                                const CGRect r = v->convertRectToView(v->bounds(), root);
                                SCOPED_TRACE(::testing::Message()
                                    << (device.idiom == Device::Idiom::Pad ? "pad " : "phone ")
                                    << (portrait ? "portrait " : "landscape ") << cells << " cells, top "
                                    << (topOpen ? "open" : "closed") << ", bottom "
                                    << (bottomOpen ? "open" : "closed") << ", slider "
                                    << (sliderOpen ? "open" : "closed") << ", viewport " << i << ", "
                                    << text.toStdString());
                                // An empty rectangle would overlap nothing and could pass the
                                // checks below without proving anything.
                                EXPECT_FALSE(r.isEmpty());
                                // The handle stands out past the track by design; the texts stay inside.
                                if (v != vp->sliderNub()) {
                                    EXPECT_TRUE(cell.contains(r)) << "outside its cell";
                                }
                                for (const auto &[name, cover] : covers)
                                    EXPECT_FALSE(r.intersects(cover)) << "under the " << name;
                            }
                        }
                    }
                }
            }
            close();
        }
    }
}

// Every button and control of both toolbars lies inside its bar and clear of
// the others, on both devices in both orientations.
TEST_F(ViewerLayout, TheToolbarItemsFitTheirBars)
{
    const std::pair<Device::Idiom, CGSize> devices[]
        = { { Device::Idiom::Pad, CGSize(768, 1024) }, { Device::Idiom::Phone, CGSize(320, 480) } };
    for (const auto &[idiom, portraitSize] : devices) {
        TearDown();
        setUpDevice(idiom, portraitSize);
        for (bool portrait : { true, false }) {
            m_driver.resizeWindow(m_window.get(), portrait ? portraitSize : portraitSize.transposed());
            open(studyWith(2));
            int items = 0;
            for (UIView *bar : { static_cast<UIView *>(m_viewer->toolbar()),
                     static_cast<UIView *>(m_viewer->bottomToolbar()) }) {
                std::vector<CGRect> frames;
                // Item frames are in the bar's own coordinates, which is why they are compared
                // with its bounds and not with its frame.
                for (const auto &item : bar->subviews())
                    if (!item->isHidden()) frames.push_back(item->frame());
                items += int(frames.size());
                for (size_t i = 0; i < frames.size(); ++i) {
                    SCOPED_TRACE(::testing::Message()
                        << (idiom == Device::Idiom::Pad ? "pad " : "phone ")
                        << (portrait ? "portrait" : "landscape") << ", item " << i);
                    EXPECT_TRUE(bar->bounds().contains(frames[i])) << "outside its bar";
                    // Starting at i + 1 compares each pair once and never an item with itself.
                    for (size_t j = i + 1; j < frames.size(); ++j)
                        EXPECT_FALSE(frames[i].intersects(frames[j])) << "over item " << j;
                }
            }
            // The total for both bars guards the loops above: with items missing or hidden, they
            // would have less to compare and still pass.
            EXPECT_EQ(items, 8);
            close();
        }
    }
}

// The home screens of the small device stay upright; the viewer shown over
// them turns with the device and lays its grid out for the new shape.
TEST_F(ViewerLayout, OnThePhoneTheViewerTurnsOverScreensThatDoNot)
{
    // This root accepts portrait only, so any turn seen below comes from the viewer's own answer
    // and not from the screen beneath it.
    class UprightRoot : public UIViewController
    {
    public:
        bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override
        {
            return o == UIInterfaceOrientationPortrait;
        }
    };
    TearDown();
    setUpDevice(Device::Idiom::Phone, CGSize(320, 480));
    // The old root's view leaves the window before the new root takes its place; otherwise both
    // would lie in the window and the viewer would open over two screens.
    m_root->view()->removeFromSuperview();
    m_root = std::make_shared<UprightRoot>();
    m_root->view()->setFrame(m_window->applicationFrame());
    m_window->addSubview(m_root->view());
    OrbiskImageManager::sharedInstance().setViewportDefault(1);
    open(studyWith(2));
    m_driver.resizeWindow(m_window.get(), CGSize(480, 320));
    m_driver.settle();
    EXPECT_FALSE(TavroAppDelegate::deviceIsInPortraitMode());
    // The view is 20 points shorter than the window. Its two cells stand side by side, 480 / 2 =
    // 240 wide, and fill the 257 points of height left to the grid.
    EXPECT_EQ(m_viewer->view()->bounds().size(), CGSize(480, 300));
    EXPECT_EQ(m_viewer->toolbar()->frame().width(), 480);
    EXPECT_EQ(viewport(0)->view()->frame(), CGRect(0, 0, 240, 257));
    EXPECT_EQ(viewport(1)->view()->frame(), CGRect(240, 0, 240, 257));
    close();
    m_driver.resizeWindow(m_window.get(), CGSize(320, 480));
    m_driver.settle();
    // The root was covered during both the turn and the viewer's closing; once the device is
    // upright again it must fill the application frame as before.
    EXPECT_EQ(m_root->view()->frame(), m_window->applicationFrame());
}

TEST_F(ViewerLayout, LowMemoryOnThePhoneFallsBackToOneViewportForTheViewersLife)
{
    TearDown();
    setUpDevice(Device::Idiom::Phone, CGSize(320, 480));
    OrbiskImageManager::sharedInstance().setViewportDefault(1);
    auto study = studyWith(2);
    open(study);
    ASSERT_EQ(shown(), 2);
    m_driver.memoryWarning();
    EXPECT_EQ(m_driver.openAlertTitles(), QStringList { QStringLiteral("Low Memory") });
    EXPECT_EQ(shown(), 1);
    EXPECT_FALSE(m_viewer->layoutControl()->isEnabled());
    // The first alert has to be dismissed, or it would still be listed when the next line checks
    // that a second warning raises none.
    m_driver.pressAlertButton(0);
    m_driver.memoryWarning();
    EXPECT_TRUE(m_driver.openAlertTitles().isEmpty());
    // The rule outlives the next study.
    m_viewer->priorStudySelected(study);
    EXPECT_EQ(shown(), 1);
    // The control is disabled by now, so the test sets the segment and calls the handler itself.
    // Even then the viewer stays at one viewport, and it explains the refusal with the same alert.
    m_viewer->layoutControl()->setSelectedSegmentIndex(1);
    m_viewer->layoutModeChanged(m_viewer->layoutControl());
    EXPECT_EQ(shown(), 1);
    EXPECT_EQ(m_driver.openAlertTitles(), QStringList { QStringLiteral("Low Memory") });
}

// Memory running short on the machine reaches the screens the way it does in
// the program, through the memory-pressure source's own check: the small
// device's viewer drops to one viewport with the alert, the large device's
// keeps its layout, and the series list lets its thumbnails go on both.
TEST_F(ViewerLayout, MemoryRunningShortReachesTheViewerAndTheSeriesListThroughTheSource)
{
    struct Case {
        const char *device;
        Device::Idiom idiom;
        CGSize screen;
        int viewportDefault;
        int shownAfter;
        QStringList alerts;
    };
    // Both devices start with two viewports: the phone through default 1, the pad because two
    // series need no larger layout than 2 although default 3 would allow 6.
    const Case cases[] = {
        { "small", Device::Idiom::Phone, CGSize(320, 480), 1, 1, { QStringLiteral("Low Memory") } },
        { "large", Device::Idiom::Pad, CGSize(1024, 768), 3, 2, {} },
    };
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString meminfo = files.path() + QStringLiteral("/meminfo");
    // The file imitates the system's memory listing, and arg() puts the same number in both places
    // marked %1. The local QFile closes on return, so the text is on disk before the source reads
    // it.
    const auto setAvailableKb = [&](int kb) {
        QFile file(meminfo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            QStringLiteral("MemTotal: 1000000 kB\nMemFree: %1 kB\nMemAvailable: %1 kB\n").arg(kb).toLatin1());
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        TearDown();
        setUpDevice(c.idiom, c.screen);
        OrbiskImageManager::sharedInstance().setViewportDefault(c.viewportDefault);
        auto study = studyWith(2);
        // The list the viewer was opened from, with its thumbnails shown; offline, so it asks for none.
        auto offline = std::make_shared<Connection>();
        offline->setJabberID(QString::fromLatin1(kJid));
        // The list lives until the end of the pass, because it has to be there to hear the warning
        // and clear the thumbnails.
        auto list = std::make_shared<SeriesListView>();
        list->loadSeriesForStudy(study, m_patient, offline, false);
        // Only whether the image is null matters here; its pixels are never set or looked at.
        for (const auto &series : study->series())
            series->setThumbnailImage(QImage(8, 8, QImage::Format_RGB32));
        open(study);
        ASSERT_EQ(shown(), 2);

        setAvailableKb(400000);
        // The source reads the test's file instead of the machine's own figures. It is created
        // anew in each pass and is gone before the next device is set up.
        MemoryPressureSource source({ meminfo, QString(), {} });
        source.start();
        // Moving the driver's clock on by one interval makes a check due. With 400000 of 1000000
        // kB available, 40 percent, that check must change nothing; this rules out a source that
        // always warns.
        m_driver.advance(MemoryPressureSource::kCheckInterval);
        EXPECT_EQ(shown(), 2) << "plenty of memory";
        EXPECT_FALSE(study->series()[0]->thumbnailImage().isNull());
        // Now 3 percent is available, and the next check has to raise the warning.
        setAvailableKb(30000);
        m_driver.advance(MemoryPressureSource::kCheckInterval);
        m_driver.settle();
        EXPECT_EQ(shown(), c.shownAfter);
        EXPECT_EQ(m_driver.openAlertTitles(), c.alerts);
        for (const auto &series : study->series())
            EXPECT_TRUE(series->thumbnailImage().isNull()) << "the list lets its thumbnails go";
        // The alert is dismissed while its viewer is still open, so it does not carry over into
        // the large device's pass, which expects none.
        if (!c.alerts.isEmpty()) m_driver.pressAlertButton(0);
        close();
    }
}

} // namespace
