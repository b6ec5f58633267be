// The client thread's cost per image, from a completed bytestream read to the
// queued callback (parse, open, record, cache write), for a 512² and a 2048²
// 16-bit image; and each step of that road alone, with libxml2 parsing the
// same text as the peer of our parse.
#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/OrbiskXMPFileMove.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Classes/core/Series.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/HeapTuning.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/Security/Digest.h"
#include "Platform/Security/KeyStore.h"
#include "Platform/Security/RsaKey.h"
#include "transfer/PngFixture.h"

#include <QCborValue>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <libxml/parser.h>
#include <map>

namespace
{

// Counts announced images so that ImageStanzaToCallback can check that its stanzas really ended in
// a callback. The total keeps growing for the life of a Road, so readers compare two snapshots.
class Counter : public OrbiskDownloadManagerDelegate
{
public:
    int images = 0;
    void orbiskImageDownloaded(const std::shared_ptr<OrbiskImage> &, qint32, qint32, qint32) override
    {
        ++images;
    }
};

// A CT-like slice: smooth anatomy with a little noise, so PNG compresses it
// as it compresses real images.
QByteArray ctSlicePng(int size)
{
    // The cast comes before the multiplication, so the product is computed in size_t. A 2048²
    // slice is 4,194,304 samples, or 8 MB.
    std::vector<quint16> samples(size_t(size) * size);
    // A fixed seed gives the same pixels, and so the same PNG input, on each run.
    quint32 x = 7;
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            // Offsets from the centre as a fraction of the width: at size 512, column 0 gives -0.5
            // and column 511 about 0.498. The 0.42 radius therefore covers the same share of the
            // picture at both sizes.
            const double dx = (c - size / 2.0) / size, dy = (r - size / 2.0) / size;
            const double body
                = std::sqrt(dx * dx + dy * dy) < 0.42 ? 1000.0 + 200.0 * std::sin(c * 0.05) : 0.0;
            // The unsigned product wraps modulo 2^32 by design, and the top four bits become noise
            // of 0 to 15. From the seed 7 the first value is 1025555898, whose top bits are 3;
            // that corner lies outside the circle, so its sample is 3. The largest possible
            // sample, 1215, fits in 16 bits.
            x = x * 1664525u + 1013904223u;
            samples[size_t(r) * size + c] = quint16(body + (x >> 28));
        }
    return PngFixture::grey16(size, size, samples);
}

// One data folder and one pair of keys for every image size.
struct Keys {
    QTemporaryDir dir;
    std::shared_ptr<RsaKey> workstationKey;
    Keys()
    {
        // The data folder and the environment are changed first, so that the resets and the key
        // generation below already run with them.
        AppPaths::setDataDirectory(dir.path());
        // Throwaway keys stay out of the desktop's keyring (no session bus here).
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
        KeyStore::resetShared();
        SettingsStore::resetStandard();
        PinProvider::setReader([] { return std::optional<QString>(QStringLiteral("1234")); });
        // This pair plays the device. Road fetches its public half under the same name to wrap the
        // AES key, so it must exist before a Road is built.
        CryptoUtilities::generateRSAKeyPair("Tavro");
        workstationKey = RsaKey::generate(1024);
    }
};

Keys &keys()
{
    // Built on the first call and shared from then on, so both image sizes use the same folder and
    // keys.
    static Keys k;
    return k;
}

struct Road {
    // Members are initialised in declaration order, so this call to keys() sets up the folder, PIN
    // and key pair before anything else in Road is made.
    std::shared_ptr<RsaKey> workstationKey = keys().workstationKey;
    std::shared_ptr<Connection> workstation = std::make_shared<Connection>();
    std::shared_ptr<Series> series = std::make_shared<Series>();
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
    QString moveId;
    // Successive stages of one image: inner wraps png, cipher is inner encrypted, and stanzaText
    // carries cipher. A step benchmark starts from the stage it needs, without paying for the
    // earlier ones.
    QByteArray png, inner, cipher, stanzaText;

