// Screenshots of the viewer for people to look at, each checked: the image
// area of every shown viewport holds an image (not one flat colour) and the
// overlay text stands out from the image behind it.
#include "Classes/viewer/SeriesInfoView.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UISegmentedControl.h"
#include "Platform/UI/UIToolbar.h"
#include "Platform/UI/WindowWidget.h"
#include "ViewerHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>

namespace
{

const QString kFolder = QStringLiteral(TAVRO_BINARY_DIR "/screenshots/");

class ViewerScreenshots : public ViewerTest
{
protected:
    QImage shoot(const QString &name)
    {
        QDir().mkpath(kFolder);
        const QString path = kFolder + name;
        EXPECT_TRUE(TestDriver::screenshot(m_window.get(), path)) << path.toStdString();
        return QImage(path);
    }
    // The number of distinct grey levels inside rect (window coordinates).
    static int levels(const QImage &shot, const CGRect &rect)
    {
        QSet<QRgb> seen;
        const QRect r = rect.toAlignedRect().intersected(shot.rect());
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2)
                seen.insert(shot.pixel(x, y));
        return seen.size();
    }
    CGRect inWindow(UIView *view) const { return view->convertRectToView(view->bounds(), nullptr); }
    // The middle of the image area, clear of the overlay's corner lines.
    CGRect imageMiddle(int i) const
    {
        const CGRect area = inWindow(viewport(size_t(i))->scrollContainer());
        return CGRect(area.x() + area.width() * 0.1, area.y() + area.height() * 0.35, area.width() * 0.7,
            area.height() * 0.3);
    }
    void expectImagesShown(const QImage &shot, int count)
    {
        for (int i = 0; i < count; ++i)
            EXPECT_GT(levels(shot, imageMiddle(i)), 8) << "viewport " << i;
    }
    std::shared_ptr<Study> studyOfSix()
    {
        std::vector<std::shared_ptr<Series>> list;
        for (int s = 0; s < 6; ++s) {
            const QString uid = QStringLiteral("S%1").arg(s);
            list.push_back(makeSeries(uid, 3, QStringLiteral("Axial %1 mm").arg(s + 1)));
            for (int i = 0; i < 3; ++i)
                cacheImage(uid, i, gradientPng(128, 96, quint16(700 + 40 * s), quint16(6 + s)));
        }
        return makeStudy(list);
    }
};

TEST_F(ViewerScreenshots, LayoutsOverlaysSliderAndWindowLevel)
{
    open(studyOfSix());
    const std::pair<int, const char *> layouts[] = { { 1, "viewer-1up.png" }, { 2, "viewer-2up.png" },
        { 4, "viewer-4up.png" }, { 6, "viewer-6up.png" } };
    for (auto [cells, name] : layouts) {
        m_viewer->changeLayoutTo(cells);
        m_driver.settle();
        const QImage shot = shoot(QString::fromLatin1(name));
        ASSERT_FALSE(shot.isNull());
        expectImagesShown(shot, cells);
        // The patient's name in the top-left corner is drawn over the image.
        UILabel *name0 = viewport(0)->overlayLabels()[3].label.get();
        EXPECT_EQ(name0->text(), "DOE^JANE");
        EXPECT_GT(levels(shot, inWindow(name0)), 2);
    }

    // The slider out on the first viewport, then a changed window.
    m_viewer->changeLayoutTo(2);
    m_driver.settle();
    m_driver.advance(1.0);
    const CGRect selector = viewport(0)->sliderSelector()->frame();
    m_driver.tapAtPointInView(
        viewport(0)->view().get(), CGPoint(selector.center().x(), selector.bottom() - 80));
    m_driver.settle();
    QImage shot = shoot(QStringLiteral("viewer-slider.png"));
    EXPECT_TRUE(viewport(0)->sliderOpen());
    EXPECT_GT(levels(shot, inWindow(viewport(0)->sliderNub())), 2);

    const QImage before = shot.copy(imageMiddle(1).toAlignedRect());
    m_driver.advance(1.0);
    UIView *area = viewport(1)->scrollContainer();
    const CGPoint middle = area->bounds().center();
    m_driver.drag(area, middle, middle + CGPoint(-120, 200));
    m_driver.settle();
    shot = shoot(QStringLiteral("viewer-window-level.png"));
    EXPECT_NE(viewport(1)->overlayLabels()[0].label->text(), "W: 400");
    EXPECT_NE(shot.copy(imageMiddle(1).toAlignedRect()), before);
    expectImagesShown(shot, 2);
}

