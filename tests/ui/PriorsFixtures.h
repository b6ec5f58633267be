// Stand-ins and small fixtures for the priors tests: a host and a viewer that
// record what reaches them, trees of studies and series, cache files and
// thumbnails, and replies as a workstation would send them.
#pragma once

#include "Classes/core/Patient.h"
#include "Classes/screens/ApplicationClasses.h"
#include "Classes/screens/PriorsTableDelegate.h"
#include "Classes/screens/PriorsViewerLink.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/UI/TestDriver.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

// Supplies the priors tests with recorders for both sides of the list and with builders for the
// data that passes through it. The two fakes answer questions from public members that a test may
// set, and store calls and choices in others that it reads afterwards. The cache helpers write
// through the shared image manager, so they belong in tests whose data folder is a temporary one.
// PriorsTestBase sets up that folder and makes the fake viewer the current one, and the reply
// builders return XML that a test hands to the table itself.
class FakePriorsHost : public PriorsTableDelegate
{
public:
    bool visible = true;
    int completions = 0;
    int failures = 0;
    // Holds the tree of the latest completed fetch; a failed fetch leaves it as it was.
    std::shared_ptr<Patient> lastTree;
    std::vector<std::shared_ptr<Study>> studies;
    std::vector<std::pair<std::shared_ptr<Series>, std::shared_ptr<Study>>> series;

    bool priorsVisible() const override { return visible; }
    void priorsFetchComplete(const std::shared_ptr<Patient> &tree) override
    {
        ++completions;
        lastTree = tree;
    }
    void priorsFetchFailed() override { ++failures; }
    void selectedStudy(const std::shared_ptr<Study> &study) override { studies.push_back(study); }
    void selectedSeries(const std::shared_ptr<Series> &s, const std::shared_ptr<Study> &study) override
    {
        series.emplace_back(s, study);
    }
};

// Takes the place of the image viewer that the priors hosts talk to. It records and does nothing
// more: togglePriors() raises a counter and moves no panel, so a test that wants the panel closed
// has to close it itself.
class FakePriorsViewer : public PriorsViewerLink
{
public:
    std::shared_ptr<Connection> workstation;
    // The default grid starts right below the 44-point toolbar and ends at 44 + 704 = 748.
    CGRect grid = CGRect(0, 44, 1024, 704);
    double toolbar = 44;
    // Raised by findImagesToDownload(), so it tells how often the viewer was asked to resume its
    // downloads.
    int plans = 0;
    int toggles = 0;
    std::vector<std::shared_ptr<Study>> studies;
    std::vector<std::pair<std::shared_ptr<Series>, std::shared_ptr<Study>>> series;

    std::shared_ptr<Connection> connection() const override { return workstation; }
    CGRect gridFrame() const override { return grid; }
    double toolbarHeight() const override { return toolbar; }
    void priorStudySelected(const std::shared_ptr<Study> &study) override { studies.push_back(study); }
    void priorSeriesSelected(const std::shared_ptr<Series> &s, const std::shared_ptr<Study> &study) override
    {
        series.emplace_back(s, study);
    }
    void togglePriors() override { ++toggles; }
    void findImagesToDownload() override { ++plans; }
};

// A patient with one study per (description, number of series); uids "S<i>"
// for studies and "S<i>.<j>" for series.
inline std::shared_ptr<Patient> priorsTree(const std::vector<std::pair<QString, int>> &studies)
{
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(QStringLiteral("PID-1001"));
    patient->setName(QStringLiteral("DOE JOHN"));
    std::vector<std::shared_ptr<Study>> list;
    // For example, { "CT Chest", 2 } as the first entry gives study "S0" with series "S0.0" and
    // "S0.1". An empty list gives a patient without studies.
    for (size_t i = 0; i < studies.size(); ++i) {
        auto study = std::make_shared<Study>();
        study->setUid(QStringLiteral("S%1").arg(i));
        study->setDescription(studies[i].first);
        std::vector<std::shared_ptr<Series>> series;
        for (int j = 0; j < studies[i].second; ++j) {
            auto s = std::make_shared<Series>();
            s->setUid(QStringLiteral("S%1.%2").arg(i).arg(j));
            s->setDescription(QStringLiteral("Series %1.%2").arg(i).arg(j));
            // Just a number on the series; no image files are made to match it.
            s->setImageCount(10);
            series.push_back(s);
        }
        study->setSeries(series);
        list.push_back(study);
    }
    patient->setStudies(list);
    return patient;
}

