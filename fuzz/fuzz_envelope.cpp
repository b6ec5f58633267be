// Opening a workstation's sealed reply, with one key pair for the device and
// one for the workstation per run. The first byte picks the form of the rest:
//   0: a whole message stanza, as it comes off the wire;
//   1: the reply inside, sealed correctly here: it must open to itself;
//   2: the reply inside, sealed, then one byte of the signature, the wrapped
//      key or the cipher text changed (byte 1 picks which, byte 2 where).
#include "Classes/core/Connection.h"
#include "Classes/core/CryptoUtilities.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/OrbiskXMPBase.h"
#include "FuzzSupport.h"
#include "Platform/Security/Digest.h"
#include "Platform/Security/RsaKey.h"

#include <cstdlib>

namespace
{

struct Keys {
    std::shared_ptr<RsaKey> workstation;
    std::shared_ptr<Connection> connection;
};

const Keys &keys()
{
    static const Keys k = [] {
        Fuzz::useTemporaryDataFolder();
        if (!CryptoUtilities::generateRSAKeyPair(OrbiskXMPBase::kDeviceKeyName)) std::abort();
        Keys made;
        made.workstation = RsaKey::generate(1024);
        if (!made.workstation) std::abort();
        made.connection = std::make_shared<Connection>();
        made.connection->setJabberID(QStringLiteral("ws1@tavro.test"));
        made.connection->setPublicKey(Cryptography::base64StringFromData(made.workstation->publicPkcs1()));
        return made;
    }();
    return k;
}

struct Sealed {
    QByteArray signature, key, cipher;
};

Sealed seal(const QByteArray &inner)
{
    const QByteArray aesKey(16, '\x11'), iv(16, '\x22');
    Sealed s;
    s.cipher = CryptoUtilities::encryptDataWithAES(inner, iv, aesKey).value_or(QByteArray());
    s.signature = keys().workstation->signSha1Digest(Digest::sha1(s.cipher)).value_or(QByteArray());
    s.key = CryptoUtilities::encryptDataWithRSA(
        CryptoUtilities::getRSAPublicKeyRef(OrbiskXMPBase::kDeviceKeyName), iv + aesKey)
                .value_or(QByteArray());
    return s;
}

XmlElement::Ptr stanzaOf(const Sealed &s)
{
    auto stanza = XmlElement::create(QStringLiteral("message"));
    stanza->setAttribute(QStringLiteral("from"), QStringLiteral("ws1@tavro.test/agent"));
    auto root = XmlElement::create(QStringLiteral("OrbiskXMP"));
    root->setAttribute(QStringLiteral("Version"), QStringLiteral("1.0"));
    root->setAttribute(QStringLiteral("id"), QStringLiteral("X"));
    root->setAttribute(QStringLiteral("signature"), Cryptography::base64StringFromData(s.signature));
    root->setAttribute(QStringLiteral("key"), Cryptography::base64StringFromData(s.key));
    root->setStringValue(Cryptography::base64StringFromData(s.cipher));
    stanza->addChild(root);
    return stanza;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > Fuzz::kMaxInput) return 0;
    const Keys &k = keys();
    const QByteArray rest = Fuzz::bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        if (auto stanza = XmlElement::parse(rest))
            (void)OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*stanza, k.connection.get());
        break;
    case 1: {
        auto stanza = stanzaOf(seal(rest));
        auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*stanza, k.connection.get());
        auto expected = XmlElement::parse(rest);
        if (!root) std::abort();
        // A reply that parses opens to itself; one that does not opens to nothing.
        if (expected) {
            if (root->childCount() != 1 || root->childAtIndex(0)->compactXML() != expected->compactXML())
                std::abort();
        } else if (root->childCount() != 0) {
            std::abort();
        }
        break;
    }
    default: {
        Sealed s = seal(Fuzz::bytes(data + 3, size - 3));
        QByteArray *field = data[1] % 3 == 0 ? &s.signature : data[1] % 3 == 1 ? &s.key : &s.cipher;
        if (field->isEmpty()) break;
        const int at = data[2] % field->size();
        (*field)[at] = char((*field)[at] ^ 0x5a);
        auto stanza = stanzaOf(s);
        auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*stanza, k.connection.get());
        // A changed signature or cipher text never opens.
        if (data[1] % 3 != 1 && root && root->childCount() != 0) std::abort();
        break;
    }
    }
    return 0;
}
