// The workstation envelope: sealing a command for a workstation and opening
// what it sends back, with the openssl command line as the other side.
#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/OrbiskXMPGetDicomTargetsRequest.h"
#include "Classes/core/OrbiskXMPQuery.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Platform/Security/Digest.h"
#include "support/OpenSslTool.h"
#include "support/TempDataDir.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Seals commands for a workstation and opens its replies, with the test playing the workstation.
// Each fixture test starts with a device key pair in a temporary key store and a workstation key
// held in memory, whose public half the Connection carries. Outbound, the AES key and IV are
// wrapped with the workstation's RSA key and the cipher text is signed by the device; openssl
// undoes both. Inbound, sealedReply builds the mirror image, and
// getOrbiskXMPElementFromXMPPMessage checks it against the Connection's key and opens it inside
// the stanza. The last test needs no keys and reads plain stanzas.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

class EnvelopeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes Google Test skip the test body, so the tests can use the
        // device key and workstationKey without checking them again.
        ASSERT_TRUE(CryptoUtilities::generateRSAKeyPair("Tavro"));
        workstationKey = RsaKey::generate(1024);
        ASSERT_TRUE(workstationKey);
        workstation = std::make_shared<Connection>();
        workstation->setJabberID(QString("ws1@example.org"));
        // The Connection takes the key as base64 text of the PKCS #1 bytes, and getPublicKeyRef
        // turns that back into a key.
        workstation->setPublicKey(Cryptography::base64StringFromData(workstationKey->publicPkcs1()));
    }

    // What a workstation sends back: the reply element sealed for the device.
    std::shared_ptr<XmlElement> sealedReply(
        const QString &id, const QByteArray &innerXml, const RsaKey &signer)
    {
        // Fixed values will do here, because the receiver learns both from the wrapped key
        // attribute.
        const QByteArray key(16, '\x11'), iv(16, '\x22');
        auto cipher = CryptoUtilities::encryptDataWithAES(innerXml, iv, key);
        // The signature covers the raw cipher bytes, not the plain XML or the base64 text. The
        // signer is a parameter so that a test can sign with a key the Connection does not hold.
        auto signature = signer.signSha1Digest(Digest::sha1(*cipher));
        // The IV comes first, then the key: 16 + 16 = 32 bytes, which fit in one RSA block (at
        // most 117). Swapping them would keep the length but make the reply undecipherable.
        auto wrapped
            = CryptoUtilities::encryptDataWithRSA(CryptoUtilities::getRSAPublicKeyRef("Tavro"), iv + key);
        auto stanza = XmlElement::create("message");
        stanza->setAttribute("from", "ws1@example.org/agent");
        auto root = XmlElement::create("OrbiskXMP");
        root->setAttribute("Version", "1.0");
        root->setAttribute("id", id);
        root->setAttribute("signature", Cryptography::base64StringFromData(*signature));
        root->setAttribute("key", Cryptography::base64StringFromData(*wrapped));
        root->setStringValue(Cryptography::base64StringFromData(*cipher));
        stanza->addChild(root);
        return stanza;
    }

    // Members are built before SetUp runs, so the folder is in place when the device pair is
    // generated.
    TempDataDir data;
    std::shared_ptr<RsaKey> workstationKey;
    std::shared_ptr<Connection> workstation;
};

TEST_F(EnvelopeTest, WorkstationOpensTheCommandWithOpenssl)
{
    OrbiskXMPGetDicomTargetsRequest command;
    auto sealed = command.getEncryptedOrbiskXMPElementForPublicKeyRef(workstation->getPublicKeyRef());
    ASSERT_TRUE(sealed);
    const auto &attributes = sealed->attributes();
    // The count is an ASSERT because the checks below index the attributes by position, which also
    // pins their order.
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes[0].first, "Version");
    EXPECT_EQ(attributes[1], std::make_pair(QString("id"), command.messageId()));
    EXPECT_EQ(attributes[2].first, "signature");
    EXPECT_EQ(attributes[3].first, "key");
    // A 128-byte signature takes 43 groups of three bytes, the last one padded, and 43 * 4 = 172
    // characters.
    EXPECT_EQ(attributes[2].second.size(), 172);
    // The command travels only as cipher text in the element's string value; no child may show it
    // in the clear.
    EXPECT_EQ(sealed->childCount(), 0);

    QTemporaryDir dir;
    const QString wsKey = writeFile(dir, "ws.der", workstationKey->privatePkcs1());
    const QString wrapped = writeFile(dir, "key.bin", *Cryptography::decodeFromBase64(attributes[3].second));
    auto keyMaterial = OpenSslTool::run({ "pkeyutl", "-decrypt", "-keyform", "DER", "-inkey", wsKey, "-in",
        wrapped, "-pkeyopt", "rsa_padding_mode:pkcs1" });
    ASSERT_TRUE(keyMaterial);
    ASSERT_EQ(keyMaterial->size(), 32);
    const QByteArray cipher = *Cryptography::decodeFromBase64(sealed->stringValue());
    // The 32 unwrapped bytes split as IV (first 16) and key (last 16), the same order sealedReply
    // uses. openssl takes both as hex.
    auto plain = OpenSslTool::run({ "enc", "-d", "-aes-128-cbc", "-K", QString(keyMaterial->mid(16).toHex()),
                                      "-iv", QString(keyMaterial->left(16).toHex()) },
        cipher);
    ASSERT_TRUE(plain);
    // The comparison is on exact text, so an empty element must be written as an open and close
    // pair. The inner id comes from requestID(), while the outer attribute is compared with
    // messageId().
    const QString expected
        = QString("<getDICOMTargetsRequest id=\"%1\"></getDICOMTargetsRequest>").arg(command.requestID());
    EXPECT_EQ(QString::fromUtf8(*plain), expected);

    // The signature is the device key's over the cipher text.
    const QString devicePem = writeFile(dir, "dev.der", *CryptoUtilities::getPublicKey("Tavro"));
    auto pem = OpenSslTool::run({ "rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", devicePem, "-pubout" });
    ASSERT_TRUE(pem);
    const QString pemFile = writeFile(dir, "dev.pem", *pem);
    const QString sigFile = writeFile(dir, "sig", *Cryptography::decodeFromBase64(attributes[2].second));
    // The check runs over the decoded cipher bytes; signing the base64 text instead would fail
    // here.
    EXPECT_TRUE(OpenSslTool::run({ "dgst", "-sha1", "-verify", pemFile, "-signature", sigFile }, cipher));
}