    explicit Road(int size)
    {
        workstation->setJabberID(QStringLiteral("ws1@tavro.test"));
        workstation->setPublicKey(Cryptography::base64StringFromData(workstationKey->publicPkcs1()));
        series->setUid(QStringLiteral("1.2.3.%1").arg(size));
        series->setImageCount(1 << 30);

        OrbiskDownloadManager::Road road;
        road.getClientJabberId = [] { return QStringLiteral("dev@tavro.test/iphone"); };
        OrbiskDownloadManager &manager = OrbiskDownloadManager::sharedInstance();
        manager.setRoad(road);
        // A move that stays pending for every iteration.
        manager.beginImageDownload(0, 1 << 20, series, workstation, false, counter);
        // The move's id is read back from the manager because the reply has to carry it, both on
        // the inner element and on the envelope.
        for (const auto &move : manager.pendingFileMoves())
            if (move->seriesId() == *series->uid()) moveId = move->messageId();

        png = ctSlicePng(size);
        inner = "<SOCKS5FileMoveResponse id=\"" + moveId.toUtf8() + "\"><SeriesID>" + series->uid()->toUtf8()
            + "</SeriesID><Index>0</Index><WindowWidth>400</WindowWidth><WindowCenter>40</WindowCenter>"
              "<RescaleSlope>1</RescaleSlope><RescaleIntercept>-1024</RescaleIntercept>"
              "<WindowLeveled>N</WindowLeveled><ImageData>"
            + png.toBase64() + "</ImageData></SOCKS5FileMoveResponse>";
        // Sixteen bytes make an AES-128 key and one block of IV. StepAesDecrypt builds the same
        // two values again, so change them together.
        const QByteArray key(16, 'k'), iv(16, 'i');
        cipher = *CryptoUtilities::encryptDataWithAES(inner, iv, key);
        // The signature covers the SHA-1 of the ciphertext, not of the plain XML, so encryption
        // has to come first.
        auto signature = workstationKey->signSha1Digest(Digest::sha1(cipher));
        // The IV goes in front of the key: 32 bytes are wrapped, the first 16 being the IV.
        auto wrapped
            = CryptoUtilities::encryptDataWithRSA(CryptoUtilities::getRSAPublicKeyRef("Tavro"), iv + key);
        // The image is in base64 twice by now, once inside inner and once as cipher, so the stanza
        // is about 16/9 of the PNG: 900 KB of image becomes roughly 1.6 MB of text.
        stanzaText = "<message from=\"ws1@tavro.test/agent\" to=\"dev@tavro.test/iphone\"><OrbiskXMP "
                     "Version=\"1.0\" id=\""
            + moveId.toUtf8() + "\" signature=\"" + signature->toBase64() + "\" key=\"" + wrapped->toBase64()
            + "\">" + cipher.toBase64() + "</OrbiskXMP></message>";
    }
    ~Road()
    {
        // This body runs before the members are destroyed, so counter is still alive while the
        // manager is told to drop it by its raw address.
        OrbiskDownloadManager::sharedInstance().stopAllDownloads();
        OrbiskDownloadManager::sharedInstance().removeDelegate(counter.get());
    }
};

// Keeps one Road per size, because the library may call a benchmark function several times while
// it settles on an iteration count. Callers fetch it ahead of their timed loop, which keeps the
// PNG, signing and encryption setup out of the figures.
Road &road(int size)
{
    static std::map<int, std::unique_ptr<Road>> roads;
    // A size not seen before gets an empty pointer here, which the next line fills.
    auto &r = roads[size];
    if (!r) r = std::make_unique<Road>(size);
    return *r;
}

// Callers pass the size of what their own step handles, which may be the stanza, the cipher or the
// PNG. Rates of different rows thus have different bases; compare their times instead. The counter
// is in units of 10^6 bytes, so 1,500,000 bytes show as 1.5, whichever buffer was meant.
void setBytes(benchmark::State &state, qint64 bytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["stanza_MB"] = double(bytes) / 1e6;
}

// The whole client-thread step of one image.
void ImageStanzaToCallback(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    OrbiskDownloadManager &manager = OrbiskDownloadManager::sharedInstance();
    // The Road outlives this call, so the count may already be above zero from an earlier one.
    const int before = r.counter->images;
    for (auto _ : state) {
        auto stanza = XmlElement::parse(r.stanzaText);
        manager.xmppClientDidReceiveMessage(nullptr, stanza);
    }
    // Checked straight after the loop, without running an event loop here: a callback still
    // outstanding at this point counts as missing.
    if (r.counter->images - before != int(state.iterations()))
        state.SkipWithError("an image was not announced");
    setBytes(state, r.stanzaText.size());
}
BENCHMARK(ImageStanzaToCallback)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

