// A viewport keeps the window-levelled picture of its image, and the images
// read ahead come with pictures made for the window and place of the time:
// every change that alters what the image should look like makes it again,
// so what is shown is always the image levelled and drawn afresh.
#include "Classes/viewer/ImageReadAhead.h"
#include "Classes/viewer/ImageZoomView.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "ViewerHarness.h"

#include <QPainter>
#include <functional>

namespace
{

class ViewportPictures : public ViewerTest
{
protected:
    SeriesViewport *vp() const { return viewport(0); }
    // Large enough to be drawn through a scaled copy, and inside the window
    // everywhere, with a pattern that runs both ways: a picture drawn at the
    // wrong place shows.
    static QByteArray png(int index)
    {
        constexpr int kWidth = 160, kHeight = 120;
        std::vector<quint16> samples(size_t(kWidth * kHeight));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                samples[size_t(y * kWidth + x)] = quint16(874 + (x * 37 + y * 91 + index * 11) % 380);
        return PngFixture::grey16(kWidth, kHeight, samples);
    }

    void cacheSeries(const QString &uid, int count)
    {
        for (int i = 0; i < count; ++i)
            cacheImage(uid, i, png(i));
    }
    UIImage *shownImage() const { return vp()->imageView()->image().get(); }
    // The held record levelled afresh as the viewport's state asks.
    QImage levelledAfresh() const
    {
        auto image = vp()->orbiskImage();
        if (!image) return QImage();
        image->adjustLUT(vp()->state().windowWidthOffset, vp()->state().windowCenterOffset);
        image->updateLUT();
        return image->getWindowLevelImage().value_or(QImage());
    }
    // The viewport drawn as the window draws it.
    QImage drawn() const
    {
        UIView *view = vp()->view().get();
        QImage canvas(view->bounds().size().toSize(), QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing, true);
        view->renderContents(painter);
        return canvas;
    }
    // The same with the shown pixels in a new picture that keeps nothing.
    QImage drawnAfresh() const
    {
        auto kept = vp()->imageView()->image();
        vp()->imageView()->setImage(kept ? UIImage::imageWithQImage(kept->qimage().copy()) : nullptr);
        QImage canvas = drawn();
        vp()->imageView()->setImage(kept);
        return canvas;
    }
    void waitForReads(int held) { waitForReadAhead(vp(), held); }
};

TEST_F(ViewportPictures, EveryChangeThatAltersThePictureMakesItAgain)
{
    auto a = makeSeries(QStringLiteral("A"), 4), b = makeSeries(QStringLiteral("B"), 2);
    cacheSeries(QStringLiteral("A"), 4);
    cacheImage(QStringLiteral("B"), 0, gradientPng(160, 120, 2000, 3), 900, 1500);
    auto study = makeStudy({ a, b });
    open(study);
    struct Change {
        const char *name;
        std::function<void()> apply;
        bool remade;
    };
    const auto jid = QString::fromLatin1(kJid);
    const std::vector<Change> changes = {
        { "nothing", [] {}, false },
        { "window width offset", [&] { vp()->state().windowWidthOffset += 37.5; }, true },
        { "window centre offset", [&] { vp()->state().windowCenterOffset -= 0.25; }, true },
        { "both offsets back to the received window",
            [&] {
                vp()->state().windowWidthOffset = 0;
                vp()->state().windowCenterOffset = 0;
            },
            true },
        { "nothing again", [] {}, false },
        { "another index", [&] { vp()->state().currentImageIndex = 2; }, true },
        { "back to the first index", [&] { vp()->state().currentImageIndex = 0; }, true },
        { "a new record for the index",
            [&] {
                cacheImage(QStringLiteral("A"), 0, gradientPng(160, 120, 900, 2));
                vp()->setOrbiskImage(OrbiskImageManager::sharedInstance().getOrbiskImageFromDiskCache(
                    0, QStringLiteral("A"), jid, false));
            },
            true },
        { "the record's received window width", [&] { vp()->orbiskImage()->setWindowWidth(120); }, true },
        { "the record's received window centre", [&] { vp()->orbiskImage()->setWindowCenter(-30); }, true },
        { "the record's rescale slope", [&] { vp()->orbiskImage()->setRescaleSlope(1.5); }, true },
        { "the record's rescale intercept", [&] { vp()->orbiskImage()->setRescaleIntercept(-900); }, true },
        { "another series", [&] { vp()->setSeries(b, study, m_patient, m_connection); }, true },
        { "a window/level drag step", [&] { vp()->state().windowCenterOffset += 0.256; }, true },
    };
    vp()->showCurrentImage();
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        const auto before = vp()->imageView()->image(); // held, so no new picture takes its address
        ASSERT_TRUE(before);
        change.apply();
        vp()->showCurrentImage();
        ASSERT_TRUE(shownImage());
        EXPECT_EQ(shownImage() != before.get(), change.remade);
        EXPECT_EQ(shownImage()->qimage(), levelledAfresh());
    }
    // Emptied, the viewport shows nothing and keeps no picture of the old image.
    vp()->reset();
    vp()->showCurrentImage();
    EXPECT_FALSE(shownImage());
}

TEST_F(ViewportPictures, PicturesReadAheadForAnOldWindowOrPlaceAreMadeAgain)
{
    auto a = makeSeries(QStringLiteral("A"), 40);
    cacheSeries(QStringLiteral("A"), 40);
    open(makeStudy({ a }));
    int index = 0;
    auto step = [&](const char *when, bool scaledAhead = false) {
        SCOPED_TRACE(when);
        vp()->state().currentImageIndex = ++index;
        vp()->showCurrentImage();
        ASSERT_TRUE(vp()->orbiskImage());
        ASSERT_EQ(vp()->orbiskImage()->imageIndex(), index);
        // Read ahead at the window and place of the time, it comes scaled.
        if (scaledAhead) {
            EXPECT_TRUE(shownImage()->scaledPlacement());
        }
        EXPECT_EQ(shownImage()->qimage(), levelledAfresh()) << "index " << index;
        EXPECT_EQ(drawn(), drawnAfresh()) << "index " << index;
    };
    // Paging at one window and place: the pictures ahead are made for them.
    vp()->showCurrentImage();
    drawn();
    step("paging");
    waitForReads(ImageReadAhead::kAhead);
    for (int i = 0; i < 3; ++i)
        step("paging", true);
    // Scaled ahead for the old place, drawn at the new zoom.
    vp()->scrollView()->setZoomScale(2.0, false);
    vp()->fitImageView();
    step("after a zoom change");
    step("after a zoom change, next");
    waitForReads(ImageReadAhead::kAhead);
    // And for the old layout.
    m_viewer->changeLayoutTo(4);
    m_driver.settle();
    step("after a layout change");
    step("after a layout change, next");
    waitForReads(ImageReadAhead::kAhead);
    // Read ahead for the old window, shown at the new one.
    vp()->state().windowWidthOffset = -150;
    step("after a window change");
    step("after a window change, next");
}

} // namespace
