// Paging reads the neighbouring images ahead on worker threads: whatever the
// pace, the picture shown is always the one of the slider's index and series,
// as read from the disk cache now.
#include "Classes/viewer/ImageReadAhead.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "ViewerHarness.h"

#include <QFile>
#include <QRandomGenerator>
#include <QThread>

namespace
{

class ReadAhead : public ViewerTest
{
protected:
    SeriesViewport *vp() const { return viewport(0); }
    static QByteArray otherPng(int index) { return gradientPng(64, 48, quint16(1500 + index * 7), 3); }

    // What the viewport must show for its index: the cached file read now.
    QImage expected(int index) const
    {
        auto image = OrbiskImageManager::sharedInstance().getOrbiskImageFromDiskCache(
            index, vp()->state().seriesUid(), QString::fromLatin1(kJid), false);
        if (!image) return QImage();
        image->adjustLUT(vp()->state().windowWidthOffset, vp()->state().windowCenterOffset);
        return image->getWindowLevelImage().value_or(QImage());
    }
    QImage shown() const
    {
        auto image = vp()->imageView()->image();
        return image ? image->qimage() : QImage();
    }
    void step(int index)
    {
        vp()->state().currentImageIndex = index;
        vp()->showCurrentImage();
        ASSERT_TRUE(vp()->orbiskImage());
        EXPECT_EQ(vp()->orbiskImage()->imageIndex(), index);
        EXPECT_TRUE(vp()->orbiskImage()->seriesId() == vp()->state().seriesUid());
        EXPECT_TRUE(shown() == expected(index)) << "index " << index;
    }
    void waitForReads(int held) { waitForReadAhead(vp(), held); }
};

TEST_F(ReadAhead, FastPagingAlwaysShowsTheImageOfTheIndex)
{
    auto a = makeSeries(QStringLiteral("A"), 60);
    cacheRange("A", 0, 59);
    open(makeStudy({ a }));
    // Straight through, back, then jumps and turns at random pauses.
    std::vector<int> path;
    for (int i = 0; i < 60; ++i)
        path.push_back(i);
    for (int i = 58; i >= 0; --i)
        path.push_back(i);
    QRandomGenerator random(11);
    for (int i = 0; i < 150; ++i)
        path.push_back(std::clamp(path.back() + int(random.bounded(9)) - 4, 0, 59));
    for (size_t i = 0; i < path.size(); ++i) {
        step(path[i]);
        if (random.bounded(4) == 0) QThread::usleep(random.bounded(3000));
    }
}

TEST_F(ReadAhead, ASeriesChangeWhileReadingAheadShowsOnlyTheNewSeries)
{
    auto a = makeSeries(QStringLiteral("A"), 30), b = makeSeries(QStringLiteral("B"), 30);
    cacheRange("A", 0, 29);
    for (int i = 0; i < 30; ++i)
        cacheImage("B", i, otherPng(i));
    auto study = makeStudy({ a, b });
    open(study);
    for (int i = 0; i <= 8; ++i)
        step(i);
    // Reads of A's 9 to 14 may be under way now.
    vp()->setSeries(b, study, m_patient, m_connection);
    EXPECT_EQ(vp()->readAhead().size(), 0);
    for (int i = 0; i <= 20; ++i)
        step(i);
    waitForReads(ImageReadAhead::kAhead);
    // And back to A at the same indices.
    vp()->setSeries(a, study, m_patient, m_connection);
    for (int i = 0; i <= 20; ++i)
        step(i);
}

TEST_F(ReadAhead, AFileGoneOrReplacedSinceItWasReadIsNotShown)
{
    auto a = makeSeries(QStringLiteral("A"), 30);
    cacheRange("A", 0, 29);
    open(makeStudy({ a }));
    for (int i = 0; i <= 10; ++i)
        step(i);
    waitForReads(ImageReadAhead::kAhead);
    auto &manager = OrbiskImageManager::sharedInstance();
    const QString jid = QString::fromLatin1(kJid);
    // Removed from the cache (cleared by the user): the waiting state, and the image is asked for.
    QFile::remove(*manager.getOrbiskImageCacheFilename(11, QStringLiteral("A"), jid, false, false));
    vp()->state().currentImageIndex = 11;
    vp()->showCurrentImage();
    EXPECT_FALSE(vp()->orbiskImage());
    EXPECT_FALSE(vp()->imageView()->image());
    EXPECT_TRUE(vp()->hasUnloadedVisibleImage());
    // A new file for 13 arrives after 13 was read ahead: the new one is shown.
    cacheImage("A", 13, otherPng(13));
    vp()->orbiskImageDownloaded(
        manager.getOrbiskImageFromDiskCache(13, QStringLiteral("A"), jid, false), 13, 0, 30);
    step(12);
    step(13);
    EXPECT_TRUE(shown() == expected(13));
}

TEST_F(ReadAhead, AMemoryWarningDropsTheImagesReadAhead)
{
    auto a = makeSeries(QStringLiteral("A"), 30);
    cacheRange("A", 0, 29);
    open(makeStudy({ a }));
    for (int i = 0; i <= 3; ++i)
        step(i);
    waitForReads(ImageReadAhead::kAhead);
    m_driver.memoryWarning();
    EXPECT_EQ(vp()->readAhead().size(), 0);
    step(4);
}

} // namespace