// An empty file in a series folder of the cache: enough for the counts.
inline void writeCacheFile(
    const QString &seriesUid, const QString &name, const QString &jid = QStringLiteral("ws1@tavro.test"))
{
    auto folder = OrbiskImageManager::sharedInstance().getOrbiskImageCachePath(seriesUid, jid, true);
    // A failed assertion leaves this helper only, and the calling test goes on.
    ASSERT_TRUE(folder);
    // The name is joined on without a separator, so the folder path has to end in one.
    QFile file(*folder + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// A grey 8-bit thumbnail (index 0) of the series, written to the disk cache.
inline std::shared_ptr<OrbiskImage> saveThumbnail(
    const QString &seriesUid, const std::shared_ptr<Connection> &ws)
{
    QImage pixels(16, 16, QImage::Format_Grayscale8);
    // Each row is a ramp in steps of 16 that ends at 15 * 16 = 240, which still fits in a byte.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            pixels.scanLine(y)[x] = uchar(x * 16);
    QByteArray png;
    QBuffer buffer(&png);
    // The image writer needs an open device; what it writes lands in png, which becomes the image
    // data below.
    buffer.open(QIODevice::WriteOnly);
    pixels.save(&buffer, "PNG");
    auto image = std::make_shared<OrbiskImage>();
    image->setSeriesId(seriesUid);
    image->setImageIndex(0);
    // A width of 256 around a centre of 128 reaches from 0 to 256 and so takes in the whole 8-bit
    // range, and a slope of 1 does not stretch the values.
    image->setWindowWidth(256);
    image->setWindowCenter(128);
    image->setRescaleSlope(1);
    image->setIsAlreadyWindowLeveled(true);
    image->setOriginalImageData(png);
    // The workstation must have its Jabber ID set, since it is dereferenced here without a check.
    OrbiskImageManager::sharedInstance().saveOrbiskImageToDiskCache(*image, *ws->jabberID(), true);
    return image;
}

// A plain (unsigned) priors reply: one result item per (study uid, series uid).
inline XmlElement::Ptr plainPriorsReply(
    const QString &id, const std::vector<std::pair<QString, QString>> &rows)
{
    QString items;
    // In DICOM these tags are the patient's name, the study instance UID and the series instance
    // UID. A study with two series takes two rows with the same study uid, and no rows give an
    // empty result list.
    for (const auto &row : rows)
        items
            += QStringLiteral("<resultItem><resultElement g=\"0x0010\" e=\"0x0010\">DOE^JOHN</resultElement>"
                              "<resultElement g=\"0x0020\" e=\"0x000d\">%1</resultElement>"
                              "<resultElement g=\"0x0020\" e=\"0x000e\">%2</resultElement></resultItem>")
                   .arg(row.first, row.second);
    // The id should be that of the query being answered. Both markers are filled in one pass, so a
    // percent sign in the id cannot be taken for the second marker.
    return XmlElement::parse(
        QStringLiteral("<message from=\"ws1@tavro.test/agent\"><OrbiskXMP Version=\"1.0\" "
                       "id=\"%1\"><queryResults>%2</queryResults></OrbiskXMP></message>")
            .arg(id, items));
}

// A sealed reply whose envelope does not open.
inline XmlElement::Ptr sealedGarbageReply(const QString &id)
{
    // The text is well-formed XML and carries the id, so parsing succeeds and the failure is left
    // to the opening of the envelope. The signature and key attributes set it apart from the plain
    // reply.
    return XmlElement::parse(
        QStringLiteral("<message from=\"ws1@tavro.test/agent\"><OrbiskXMP Version=\"1.0\" "
                       "id=\"%1\" signature=\"c2ln\" key=\"a2V5\">Y2lwaGVy</OrbiskXMP></message>")
            .arg(id));
}

// A fresh data folder, settings store and saved stores under a known PIN, the
// application's classes, a manual clock, and the stand-in viewer on the
// workstation "ws1@tavro.test".
class PriorsTestBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The folder is set before the settings and the saved stores are touched, so that they
        // work in the temporary folder.
        AppPaths::setDataDirectory(dir.path());
        SettingsStore::resetStandard();
        // The reader has to be in place before the stores are loaded below, as they are kept under
        // this PIN.
        PinProvider::setReader([] { return std::optional<QString>(QStringLiteral("1234")); });
        // The manager is shared by the tests of a run, so its stores are loaded anew from this
        // test's folder.
        OrbiskDownloadManager::sharedInstance().loadSavedStores();
        ApplicationClasses::registerAll();
        connection->setJabberID(QStringLiteral("ws1@tavro.test"));
        viewer->workstation = connection;
        PriorsViewerLink::setCurrent(viewer);
    }
    void TearDown() override
    {
        // Pending work is run off while the viewer is still in place.
        driver.settle();
        PriorsViewerLink::setCurrent(nullptr);
        SettingsStore::resetStandard();
        // The idiom is global, so a test that chose the phone must not leave it to the next one.
        Device::setIdiom(Device::Idiom::Pad);
    }

    // Declared first and therefore destroyed last, after the other members.
    QTemporaryDir dir;
    TestDriver driver;
    std::shared_ptr<Connection> connection = std::make_shared<Connection>();
    std::shared_ptr<FakePriorsViewer> viewer = std::make_shared<FakePriorsViewer>();
};
