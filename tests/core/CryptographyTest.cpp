// Pass-phrase encryption and base64, checked against the openssl command line.
#include "Classes/core/Cryptography.h"

#include "support/OpenSslTool.h"

#include <gtest/gtest.h>

namespace
{

struct Base64Case {
    const char *text;
    std::optional<QByteArray> bytes;
};

void PrintTo(const Base64Case &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class Base64Decoding : public ::testing::TestWithParam<Base64Case>
{
};

TEST_P(Base64Decoding, DecodesOrRefuses)
{
    const auto &c = GetParam();
    auto decoded = Cryptography::decodeFromBase64(QString::fromUtf8(c.text));
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value()) << c.text;
    if (c.bytes) {
        EXPECT_EQ(*decoded, *c.bytes) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Base64Decoding,
    ::testing::Values(Base64Case { "QQ==", QByteArray("A") }, Base64Case { "QQ", QByteArray("A") },
        Base64Case { "Q Q\n= =", QByteArray("A") }, Base64Case { "Q", std::nullopt },
        Base64Case { "QQ==QQ==", QByteArray("\x41\x04\x10", 3) }, Base64Case { "QQ#=", std::nullopt },
        Base64Case { "", QByteArray("") }, Base64Case { "Q\xc3\xa9Q=", std::nullopt },
        Base64Case { "YWJj", QByteArray("abc") }, Base64Case { "YW\tJj\r\n", QByteArray("abc") },
        Base64Case { "YWI", QByteArray("ab") }, Base64Case { "Y-Jj", std::nullopt }),
    [](const ::testing::TestParamInfo<Base64Case> &info) { return "case" + std::to_string(info.index); });

TEST(Base64Encoding, MatchesTheStandardForm)
{
    EXPECT_EQ(Cryptography::base64StringFromData(QByteArray()), QString(""));
    EXPECT_FALSE(Cryptography::base64StringFromData(QByteArray()).isNull());
    EXPECT_EQ(Cryptography::base64StringFromData("abc"), QString("YWJj"));
    EXPECT_EQ(Cryptography::base64StringFromData("ab"), QString("YWI="));
    EXPECT_EQ(Cryptography::base64StringFromData("a"), QString("YQ=="));
    // Every byte value, against Qt's independent encoder, and back.
    QByteArray all;
    for (int i = 0; i < 256 * 3 + 1; ++i)
        all.append(char(i * 7 + 3));
    const QString text = Cryptography::base64StringFromData(all);
    EXPECT_EQ(text, QString::fromLatin1(all.toBase64()));
    EXPECT_EQ(Cryptography::decodeFromBase64(text), all);
}

TEST(Base64Encoding, RefusesDataWhoseTextCannotFitAString)
{
    // Sizes are computed in 64 bits: the 32-bit form wrapped from about
    // 1.6 GB and wrote past its buffer. The smallest refused input, 768 MiB.
    const QByteArray big(805306342, 'x');
    EXPECT_TRUE(Cryptography::base64StringFromData(big).isNull());
}

TEST(PassphraseEncryption, OutputLengthsFollowThePadding)
{
    EXPECT_EQ(AES256::encryptWithPassphrase(QByteArray(), "1234")->size(), 16);
    EXPECT_EQ(AES256::encryptWithPassphrase(QByteArray(15, 'x'), "1234")->size(), 16);
    EXPECT_EQ(AES256::encryptWithPassphrase(QByteArray(16, 'x'), "1234")->size(), 32);
    auto text = Cryptography::encryptWithPassphrase("abcd", "1234");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 24);
    EXPECT_TRUE(text->endsWith("=="));
}

TEST(PassphraseEncryption, MatchesOpensslWithTheZeroPaddedPinKey)
{
    // Key: the PIN's digits then twelve zero bytes; zero IV.
    const QString key = QString::fromLatin1(QByteArray("4711").leftJustified(16, '\0').toHex());
    const QString zeroIv = QString(32, QLatin1Char('0'));
    for (const QByteArray &plain : { QByteArray("alice"), QByteArray("s3cret-password!"),
             QByteArray("xmpp.example.org"), QByteArray("bot@example.org"), QByteArray() }) {
        auto reference = OpenSslTool::run({ "enc", "-aes-128-cbc", "-K", key, "-iv", zeroIv }, plain);
        ASSERT_TRUE(reference) << "openssl enc failed";
        EXPECT_EQ(AES256::encryptWithPassphrase(plain, "4711"), *reference);
        EXPECT_EQ(AES256::decryptWithPassphrase(*reference, "4711"), plain);
        // The text form decrypts what openssl made, and a wrong PIN is refused.
        const QString b64 = Cryptography::base64StringFromData(*reference);
        EXPECT_EQ(Cryptography::decryptWithPassphrase(b64, "4711"), QString::fromUtf8(plain));
    }
    auto bot = OpenSslTool::run({ "enc", "-aes-128-cbc", "-K", key, "-iv", zeroIv }, "bot@example.org");
    ASSERT_TRUE(bot);
    int refused = 0;
    for (int pin = 0; pin < 100; ++pin)
        refused += !Cryptography::decryptWithPassphrase(
            Cryptography::base64StringFromData(*bot), QString::number(pin).rightJustified(4, '0'));
    // A wrong key passes the padding check now and then (about 1 in 256).
    EXPECT_GE(refused, 95);
}

TEST(PassphraseEncryption, EmptyPassphraseIsTheAllZeroKey)
{
    auto reference
        = OpenSslTool::run({ "enc", "-aes-128-cbc", "-K", QString(32, '0'), "-iv", QString(32, '0') }, "x");
    ASSERT_TRUE(reference);
    EXPECT_EQ(AES256::encryptWithPassphrase("x", QString()), *reference);
}

TEST(PassphraseEncryption, RefusesBadInput)
{
    EXPECT_FALSE(AES256::decryptWithPassphrase(QByteArray(), "1234"));
    EXPECT_FALSE(AES256::decryptWithPassphrase(QByteArray(17, 'x'), "1234"));
    EXPECT_FALSE(Cryptography::decryptWithPassphrase("not base64!", "1234"));
    // A pass phrase longer than the 16-byte key gives no result either way.
    const QString longPhrase(17, QLatin1Char('9'));
    EXPECT_FALSE(AES256::encryptWithPassphrase("x", longPhrase));
    auto cipher = AES256::encryptWithPassphrase("x", QString(16, QLatin1Char('9')));
    ASSERT_TRUE(cipher);
    EXPECT_FALSE(AES256::decryptWithPassphrase(*cipher, longPhrase));
    // Plain bytes that are not UTF-8 give no text.
    auto notUtf8 = AES256::encryptWithPassphrase(QByteArray("\xff\xfe", 2), "1234");
    EXPECT_FALSE(Cryptography::decryptWithPassphrase(Cryptography::base64StringFromData(*notUtf8), "1234"));
}

struct TrimCase {
    QByteArray plain; // UTF-8 bytes as stored
    QString text; // what decryption gives
};

void PrintTo(const TrimCase &c, std::ostream *os)
{
    *os << c.plain.toHex().constData();
}

class DecryptionToText : public ::testing::TestWithParam<TrimCase>
{
};

// The plain bytes are encrypted as bytes, so a NUL or a byte-order mark reaches
// the decoder exactly as a stored value would hold it.
TEST_P(DecryptionToText, ReadsTheWholeValueAndTrimsControlCharactersAtTheEndsOnly)
{
    const auto &c = GetParam();
    auto cipher = AES256::encryptWithPassphrase(c.plain, "0000");
    ASSERT_TRUE(cipher);
    EXPECT_EQ(
        Cryptography::decryptWithPassphrase(Cryptography::base64StringFromData(*cipher), "0000"), c.text);
}

const QString kAbc = QStringLiteral("abc");

INSTANTIATE_TEST_SUITE_P(StoredValues, DecryptionToText,
    ::testing::Values(
        TrimCase { QByteArray("\x01\t bob\x02smith \n\xe2\x80\x8b"), QString::fromUtf8(" bob\x02smith ") },
        TrimCase { QByteArray("abc\0", 4), kAbc },
        TrimCase { QByteArray("a\0b", 3), QString::fromUtf8(QByteArray("a\0b", 3).constData(), 3) },
        TrimCase { QByteArray("\0\0abc\0", 6), kAbc },
        TrimCase { QByteArray("\xef\xbb\xbf"
                              "abc"),
            kAbc }, // leading BOM (Cf)
        TrimCase { QByteArray("abc\xef\xbb\xbf"), kAbc }, // trailing U+FEFF
        TrimCase { QByteArray("\xf3\xa0\x80\x81"
                              "abc"),
            kAbc }, // U+E0001 LANGUAGE TAG
        TrimCase { QByteArray("abc\xf0\x9d\x85\xb3"), kAbc }, // U+1D173 MUSICAL SYMBOL BEGIN BEAM
        TrimCase {
            QByteArray("\xf0\x9d\x84\x9e"), QString::fromUtf8("\xf0\x9d\x84\x9e") }, // U+1D11E (So) stays
        TrimCase { QByteArray("\xe2\x80\x8b"), QString() }));

TEST(PassphraseEncryption, DecryptionRefusesBytesThatAreNotUtf8)
{
    for (const QByteArray &plain : { QByteArray("\xff\xfe"), QByteArray("a\0\xc3", 3),
             QByteArray("\xed\xa0\x80"), QByteArray("\xc0\x80") }) {
        auto cipher = AES256::encryptWithPassphrase(plain, "1234");
        ASSERT_TRUE(cipher);
        EXPECT_FALSE(Cryptography::decryptWithPassphrase(Cryptography::base64StringFromData(*cipher), "1234"))
            << plain.toHex().constData();
    }
}

} // namespace
