// Device and workstation keys in the key store, and the RSA primitives,
// checked against the openssl command line.
#include "Classes/core/CryptoUtilities.h"

#include "Platform/Security/KeyStore.h"
#include "support/OpenSslTool.h"
#include "support/TempDataDir.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace
{

// Exercises the key store, the RSA and AES primitives and random key generation, with openssl as
// an independent check on the exported key and its signature. Google Test builds a new fixture for
// each test, so data gives every test body its own folder and no keys carry over. The RSA tests
// first generate a pair under one tag, then look keys up by tag or by persistent reference.
// KeyStore::resetShared() stands in for a restart: what is found afterwards has to come from the
// files.
class CryptoUtilitiesTest : public ::testing::Test
{
protected:
    TempDataDir data;
};

unsigned modeOf(const QString &path)
{
    struct stat st {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    // The mask drops the file type bits. Since st starts zeroed, a failed stat yields 0, which
    // matches neither 0700 nor 0600.
    return st.st_mode & 0777;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    // The QFile closes as it goes out of scope, so the bytes are on disk before openssl opens the
    // path. The path is usable only while the caller's QTemporaryDir lives.
    return file.fileName();
}

TEST_F(CryptoUtilitiesTest, DeviceKeyPairIsMadeOnceAndSurvivesARestart)
{
    EXPECT_FALSE(CryptoUtilities::isRSAKeyPairAvailable("Tavro"));
    ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
    EXPECT_TRUE(CryptoUtilities::isRSAKeyPairAvailable("Tavro"));
    auto publicKey = CryptoUtilities::getB64EncodedPublicKey("Tavro");
    ASSERT_TRUE(publicKey);
    EXPECT_FALSE(publicKey->contains('\n'));
    // The block size is in bytes: 128 * 8 = 1024-bit keys. The signature and cipher text sizes
    // below depend on it.
    EXPECT_EQ(CryptoUtilities::getRSAPrivateKeyRef("Tavro")->blockSize(), 128);

    KeyStore::resetShared(); // a new process reads the same folder
    EXPECT_TRUE(CryptoUtilities::isRSAKeyPairAvailable("Tavro"));
    // Both sides are optionals, and two empty ones would compare equal; the ASSERT before the
    // reset rules that out.
    EXPECT_EQ(CryptoUtilities::getB64EncodedPublicKey("Tavro"), publicKey);
}

TEST_F(CryptoUtilitiesTest, OneHalfAloneIsNotAPair)
{
    ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
    // Each half is a separate item, tagged with the pair's name plus a suffix. Removing the
    // private one leaves the public one behind, and generation must still succeed over that
    // leftover.
    KeyStore::shared().remove(CryptoUtilities::kItemClass, CryptoUtilities::kKeyType, "Tavro.private");
    EXPECT_FALSE(CryptoUtilities::isRSAKeyPairAvailable("Tavro"));
    ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
    EXPECT_TRUE(CryptoUtilities::isRSAKeyPairAvailable("Tavro"));
}

TEST_F(CryptoUtilitiesTest, ExportedKeyIsPkcs1AndSignaturesVerifyWithOpenssl)
{
    ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
    QTemporaryDir dir;
    const QString keyFile = writeFile(dir, "pub.der", *CryptoUtilities::getPublicKey("Tavro"));
    // openssl reads the bits as a bare PKCS #1 RSAPublicKey.
    auto pem = OpenSslTool::run({ "rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", keyFile, "-pubout" });
    ASSERT_TRUE(pem);
    const QString pemFile = writeFile(dir, "pub.pem", *pem);

    const QByteArray data("cipher text to sign");
    auto signature = CryptoUtilities::getSignatureForData(data, "Tavro");
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 128);
    const QString sigFile = writeFile(dir, "sig", *signature);
    // The message itself is passed, not a digest: openssl hashes it with SHA-1, so this also pins
    // the hash that getSignatureForData uses.
    EXPECT_TRUE(OpenSslTool::run({ "dgst", "-sha1", "-verify", pemFile, "-signature", sigFile }, data));

    auto key = CryptoUtilities::getRSAPublicKeyRef("Tavro");
    EXPECT_TRUE(CryptoUtilities::verifySignature(data, key, *signature));
    EXPECT_FALSE(CryptoUtilities::verifySignature("other data", key, *signature));
    EXPECT_FALSE(CryptoUtilities::verifySignature(data, key, signature->left(127)));
    // This makes 129 bytes, and the line before 127; only a signature of exactly one 128-byte
    // block is accepted.
    EXPECT_FALSE(CryptoUtilities::verifySignature(data, key, *signature + '\0'));
    EXPECT_FALSE(CryptoUtilities::verifySignature(data, nullptr, *signature));
}

TEST_F(CryptoUtilitiesTest, RsaBlocksFollowTheChunkRule)
{
    ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
    auto key = CryptoUtilities::getRSAPublicKeyRef("Tavro");
    struct Case {
        int plainBytes;
        int cipherBytes;
    };
    // PKCS #1 v1.5 padding takes at least 11 bytes, leaving 128 - 11 = 117 plain bytes per block.
    // So 118 bytes need two blocks (256), and 300 split as 117 + 117 + 66 need three (384). Empty
    // input makes no block at all.
    for (Case c :
        { Case { 0, 0 }, Case { 32, 128 }, Case { 117, 128 }, Case { 118, 256 }, Case { 300, 384 } }) {
        QByteArray plain(c.plainBytes, 'k');
        auto cipher = CryptoUtilities::encryptDataWithRSA(key, plain);
        ASSERT_TRUE(cipher) << c.plainBytes;
        EXPECT_EQ(cipher->size(), c.cipherBytes) << c.plainBytes;
        // An empty optional never equals a QByteArray, so the 0-byte case must decrypt to a
        // present, empty value.
        EXPECT_EQ(CryptoUtilities::decryptDataWithRSA("Tavro", *cipher), plain) << c.plainBytes;
    }
    auto cipher = CryptoUtilities::encryptDataWithRSA(key, QByteArray(32, 'k'));
    // 100 bytes are not a whole 128-byte block, so decryption gives no result.
    EXPECT_FALSE(CryptoUtilities::decryptDataWithRSA("Tavro", cipher->left(100)));
    EXPECT_FALSE(CryptoUtilities::decryptDataWithRSA("Other", *cipher));
}

TEST_F(CryptoUtilitiesTest, PeerKeyReplacementInvalidatesTheOldReference)
{
    ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
    const QByteArray bits = *CryptoUtilities::getPublicKey("Tavro");
    auto first = CryptoUtilities::addPeerPublicKey("ws@example.org", bits);
    ASSERT_TRUE(first);
    EXPECT_TRUE(CryptoUtilities::getKeyRefWithPersistentKeyRef(*first));
    // The name and bits are unchanged, yet a new reference is expected: it identifies the stored
    // item, not the key's content. Code that keeps a reference must take the new one after each
    // replacement.
    auto second = CryptoUtilities::addPeerPublicKey("ws@example.org", bits);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(CryptoUtilities::getKeyRefWithPersistentKeyRef(*first));
    EXPECT_TRUE(CryptoUtilities::getKeyRefWithPersistentKeyRef(*second));

    KeyStore::resetShared();
    EXPECT_TRUE(CryptoUtilities::getKeyRefWithPersistentKeyRef(*second)) << "references survive a restart";
    CryptoUtilities::removePeerPublicKey("ws@example.org");
    EXPECT_FALSE(CryptoUtilities::getKeyRefWithPersistentKeyRef(*second));
}

TEST_F(CryptoUtilitiesTest, AnotherThreadAlwaysFindsAPeerKeyWhileItIsReplaced)
{
    ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
    const QByteArray bits = *CryptoUtilities::getPublicKey("Tavro");
    ASSERT_TRUE(CryptoUtilities::addPeerPublicKey("ws@example.org", bits));
    std::atomic<bool> done { false };
    std::atomic<int> replaced { 0 };
    // The lambda captures locals by reference, so the thread must be joined before they go away.
    // An ASSERT between here and the join could return early and destroy a joinable thread, which
    // terminates the program.
    std::thread replacer([&] {
        for (int i = 0; i < 200; ++i)
            replaced += CryptoUtilities::addPeerPublicKey("ws@example.org", bits).has_value();
        done = true;
    });
    int misses = 0;
    // Polls for as long as the replacer runs. Replacing by removing first and adding afterwards
    // would open a gap in which find comes back empty and counts as a miss.
    while (!done.load())
        misses += !KeyStore::shared().find(
            CryptoUtilities::kItemClass, CryptoUtilities::kKeyType, "peer.ws@example.org.public");
    replacer.join();
    EXPECT_EQ(replaced.load(), 200);
    EXPECT_EQ(misses, 0);
}

TEST_F(CryptoUtilitiesTest, KeyStoreFilesArePrivateAndNotNamedByTag)
{
    ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
    // The peer name carries slashes and parent-folder steps, to show that a tag does not shape the
    // file's path.
    ASSERT_TRUE(CryptoUtilities::addPeerPublicKey(
        "../../evil/ws@example.org", *CryptoUtilities::getPublicKey("Tavro")));
    QDir dir(data.path() + "/keystore");
    EXPECT_EQ(modeOf(dir.path()), 0700u);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // Three files: the private half, the public half and the peer key.
    EXPECT_EQ(entries.size(), 3);
    for (const QFileInfo &info : entries) {
        EXPECT_TRUE(info.isFile()) << info.fileName().toStdString();
        EXPECT_EQ(modeOf(info.filePath()), 0600u);
        EXPECT_FALSE(info.fileName().contains("ws")) << info.fileName().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(data.path() + "/evil"));
}

TEST_F(CryptoUtilitiesTest, CorruptKeyStoreFilesAreSkipped)
{
    ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
    QFile junk(data.path() + "/keystore/00112233445566778899aabbccddeeff.item");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("\xbf\xff garbage");
    junk.close();
    // Dropping the shared store makes the next lookup read the folder with the junk file in it;
    // one unreadable item must not hide the good ones.
    KeyStore::resetShared();
    EXPECT_TRUE(CryptoUtilities::isRSAKeyPairAvailable("Tavro"));
}

TEST_F(CryptoUtilitiesTest, AesNeedsSixteenBytesOfKeyAndIv)
{
    const QByteArray key(16, 'k'), iv(16, 'i');
    auto cipher = CryptoUtilities::encryptDataWithAES("hello", iv, key);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(CryptoUtilities::decryptDataWithAES(*cipher, iv, key), QByteArray("hello"));
    EXPECT_FALSE(CryptoUtilities::encryptDataWithAES("hello", iv.left(15), key));
    EXPECT_FALSE(CryptoUtilities::decryptDataWithAES(*cipher, iv, key.left(8)));
    // A wrong key shows only through bad padding, which about 1 key in 256 passes by chance. The
    // inputs are fixed, so the outcome is repeatable, but other constants could make this fail.
    EXPECT_FALSE(CryptoUtilities::decryptDataWithAES(*cipher, iv, QByteArray(16, 'x')));
}

TEST(FreshValues, AreSixteenRandomBytesEachTime)
{
    std::set<QByteArray> seen;
    for (int i = 0; i < 200; ++i) {
        // Alternates the flag, so both of its values must give the same 16-byte form.
        auto value = CryptoUtilities::generateRandomAESKey(i % 2 == 0);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->size(), 16);
        // The high four bits of byte 6 hold the UUID version, so those bits are the same in every
        // key and not random.
        EXPECT_EQ(quint8(value->at(6)) >> 4, 4) << "a version 4 UUID";
        seen.insert(*value);
    }
    // The set drops duplicates, so a size of 200 means that no value came twice.
    EXPECT_EQ(seen.size(), 200u);
}

} // namespace