TEST_F(EnvelopeTest, EverySealingIsFreshButKeepsTheId)
{
    OrbiskXMPQuery query;
    query.addQueryParameter(nullptr, "0x0020", "0x000d", std::nullopt, true, false);
    auto a = query.getEncryptedOrbiskXMPElementForPublicKeyRef(workstation->getPublicKeyRef());
    auto b = query.getEncryptedOrbiskXMPElementForPublicKeyRef(workstation->getPublicKeyRef());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->attribute("id"), b->attribute("id"));
    // RSA encryption padding is random, so this value would differ even if the AES key were
    // reused. The cipher text comparison below is what shows fresh key material. The signature has
    // no randomness of its own and differs only because the cipher text does.
    EXPECT_NE(a->attribute("key"), b->attribute("key"));
    EXPECT_NE(a->attribute("signature"), b->attribute("signature"));
    EXPECT_NE(a->stringValue(), b->stringValue());
}

TEST_F(EnvelopeTest, NoEnvelopeWithoutAUsableKey)
{
    OrbiskXMPGetDicomTargetsRequest command;
    // A null key yields no envelope, so a caller can pass on the result of getPublicKeyRef
    // unchecked and test only what comes back.
    EXPECT_FALSE(command.getEncryptedOrbiskXMPElementForPublicKeyRef(nullptr));
    auto noKey = std::make_shared<Connection>();
    noKey->setJabberID(QString("ws2@example.org"));
    EXPECT_FALSE(noKey->getPublicKeyRef());
    noKey->setPublicKey(QString("bm90IGEga2V5")); // base64, but not a key
    EXPECT_FALSE(command.getEncryptedOrbiskXMPElementForPublicKeyRef(noKey->getPublicKeyRef()));
}

TEST_F(EnvelopeTest, OpensASealedReplyInPlace)
{
    const QByteArray inner
        = "<queryResults><resultItem><resultElement g=\"0x0010\" e=\"0x0010\">DOE^JOHN</resultElement>"
          "</resultItem></queryResults>";
    auto stanza = sealedReply("ID-1", inner, *workstationKey);
    auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*stanza, workstation.get());
    ASSERT_TRUE(root);
    // Compares pointers, not content: the returned root is the node in the stanza, so later reads
    // of the stanza see the opened content.
    EXPECT_EQ(root.get(), OrbiskXMPUtilities::getOrbiskXMPRoot(*stanza).get()) << "opened inside the stanza";
    // Opening removes both attributes. A signature still present therefore marks a reply that was
    // not opened, which the failing cases below rely on.
    EXPECT_FALSE(root->attribute("signature"));
    EXPECT_FALSE(root->attribute("key"));
    EXPECT_EQ(root->attribute("id"), QString("ID-1"));
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->childAtIndex(0)->compactXML(), inner);
}

