// The image data path, side by side with its peers: window/level of 16-bit
// images (ours, DCMTK's DicomImage, and memcpy of the same bytes as the memory
// limit), a window/level drag step, saving to and reading from the encrypted
// disk cache, and the peak memory of reading many cached images in a row.
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/SettingsStore.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Stored values become slope * stored + intercept before windowing: 1064 turns into 40 and 24 into
// -1000. The DCMTK benchmark repeats both numbers as strings, so change them together or the two
// renderers draw different pictures.
constexpr double kSlope = 1.0;
constexpr double kIntercept = -1024.0;
// Two windows to alternate, so no renderer can hand back its previous output.
constexpr double kCenters[2] = { 40.0, 60.0 };
// Around the two centres this spans about -160 to 240 and -140 to 260 in rescaled units, which
// covers the disc but leaves the air far below.
constexpr double kWidth = 400.0;

// A CT-like slice: a disc of soft tissue with noise in air, 12-bit values.
std::vector<quint16> phantom(int side)
{
    std::vector<quint16> samples(size_t(side) * size_t(side));
    // The fixed seed gives the same noise on every call, so both renderers work on identical
    // samples for a given side.
    QRandomGenerator random(7);
    const double r = side * 0.42;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double d = std::hypot(x - side / 2.0, y - side / 2.0);
            // The wave stays within 200 of 1064, so the disc holds 864 to 1264 before noise, or
            // -160 to 240 once rescaled.
            const int base = d < r ? 1064 + int(200 * std::sin(x * 0.05) * std::cos(y * 0.07)) : 24;
            // The noise runs from -20 to 19, so air lies between 4 and 43.
            samples[size_t(y) * side + x] = quint16(std::clamp(base + int(random.bounded(40)) - 20, 0, 4095));
        }
    return samples;
}

// Needs side * side samples, packed without gaps. They are copied row by row because QImage pads
// each scan line to a multiple of four bytes, which an odd side would otherwise run into.
QByteArray pngOf(const std::vector<quint16> &samples, int side)
{
    QImage image(side, side, QImage::Format_Grayscale16);
    for (int y = 0; y < side; ++y)
        std::memcpy(image.scanLine(y), &samples[size_t(y) * side], size_t(side) * 2);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::shared_ptr<OrbiskImage> decodedRecord(int side)
{
    auto image = std::make_shared<OrbiskImage>();
    image->setSeriesId(QStringLiteral("1.2.840.1.%1").arg(side));
    image->setOriginalImageData(pngOf(phantom(side), side));
    image->setWindowWidth(kWidth);
    image->setWindowCenter(kCenters[0]);
    image->setRescaleSlope(kSlope);
    image->setRescaleIntercept(kIntercept);
    // One render before returning keeps work that only a first render needs out of the callers'
    // timed loops.
    image->getWindowLevelImage();
    return image;
}

void BM_WindowLevel_Tavro(benchmark::State &state)
{
    const int side = int(state.range(0));
    auto image = decodedRecord(side);
    int k = 0;
    for (auto _ : state) {
        // The lowest bit of k picks the centre: 40, 60, 40 and so on. Width comes first here,
        // while DCMTK's setWindow takes the centre first.
        image->setLUT(kWidth, kCenters[k++ & 1]);
        auto out = image->getWindowLevelImage(); // table and image
        benchmark::DoNotOptimize(out->constBits());
    }
    // Counts the 16-bit input, not the rendered output, so the rate compares directly with the
    // memcpy one: 524288 bytes per pass at side 512.
    state.SetBytesProcessed(state.iterations() * qint64(side) * side * 2);
}

void BM_WindowLevel_Dcmtk(benchmark::State &state)
{
    const int side = int(state.range(0));
    const std::vector<quint16> samples = phantom(side);
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertUint16(DCM_Rows, Uint16(side));
    dataset.putAndInsertUint16(DCM_Columns, Uint16(side));
    dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
    // All 16 bits are declared as stored, with the high bit one below that count, although the
    // samples use only 12.
    dataset.putAndInsertUint16(DCM_BitsStored, 16);
    dataset.putAndInsertUint16(DCM_HighBit, 15);
    dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset.putAndInsertString(DCM_RescaleSlope, "1");
    dataset.putAndInsertString(DCM_RescaleIntercept, "-1024");
    // The length is a count of 16-bit values, not bytes: 262144 at side 512.
    dataset.putAndInsertUint16Array(
        DCM_PixelData, samples.data(), static_cast<unsigned long>(samples.size()));
    DicomImage image(&dataset, EXS_LittleEndianExplicit);
    if (image.getStatus() != EIS_Normal) {
        state.SkipWithError("DCMTK could not read the image");
        return;
    }
    image.setVoiLutFunction(EFV_Linear);
    int k = 0;
    for (auto _ : state) {
        image.setWindow(kCenters[k++ & 1], kWidth);
        // The window set above takes effect when the pixels are requested, so this call does the
        // rendering. The returned buffer belongs to the image and must not be freed here.
        benchmark::DoNotOptimize(image.getOutputData(8));
    }
    state.SetBytesProcessed(state.iterations() * qint64(side) * side * 2);
}

void BM_Memcpy(benchmark::State &state)
{
    const size_t bytes = size_t(state.range(0)) * size_t(state.range(0)) * 2;
    // Filling both vectors touches their pages before timing starts, so the loop measures copying
    // rather than first-time page faults.
    std::vector<char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * qint64(bytes));
}

