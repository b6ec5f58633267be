// Cross-check against an independent implementation: the window-levelled
// image of real CT and MR files equals DCMTK's linear VOI rendering within
// one grey level, except where our band edges (truncated toward zero) lie
// inside DCMTK's linear ramp; those pixels are named and counted.
#include "Classes/transfer/OrbiskImage.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <gtest/gtest.h>
#include <map>

namespace
{

struct Prepared {
    QString dicomPath;
    QByteArray png;
    double slope = 1;
    double intercept = 0;
};

// Runs the committed script that turns pydicom's files into workstation images.
std::map<QString, Prepared> prepare(const QString &folder)
{
    std::map<QString, Prepared> files;
    QProcess script;
    script.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(TAVRO_SOURCE_DIR "/tests/transfer/dicom_to_png.py"), folder });
    if (!script.waitForFinished(60000) || script.exitCode() != 0) return files;
    for (const char *name : { "ct", "mr" }) {
        Prepared p;
        QFile png(folder + "/" + name + ".png");
        QFile text(folder + "/" + name + ".txt");
        if (!png.open(QIODevice::ReadOnly) || !text.open(QIODevice::ReadOnly)) return {};
        p.png = png.readAll();
        for (const QString &line : QString::fromUtf8(text.readAll()).split('\n', Qt::SkipEmptyParts)) {
            const QString key = line.section(' ', 0, 0);
            const QString value = line.section(' ', 1);
            if (key == "dicom")
                p.dicomPath = value;
            else if (key == "slope")
                p.slope = value.toDouble();
            else if (key == "intercept")
                p.intercept = value.toDouble();
        }
        files[QString::fromLatin1(name)] = p;
    }
    return files;
}

class DcmtkCrossCheck : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_files = new std::map<QString, Prepared>(prepare(s_dir->path()));
    }
    static void TearDownTestSuite()
    {
        delete s_files;
        delete s_dir;
    }
    void SetUp() override
    {
        if (s_files->empty())
            GTEST_SKIP() << "/usr/bin/python3 with pydicom and numpy is needed to prepare the files";
    }

    struct Outcome {
        int pixels = 0;
        int withinOneLevel = 0;
        int inTruncatedBand = 0;
        int unexplained = 0;
    };

    // Our image and DCMTK's for one window, pixel by pixel.
    Outcome compare(const QString &name, double center, double width)
    {
        const Prepared &p = s_files->at(name);
        OrbiskImage image;
        image.setOriginalImageData(p.png);
        image.setRescaleSlope(p.slope);
        image.setRescaleIntercept(p.intercept);
        image.setWindowCenter(center);
        image.setWindowWidth(width);
        auto ours = image.getWindowLevelImage();
        EXPECT_TRUE(ours);

        DicomImage reference(p.dicomPath.toLocal8Bit().constData());
        EXPECT_EQ(reference.getStatus(), EIS_Normal);
        reference.setVoiLutFunction(EFV_Linear);
        reference.setWindow(center, width);
        const auto *theirs = static_cast<const Uint8 *>(reference.getOutputData(8));
        Outcome outcome;
        if (!ours || !theirs || int(reference.getWidth()) != ours->width()) return outcome;

        // Where DICOM's linear function is still between 0 and 255.
        const double rampLow = center - 0.5 - (width - 1) / 2;
        const double rampHigh = center - 0.5 + (width - 1) / 2;
        const uchar *stored = image.imageDataPtr();
        for (int y = 0; y < ours->height(); ++y)
            for (int x = 0; x < ours->width(); ++x) {
                const int i = y * ours->width() + x;
                const int sample = stored[2 * i] | stored[2 * i + 1] << 8;
                const double v = p.intercept + sample * p.slope;
                const int difference = std::abs(int(ours->constScanLine(y)[x]) - int(theirs[i]));
                ++outcome.pixels;
                if (difference <= 1)
                    ++outcome.withinOneLevel;
                else if ((v <= image.lutMin() && v > rampLow) || (v >= image.lutMax() && v <= rampHigh))
                    ++outcome.inTruncatedBand;
                else
                    ++outcome.unexplained;
            }
        return outcome;
    }

    static QTemporaryDir *s_dir;
    static std::map<QString, Prepared> *s_files;
};

QTemporaryDir *DcmtkCrossCheck::s_dir = nullptr;
std::map<QString, Prepared> *DcmtkCrossCheck::s_files = nullptr;

TEST_F(DcmtkCrossCheck, MrWithItsOwnWindowMatches)
{
    const Outcome o = compare("mr", 600, 1600); // the file's WindowCenter and WindowWidth
    EXPECT_EQ(o.pixels, 64 * 64);
    EXPECT_EQ(o.withinOneLevel, o.pixels);
}

TEST_F(DcmtkCrossCheck, CtWithStandardWindowsMatches)
{
    // The CT file names no window of its own: soft tissue, bone and lung.
    for (const auto &[center, width] :
        std::vector<std::pair<double, double>> { { 40, 400 }, { 300, 1500 }, { -600, 1500 } }) {
        const Outcome o = compare("ct", center, width);
        EXPECT_EQ(o.pixels, 128 * 128);
        EXPECT_EQ(o.withinOneLevel, o.pixels) << center << "/" << width;
    }
}

TEST_F(DcmtkCrossCheck, NarrowWindowsDifferOnlyInTheTruncatedBand)
{
    // A two-unit window whose lower edge is negative: truncation toward zero
    // puts the most common negative value of the CT at our lower bound, where
    // DCMTK's ramp is already well above 0.
    const Prepared &p = s_files->at("ct");
    OrbiskImage probe;
    probe.setOriginalImageData(p.png);
    ASSERT_TRUE(probe.getWindowLevelImage());
    std::map<int, int> histogram;
    for (int i = 0; i < probe.imageDataLength() / 2; ++i) {
        const int v = int(
            p.intercept + (probe.imageDataPtr()[2 * i] | probe.imageDataPtr()[2 * i + 1] << 8) * p.slope);
        if (v < -1) ++histogram[v];
    }
    ASSERT_FALSE(histogram.empty());
    const int common = std::max_element(histogram.begin(), histogram.end(), [](auto a, auto b) {
        return a.second < b.second;
    })->first;

    const Outcome narrow = compare("ct", common + 0.3, 2);
    RecordProperty("truncatedBandPixels", narrow.inTruncatedBand);
    EXPECT_EQ(narrow.unexplained, 0);
    EXPECT_EQ(narrow.inTruncatedBand, histogram[common]);
    EXPECT_EQ(narrow.withinOneLevel + narrow.inTruncatedBand, narrow.pixels);
}

} // namespace