// The returned tree is released within the iteration, so the time covers building and freeing it,
// as the libxml2 row does with xmlFreeDoc.
void StepParseStanza(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(XmlElement::parse(r.stanzaText));
    setBytes(state, r.stanzaText.size());
}
BENCHMARK(StepParseStanza)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void StepLibxml2Alone(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    for (auto _ : state) {
        // XML_PARSE_HUGE lifts libxml2's default limit on the length of a single text node, since
        // the cipher is one long run of text. The other options forbid network access and silence
        // messages.
        xmlDocPtr doc = xmlReadMemory(r.stanzaText.constData(), r.stanzaText.size(), nullptr, "UTF-8",
            XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    setBytes(state, r.stanzaText.size());
}
BENCHMARK(StepLibxml2Alone)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void StepOpenEnvelope(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    auto parsed = XmlElement::parse(r.stanzaText);
    for (auto _ : state) {
        // Opening works on the element in place, so a second pass needs an unopened one. The price
        // of the copy is part of this row.
        auto copy = parsed->copy();
        benchmark::DoNotOptimize(
            OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*copy, r.workstation.get()));
    }
    setBytes(state, r.stanzaText.size());
}
BENCHMARK(StepOpenEnvelope)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

// The root is found before the loop, but stringValue() is called inside it, so fetching the text
// is timed along with decoding it.
void StepBase64OfTheCipherAsText(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    auto parsed = XmlElement::parse(r.stanzaText);
    auto root = OrbiskXMPUtilities::getOrbiskXMPRoot(*parsed);
    for (auto _ : state)
        benchmark::DoNotOptimize(Cryptography::decodeFromBase64(root->stringValue()));
    // Base64 turns 3 bytes into 4. This leaves out the padding: 16 bytes count as 21 although
    // their text has 24 characters, which is negligible at image size.
    setBytes(state, r.cipher.size() * 4 / 3);
}
BENCHMARK(StepBase64OfTheCipherAsText)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void StepBase64OfTheCipherAsBytes(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    // Encoded ahead of the loop, so this row times the decoding of ready bytes; the gap to the row
    // above is what starting from the element's text costs.
    const QByteArray text = r.cipher.toBase64();
    for (auto _ : state)
        benchmark::DoNotOptimize(Cryptography::decodeFromBase64(text));
    setBytes(state, text.size());
}
BENCHMARK(StepBase64OfTheCipherAsBytes)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void StepSha1OfTheCipher(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Digest::sha1(r.cipher));
    setBytes(state, r.cipher.size());
}
BENCHMARK(StepSha1OfTheCipher)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void StepAesDecrypt(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    const QByteArray key(16, 'k'), iv(16, 'i');
    for (auto _ : state)
        benchmark::DoNotOptimize(CryptoUtilities::decryptDataWithAES(r.cipher, iv, key));
    setBytes(state, r.cipher.size());
}
BENCHMARK(StepAesDecrypt)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void StepParseInner(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(XmlElement::parse(r.inner));
    setBytes(state, r.inner.size());
}
BENCHMARK(StepParseInner)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void StepImageRecord(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    auto parsed = XmlElement::parse(r.stanzaText);
    // Called for its effect on parsed, from which the loop then builds the record; the result
    // itself is not needed.
    OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*parsed, r.workstation.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(OrbiskImage::orbiskImageWithXMPPMessage(*parsed));
    setBytes(state, r.png.size());
}
BENCHMARK(StepImageRecord)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

// Covers encoding the record and serialising it to CBOR in memory, with no file involved.
void StepArchive(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    OrbiskImage image;
    image.setOriginalImageData(r.png);
    image.setSeriesId(QStringLiteral("1.2.3"));
    for (auto _ : state)
        benchmark::DoNotOptimize(QCborValue(KeyedArchiver::encodeRecord(image)).toCbor());
    setBytes(state, r.png.size());
}
BENCHMARK(StepArchive)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void StepPinEncrypt(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(AES256::encryptWithPassphrase(r.png, QStringLiteral("1234")));
    setBytes(state, r.png.size());
}
BENCHMARK(StepPinEncrypt)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void StepCacheWrite(benchmark::State &state)
{
    // Fetching the Road also runs Keys, which points the data directory at the temporary folder;
    // that must happen before the image manager is asked to write.
    Road &r = road(int(state.range(0)));
    OrbiskImage image;
    image.setOriginalImageData(r.png);
    image.setSeriesId(*r.series->uid());
    for (auto _ : state)
        OrbiskImageManager::sharedInstance().saveOrbiskImageToDiskCache(
            image, QStringLiteral("ws1@tavro.test"), false);
    setBytes(state, r.png.size());
}
BENCHMARK(StepCacheWrite)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

// Not on the client thread (the viewer decodes what it draws); for scale.
void PngDecode(benchmark::State &state)
{
    Road &r = road(int(state.range(0)));
    for (auto _ : state) {
        // A new image per iteration, so no decoded pixels are carried over from the one before.
        OrbiskImage image;
        image.loadRawImageData(r.png);
        benchmark::DoNotOptimize(image.imageWidth());
    }
    setBytes(state, r.png.size());
}
BENCHMARK(PngDecode)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The BENCHMARK lines merely register functions at start-up. Keys and Roads are built once a
    // benchmark runs, hence after the application object and the heap setting are in place.
    QCoreApplication app(argc, argv);
    // As the program does (main.cpp).
    HeapTuning::keepLargeBuffersInTheHeap();
    // Takes the library's own flags out of argc and argv before the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