TEST_F(EnvelopeTest, RepliesThatDoNotOpenLoseTheirChildren)
{
    auto stranger = RsaKey::generate(1024);
    struct Case {
        const char *what;
        std::shared_ptr<XmlElement> stanza;
    };
    std::vector<Case> cases;
    // The inner XML is well formed, so only the signature check can turn this one down.
    cases.push_back({ "signed by another key", sealedReply("A", "<x></x>", *stranger) });
    // This reply and the next are signed and wrapped correctly, so they fail only once the
    // decrypted bytes are read as XML.
    cases.push_back({ "not XML inside", sealedReply("B", "<x><y></x>", *workstationKey) });
    cases.push_back({ "not UTF-8 inside", sealedReply("C", "<x>\xff\xfe</x>", *workstationKey) });
    auto badKey = sealedReply("D", "<x></x>", *workstationKey);
    // Four base64 characters hold at most three bytes, far short of the 128-byte block RSA
    // decryption needs. The cipher text and its signature stay intact.
    OrbiskXMPUtilities::getOrbiskXMPRoot(*badKey)->setAttribute("key", "AAAA");
    cases.push_back({ "unusable key", badKey });
    auto badText = sealedReply("E", "<x></x>", *workstationKey);
    // A plain child next to the cipher text would look like opened content to a caller, so a
    // failed opening must drop it as well.
    OrbiskXMPUtilities::getOrbiskXMPRoot(*badText)->addChild(XmlElement::create("injected"));
    // An exclamation mark is outside the base64 alphabet, so the whole text no longer decodes.
    OrbiskXMPUtilities::getOrbiskXMPRoot(*badText)->addText("!!");
    cases.push_back({ "cipher text not base64, with a child", badText });
    for (const auto &c : cases) {
        auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*c.stanza, workstation.get());
        // Failure still returns the root, not null. Callers recognise it by the missing children,
        // while the signature and the text stay in place.
        ASSERT_TRUE(root) << c.what;
        EXPECT_EQ(root->childCount(), 0) << c.what;
        EXPECT_TRUE(root->attribute("signature")) << c.what;
        EXPECT_FALSE(root->stringValue().isEmpty()) << c.what;
    }
}

TEST_F(EnvelopeTest, PlainRepliesComeBackAsTheyAre)
{
    // A missing signature and an empty one both count as a plain reply.
    for (const char *xml :
        { "<message><OrbiskXMP Version=\"1.0\" id=\"P\"><FAILURE>No targets</FAILURE></OrbiskXMP></message>",
            "<message><OrbiskXMP Version=\"1.0\" id=\"P\" signature=\"\"><FAILURE>No "
            "targets</FAILURE></OrbiskXMP></message>" }) {
        auto stanza = XmlElement::parse(QByteArray(xml));
        ASSERT_TRUE(stanza);
        // Taken before the call, because opening works in place; equal text afterwards shows that
        // no attribute or child was touched.
        const QString before = stanza->compactXMLString();
        auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*stanza, workstation.get());
        ASSERT_TRUE(root);
        EXPECT_EQ(stanza->compactXMLString(), before);
        EXPECT_EQ(OrbiskXMPUtilities::getErrorMessage(*stanza), QString("No targets"));
    }
}

TEST(ReplyUtilities, MatchingAndReading)
{
    // The body comes first, so the root has to be found by name and not by position.
    auto stanza = XmlElement::parse(
        QByteArray("<message><body>x</body><OrbiskXMP id=\"AB-cd\"></OrbiskXMP></message>"));
    EXPECT_EQ(OrbiskXMPUtilities::getOrbiskXMPMessageID(*stanza), QString("AB-cd"));
    EXPECT_TRUE(OrbiskXMPUtilities::xmppMessageMatchesOrbiskXMPMessageID(*stanza, QString("AB-cd")));
    EXPECT_FALSE(OrbiskXMPUtilities::xmppMessageMatchesOrbiskXMPMessageID(*stanza, QString("AB-CD")));
    // No expected id matches no message, not even one without an id of its own.
    EXPECT_FALSE(OrbiskXMPUtilities::xmppMessageMatchesOrbiskXMPMessageID(*stanza, std::nullopt));
    EXPECT_FALSE(OrbiskXMPUtilities::getErrorMessage(*stanza));

    auto bare = XmlElement::parse(QByteArray("<message><body>x</body></message>"));
    EXPECT_FALSE(OrbiskXMPUtilities::getOrbiskXMPMessageID(*bare));
    EXPECT_FALSE(OrbiskXMPUtilities::xmppMessageMatchesOrbiskXMPMessageID(*bare, QString("AB-cd")));
    EXPECT_FALSE(OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*bare, nullptr));

    // The first element has no group and is passed over; of the two full matches, the earlier one
    // wins.
    auto item = XmlElement::parse(
        QByteArray("<resultItem><resultElement e=\"0x0010\">no group</resultElement>"
                   "<resultElement g=\"0x0010\" e=\"0x0010\">DOE^JOHN^^</resultElement>"
                   "<resultElement g=\"0x0010\" e=\"0x0010\">second</resultElement></resultItem>"));
    // Each caret becomes one space and nothing is trimmed, so the two trailing carets leave two
    // trailing spaces.
    EXPECT_EQ(
        OrbiskXMPUtilities::getValueForResultElement(item.get(), "0x0010", "0x0010"), QString("DOE JOHN  "));
    // Group and element are compared as exact text: a capital X or a trailing space is enough to
    // miss.
    EXPECT_FALSE(OrbiskXMPUtilities::getValueForResultElement(item.get(), "0X0010", "0x0010"));
    EXPECT_FALSE(OrbiskXMPUtilities::getValueForResultElement(item.get(), "0x0010 ", "0x0010"));
    EXPECT_FALSE(OrbiskXMPUtilities::getValueForResultElement(nullptr, "0x0010", "0x0010"));
}

} // namespace
