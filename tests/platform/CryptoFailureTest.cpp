// A refused key, signature, block or padding is a value, and leaves nothing
// on the thread's OpenSSL error queue: Qt's TLS sockets on the same thread
// read that queue after their own reads and would report what they find there
// as a failure of the XMPP or HTTPS stream.
#include "Platform/Security/Aes128Cbc.h"
#include "Platform/Security/RsaKey.h"

#include <functional>
#include <gtest/gtest.h>
#include <openssl/err.h>

namespace
{

struct FailureCase {
    const char *name;
    std::function<bool(const RsaKey &key)> fails; // true when the operation refused its input
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class CryptoFailure : public ::testing::TestWithParam<FailureCase>
{
protected:
    static void SetUpTestSuite() { key = RsaKey::generate(1024); }
    static void TearDownTestSuite() { key.reset(); }
    static std::shared_ptr<RsaKey> key;
};

std::shared_ptr<RsaKey> CryptoFailure::key;

TEST_P(CryptoFailure, LeavesTheErrorQueueEmpty)
{
    ASSERT_TRUE(key);
    ERR_clear_error();
    EXPECT_TRUE(GetParam().fails(*key));
    EXPECT_EQ(ERR_peek_error(), 0ul) << "an error was left for the next TLS read on this thread";
}

const QByteArray kDigest(20, 'd');
const char kAesKey[] = "0123456789abcdef";
const char kOtherAesKey[] = "fedcba9876543210";

INSTANTIATE_TEST_SUITE_P(Refusals, CryptoFailure,
    ::testing::Values(FailureCase { "signature of another digest",
                          [](const RsaKey &k) {
                              auto signature = k.signSha1Digest(QByteArray(20, 'x'));
                              return signature && !k.verifySha1Digest(kDigest, *signature);
                          } },
        FailureCase { "signature of the right size but garbage",
            [](const RsaKey &k) { return !k.verifySha1Digest(kDigest, QByteArray(k.blockSize(), '\x7f')); } },
        FailureCase { "block not encrypted for the key",
            [](const RsaKey &k) {
                const QByteArray block(k.blockSize(), '\x01');
                return !k.decryptBlock(block.constData(), block.size());
            } },
        FailureCase { "public key bytes that are no key",
            [](const RsaKey &) { return !RsaKey::fromPublicPkcs1(QByteArray("\x30\x82\x01\x0a\x02", 5)); } },
        FailureCase { "private key bytes that are no key",
            [](const RsaKey &) { return !RsaKey::fromPrivatePkcs1(QByteArray(64, '\x30')); } },
        FailureCase { "cipher text under another key (bad padding)",
            [](const RsaKey &) {
                auto cipher = Aes128Cbc::encrypt(QByteArray("a stored value"), kAesKey, kAesKey);
                return cipher && !Aes128Cbc::decrypt(*cipher, kOtherAesKey, kOtherAesKey);
            } }),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::to_string(info.index); });

} // namespace