void BM_DragStep_Tavro(benchmark::State &state)
{
    auto image = decodedRecord(512);
    int step = 0;
    for (auto _ : state) {
        ++step;
        // The two arguments cycle through 0 to 49 and 0 to 29, so the same pair comes back only
        // after 150 steps.
        image->adjustLUT(step % 50, step % 30); // what one drag event does
        auto out = image->getWindowLevelImage();
        benchmark::DoNotOptimize(out->constBits());
    }
}

// The cache in a folder of its own, with a PIN; the log lines go nowhere.
class CacheFixture
{
public:
    // Each cache benchmark builds this first, so the folder and the PIN are in place before the
    // cache is fetched.
    CacheFixture()
    {
        AppPaths::setDataDirectory(m_dir.path());
        SettingsStore::resetStandard();
        PinProvider::setReader([] { return std::optional<QString>(QStringLiteral("1234")); });
        // Keeps a second descriptor for the real stderr; without it the destructor could not bring
        // the output back after descriptor 2 is redirected.
        m_stderr = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~CacheFixture()
    {
        ::dup2(m_stderr, 2);
        ::close(m_stderr);
    }

private:
    // Destroyed after the destructor's body has run, so stderr is already restored when the folder
    // and its contents are removed.
    QTemporaryDir m_dir;
    int m_stderr = -1;
};

void BM_CacheSave_512(benchmark::State &state)
{
    CacheFixture fixture;
    auto image = decodedRecord(512);
    OrbiskImageManager &cache = OrbiskImageManager::sharedInstance();
    int index = 0;
    for (auto _ : state) {
        // Indices wrap after 63, so however many iterations run, at most 64 different ones are
        // saved.
        image->setImageIndex(index++ % 64);
        cache.saveOrbiskImageToDiskCache(*image, QStringLiteral("ws@example.org"), false);
    }
    state.counters["file_bytes"] = double(image->originalImageData().size());
}

void BM_CacheReadAndDraw_512(benchmark::State &state)
{
    CacheFixture fixture;
    auto image = decodedRecord(512);
    OrbiskImageManager &cache = OrbiskImageManager::sharedInstance();
    cache.saveOrbiskImageToDiskCache(*image, QStringLiteral("ws@example.org"), false);
    for (auto _ : state) {
        auto read = cache.getOrbiskImageFromDiskCache(
            0, *image->seriesId(), QStringLiteral("ws@example.org"), false);
        auto out = read->getWindowLevelImage();
        benchmark::DoNotOptimize(out->constBits());
    }
}

// The field must start the line and should include its colon. For "VmHWM:   12345 kB", stol skips
// the blanks and stops before the unit, giving 12345. The result is -1 if the file cannot be read
// or has no such line.
long statusKilobytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Peak resident memory while 500 cached images are read and drawn one after
// another, as a viewer scrolling a series does: the peak after 500 must equal
// the peak after the first 50.
void BM_PeakMemory_500CachedImages(benchmark::State &state)
{
    CacheFixture fixture;
    auto image = decodedRecord(512);
    OrbiskImageManager &cache = OrbiskImageManager::sharedInstance();
    // A copy, because the record it comes from is released before the measured loop.
    const QString seriesId = *image->seriesId();
    for (int i = 0; i < 500; ++i) {
        image->setImageIndex(i);
        cache.saveOrbiskImageToDiskCache(*image, QStringLiteral("ws@example.org"), false);
    }
    // Drops the source record so that it is not held alive during the measurement.
    image.reset();
    long peakAfter50 = 0, peakAfter500 = 0, start = 0;
    for (auto _ : state) {
        // The temporary stream is destroyed at the end of this statement, which flushes the write
        // before the next line reads the peak.
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak (VmHWM)
        start = statusKilobytes("VmHWM:");
        for (int i = 0; i < 500; ++i) {
            auto read
                = cache.getOrbiskImageFromDiskCache(i, seriesId, QStringLiteral("ws@example.org"), false);
            auto out = read->getWindowLevelImage();
            benchmark::DoNotOptimize(out->constBits());
            // Index 49 is the fiftieth image, and it is still held here, so its own memory counts.
            if (i == 49) peakAfter50 = statusKilobytes("VmHWM:");
        }
        peakAfter500 = statusKilobytes("VmHWM:");
    }
    state.counters["peak_start_KiB"] = double(start);
    state.counters["peak_after_50_KiB"] = double(peakAfter50);
    state.counters["peak_after_500_KiB"] = double(peakAfter500);
    // The peak only climbs between resets, so this is the extra memory that images 51 to 500
    // needed; a value near 0 means that reading more images costs no more.
    state.counters["growth_50_to_500_KiB"] = double(peakAfter500 - peakAfter50);
}

} // namespace

// Benchmarks run in the order registered, so this one measures the process before the others have
// enlarged its heap. One iteration already reads all 500 images.
BENCHMARK(BM_PeakMemory_500CachedImages)->Iterations(1)->Unit(benchmark::kMillisecond);
// Each Arg arrives as state.range(0), the side in pixels; 2048 has 16 times the pixels of 512.
BENCHMARK(BM_WindowLevel_Tavro)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowLevel_Dcmtk)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DragStep_Tavro)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheSave_512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheReadAndDraw_512)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