// The mean colour of a segment's background: a strip at its left edge, clear of
// the picture or title in its middle.
QColor segmentBackground(const QImage &shot, const CGRect &segment)
{
    const QRect strip = QRectF(segment.x() + 3, segment.y() + 6, 5, segment.height() - 12).toAlignedRect();
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = strip.top(); y <= strip.bottom(); ++y)
        for (int x = strip.left(); x <= strip.right(); ++x) {
            const QRgb c = shot.pixel(x, y);
            r += qRed(c);
            g += qGreen(c);
            b += qBlue(c);
            ++n;
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

int distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Choosing a segment by tapping it: that segment, and only that one, is drawn
// highlighted, clearly apart from the others, in both toolbar controls.
TEST_F(ViewerScreenshots, TheChosenSegmentIsTheHighlightedOne)
{
    open(studyOfSix());
    struct Case {
        UISegmentedControl *control;
        int segment;
        const char *shot;
    };
    const Case cases[] = {
        { m_viewer->layoutControl(), 2, "viewer-layout-4up-chosen.png" },
        { m_viewer->layoutControl(), 3, "viewer-layout-6up-chosen.png" },
        { m_viewer->layoutControl(), 1, "viewer-layout-2up-chosen.png" },
        { m_viewer->layoutControl(), 0, "viewer-layout-1up-chosen.png" },
        { m_viewer->modeControl(), 0, "viewer-mode-zoom-chosen.png" },
        { m_viewer->modeControl(), 1, "viewer-mode-wl-chosen.png" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shot);
        ASSERT_TRUE(c.control);
        const int count = c.control->numberOfSegments();
        const double width = c.control->bounds().width() / count;
        auto segmentRect = [&](int i) {
            return c.control->convertRectToView(
                CGRect(i * width, 0, width, c.control->bounds().height()), nullptr);
        };
        m_driver.advance(1.0);
        m_driver.tapAtPointInView(
            c.control, CGPoint((c.segment + 0.5) * width, c.control->bounds().height() / 2));
        m_driver.settle();
        ASSERT_EQ(c.control->selectedSegmentIndex(), c.segment);
        const QImage shot = shoot(QString::fromLatin1(c.shot));
        ASSERT_FALSE(shot.isNull());
        const QColor chosen = segmentBackground(shot, segmentRect(c.segment));
        for (int i = 0; i < count; ++i) {
            if (i == c.segment) continue;
            const QColor other = segmentBackground(shot, segmentRect(i));
            EXPECT_GT(distance(chosen, other), 90) << "segment " << i << " looks like the chosen one";
            // The others all look alike: none of them reads as chosen.
            EXPECT_LT(distance(other, segmentBackground(shot, segmentRect(c.segment == 0 ? 1 : 0))), 12)
                << "segment " << i;
        }
    }
    EXPECT_EQ(m_viewer->layoutCells(), 1);
    EXPECT_TRUE(m_viewer->modeControl()->selectedSegmentIndex() == 1);
}

// Two viewports side by side put the middle of the grid's top and bottom edges
// under the toolbars' hide tabs: the corner labels there and the slider's count
// look the same whether the tabs are drawn or not.
TEST_F(ViewerScreenshots, TheHideTabsCoverNoCornerLabelNorTheSliderCount)
{
    open(studyOfSix());
    m_viewer->changeLayoutTo(2);
    m_driver.settle();
    viewport(0)->setSliderDisplay(true, false);
    m_driver.settle();
    const QImage shot = shoot(QStringLiteral("viewer-2up-tabs.png"));
    UIView *tabs[] = { m_viewer->topToolbarHideButtonImage(), m_viewer->bottomToolbarHideButtonImage() };
    for (UIView *tab : tabs)
        tab->setHidden(true);
    const QImage bare = shoot(QStringLiteral("viewer-2up-no-tabs.png"));
    for (UIView *tab : tabs)
        tab->setHidden(false);
    ASSERT_FALSE(shot.isNull());
    ASSERT_NE(shot, bare) << "the tabs are drawn";
    std::vector<std::pair<std::string, UIView *>> marks;
    for (size_t i = 0; i < 2; ++i)
        for (const auto &tag : viewport(i)->overlayLabels())
            if (!tag.label->text().isEmpty())
                marks.push_back({ "viewport " + std::to_string(i) + " " + tag.label->text().toStdString(),
                    tag.label.get() });
    marks.push_back({ "slider count", viewport(0)->sliderMaxNumber() });
    for (const auto &[name, label] : marks) {
        const QRect r = inWindow(label).toAlignedRect();
        EXPECT_EQ(shot.copy(r), bare.copy(r)) << name << " is covered";
    }
    UILabel *level = viewport(1)->overlayLabels()[1].label.get();
    EXPECT_EQ(level->text(), "L: 40");
    EXPECT_GT(levels(shot, inWindow(level)), 2);
    EXPECT_EQ(viewport(0)->sliderMaxNumber()->text(), "3");
    EXPECT_GT(levels(shot, inWindow(viewport(0)->sliderMaxNumber())), 2);
}

// On the small device each toolbar button and control looks the same whether
// the others are drawn or not: none covers another.
TEST_F(ViewerScreenshots, NoToolbarItemCoversAnotherOnThePhone)
{
    TearDown();
    setUpDevice(Device::Idiom::Phone, CGSize(320, 480));
    open(studyOfSix());
    m_viewer->toggleBottomToolbar();
    m_driver.settle();
    const QImage shot = shoot(QStringLiteral("viewer-phone-toolbars.png"));
    ASSERT_FALSE(shot.isNull());
    std::vector<UIView *> items;
    for (UIView *bar :
        { static_cast<UIView *>(m_viewer->toolbar()), static_cast<UIView *>(m_viewer->bottomToolbar()) })
        for (const auto &item : bar->subviews())
            items.push_back(item.get());
    for (UIView *item : items) {
        for (UIView *other : items)
            other->setHidden(other != item);
        const QImage alone = shoot(QStringLiteral("viewer-phone-toolbar-item.png"));
        const QRect r = inWindow(item).toAlignedRect();
        EXPECT_EQ(shot.copy(r), alone.copy(r)) << "item at " << r.x() << "," << r.y() << " is covered";
        EXPECT_GT(levels(shot, inWindow(item)), 2);
    }
    for (UIView *item : items)
        item->setHidden(false);
}

TEST_F(ViewerScreenshots, InformationScreen)
{
    open(studyOfSix());
    m_viewer->infoButtonTouched(nullptr);
    m_driver.settle();
    auto info
        = std::dynamic_pointer_cast<SeriesInfoView>(m_viewer->navigationController()->topViewController());
    ASSERT_TRUE(info);
    const QImage shot = shoot(QStringLiteral("viewer-information.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(levels(shot, inWindow(info->lblPatientName())), 2);
    EXPECT_GT(levels(shot, inWindow(info->lblStudyDate())), 2);
}

} // namespace

namespace
{

// What the window really holds on screen (its backing store), against a fresh
// drawing of the whole view tree: a repaint limited to what changed must leave
// no stale pixels anywhere.
TEST_F(ViewerScreenshots, ARepaintOfWhatChangedLeavesTheScreenAsAFullDrawingWould)
{
    open(studyOfSix());
    m_viewer->changeLayoutTo(6);
    m_driver.settle();
    m_viewer->modeControl()->setSelectedSegmentIndex(1);
    m_viewer->modeChanged(m_viewer->modeControl());
    m_driver.settle();
    QWidget *widget = m_window->widget();
    auto onScreen = [&] {
        QCoreApplication::processEvents();
        return widget->screen()->grabWindow(widget->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto drawnAfresh = [&] { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QImage before = onScreen();
    ASSERT_FALSE(before.isNull());
    EXPECT_EQ(before, drawnAfresh());
    // A window/level drag in the second viewport, a step of the third's slider.
    UIView *area = viewport(1)->scrollContainer();
    const CGPoint middle(area->bounds().width() / 2, area->bounds().height() / 2);
    for (int i = 1; i <= 3; ++i) {
        m_driver.advance(1.0);
        m_driver.drag(area, middle, middle + CGPoint(12 * i, -9 * i));
        const QImage shown = onScreen();
        EXPECT_EQ(shown, drawnAfresh()) << "after drag " << i;
        const QRect changed = inWindow(viewport(1)->scrollContainer()).toAlignedRect();
        EXPECT_NE(shown.copy(changed), before.copy(changed));
    }
    viewport(2)->state().currentImageIndex = 2;
    viewport(2)->showCurrentImage();
    EXPECT_EQ(onScreen(), drawnAfresh());
}

} // namespace
