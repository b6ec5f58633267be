// The protocol core's hot paths: base64 (against OpenSSL's decoder), the
// workstation envelope on an image-sized reply, and pass-phrase encryption.
#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/OrbiskXMPQuery.h"
#include "Classes/core/Patient.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Security/Digest.h"
#include "Platform/Security/KeyStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

namespace
{

// A linear congruential generator with a fixed seed: every call and every run gives the same
// bytes, so timings compare like with like. The unsigned product wraps at 2^32. From 12345 the
// first step leaves x = 87628868, and its top eight bits give the byte 5.
QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    quint32 x = 12345;
    for (char &c : b) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period.
        c = char(x >> 24);
    }
    return b;
}

void Base64DecodeOurs(benchmark::State &state)
{
    // 786432 bytes divide evenly by 3, so the text is exactly 1048576 characters with no padding.
    // It is made outside the loop and stays out of the timing.
    const QByteArray text = randomBytes(768 * 1024).toBase64(); // 1 MB of text
    for (auto _ : state) {
        auto bytes = Cryptography::decodeFromBase64(text);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(Base64DecodeOurs);

void Base64DecodeOpenSsl(benchmark::State &state)
{
    const QByteArray text = randomBytes(768 * 1024).toBase64();
    // Larger than the three quarters that decoding fills, and reused by every iteration, so no
    // allocation is timed here.
    QByteArray out(text.size(), Qt::Uninitialized);
    for (auto _ : state) {
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
            reinterpret_cast<const unsigned char *>(text.constData()), text.size());
        benchmark::DoNotOptimize(n);
    }
    // Counts the base64 text read, not the bytes decoded, as the benchmark above does, so that the
    // two rates can be compared.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(Base64DecodeOpenSsl);

// Builds one sealed image reply as a workstation would send it: encrypted for the key pair
// "Tavro", signed with workstationKey. The constructor changes process-wide state (data directory,
// environment, shared key store), and the library may call a benchmark function several times
// while settling its iteration count, building a new fixture each time.
struct EnvelopeFixture {
    QTemporaryDir dir;
    std::shared_ptr<RsaKey> workstationKey = RsaKey::generate(1024);
    std::shared_ptr<Connection> workstation = std::make_shared<Connection>();
    QByteArray sealedText;

    EnvelopeFixture()
    {
        AppPaths::setDataDirectory(dir.path());
        // Throwaway keys stay out of the desktop's keyring (no session bus here).
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The session bus can also be found through this directory, so clearing the address alone
        // would not be enough. Both must be set before the key store is reset and the key pair
        // made.
        qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
        KeyStore::resetShared();
        CryptoUtilities::generateRSAKeyPair("Tavro");
        workstation->setJabberID(QString("ws1@example.org"));
        workstation->setPublicKey(Cryptography::base64StringFromData(workstationKey->publicPkcs1()));
        // An image reply: about 600 KB of plain text, mostly base64 image data.
        const QByteArray inner = "<image><data>" + randomBytes(450 * 1024).toBase64() + "</data></image>";
        const QByteArray key(16, 'k'), iv(16, 'i');
        auto cipher = CryptoUtilities::encryptDataWithAES(inner, iv, key);
        // The signature covers the SHA-1 of the ciphertext, not of the plain text, so the cipher
        // has to exist first.
        auto signature = workstationKey->signSha1Digest(Digest::sha1(*cipher));
        // IV first, then key: 32 bytes wrapped as one block, in that order.
        auto wrapped
            = CryptoUtilities::encryptDataWithRSA(CryptoUtilities::getRSAPublicKeyRef("Tavro"), iv + key);
        sealedText = "<message from=\"ws1@example.org/a\"><OrbiskXMP Version=\"1.0\" id=\"X\" signature=\""
            + signature->toBase64() + "\" key=\"" + wrapped->toBase64() + "\">" + cipher->toBase64()
            + "</OrbiskXMP></message>";
    }
};

void EnvelopeOpenImageReply(benchmark::State &state)
{
    EnvelopeFixture f;
    for (auto _ : state) {
        // Parsing stays out of the timing, and each iteration opens a freshly parsed stanza.
        state.PauseTiming();
        auto stanza = XmlElement::parse(f.sealedText);
        state.ResumeTiming();
        auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*stanza, f.workstation.get());
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.sealedText.size());
}
BENCHMARK(EnvelopeOpenImageReply)->Unit(benchmark::kMillisecond);

void EnvelopeSealCommand(benchmark::State &state)
{
    EnvelopeFixture f;
    OrbiskXMPQuery query;
    query.addQueryParameter(
        nullptr, "0x0020", "0x000d", QString(randomBytes(450 * 1024).toBase64()), true, true);
    auto key = f.workstation->getPublicKeyRef();
    for (auto _ : state) {
        auto sealed = query.getEncryptedOrbiskXMPElementForPublicKeyRef(key);
        benchmark::DoNotOptimize(sealed);
    }
    // 450 KB becomes 600 KB of base64, the size counted here. The opening benchmark counts the
    // sealed text instead, about a third more, so the two rates have different bases.
    state.SetBytesProcessed(int64_t(state.iterations()) * 600 * 1024);
}
BENCHMARK(EnvelopeSealCommand)->Unit(benchmark::kMillisecond);

void PassphraseEncrypt512K(benchmark::State &state)
{
    const QByteArray plain = randomBytes(512 * 1024);
    for (auto _ : state) {
        auto cipher = AES256::encryptWithPassphrase(plain, "1234");
        benchmark::DoNotOptimize(cipher);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * plain.size());
}
BENCHMARK(PassphraseEncrypt512K);

void PassphraseDecrypt512K(benchmark::State &state)
{
    const QByteArray cipher = *AES256::encryptWithPassphrase(randomBytes(512 * 1024), "1234");
    for (auto _ : state) {
        auto plain = AES256::decryptWithPassphrase(cipher, "1234");
        benchmark::DoNotOptimize(plain);
    }
    // Counts ciphertext, whereas the encryption benchmark counts plain text.
    state.SetBytesProcessed(int64_t(state.iterations()) * cipher.size());
}
BENCHMARK(PassphraseDecrypt512K);

// A priors reply of n items, each its own study with one series: the worst
// case of the tree's grouping (8.7 MB at 32768 items).
XmlElement::Ptr priorsReply(int items)
{
    QString text = QStringLiteral("<OrbiskXMP Version=\"1.0\" id=\"x\"><queryResults>");
    // Item 7 gets study 1.2.840.99.7 and series 1.2.840.99.7.1, since arg() replaces both places
    // of %1. No two items share a study, while all share patient P1.
    for (int i = 0; i < items; ++i)
        text += QString("<resultItem><resultElement g=\"0x0010\" e=\"0x0020\">P1</resultElement>"
                        "<resultElement g=\"0x0020\" e=\"0x000d\">1.2.840.99.%1</resultElement>"
                        "<resultElement g=\"0x0020\" e=\"0x000e\">1.2.840.99.%1.1</resultElement>"
                        "<resultElement g=\"0x0008\" e=\"0x0020\">202001011200</resultElement>"
                        "<resultElement g=\"0x0008\" e=\"0x1030\">CT HEAD WITHOUT CONTRAST</resultElement>"
                        "</resultItem>")
                    .arg(i);
    return XmlElement::parse(text + QStringLiteral("</queryResults></OrbiskXMP>"));
}

void PriorsTree(benchmark::State &state)
{
    const auto root = priorsReply(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Patient::seriesTreeWithOrbiskXMPElement(root.get()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Four times the items: grouping in linear time takes about four times as long, in quadratic time
// about sixteen.
BENCHMARK(PriorsTree)->Arg(8192)->Arg(32768)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Takes the library's own options, such as a filter, out of argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
