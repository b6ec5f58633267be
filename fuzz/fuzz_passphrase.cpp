// Pass-phrase decryption of stored bytes and stored text. The first byte
// gives the PIN's length (up to 16 bytes, more is refused), then the PIN,
// then the cipher text. What decrypts must encrypt and decrypt again.
#include "Classes/core/Cryptography.h"
#include "FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > Fuzz::kMaxInput) return 0;
    const size_t pinLength = qMin<size_t>(data[0] % 18, size - 1);
    const QString pin = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), int(pinLength));
    const QByteArray cipher = Fuzz::bytes(data + 1 + pinLength, size - 1 - pinLength);

    if (auto plain = AES256::decryptWithPassphrase(cipher, pin)) {
        auto sealed = AES256::encryptWithPassphrase(*plain, pin);
        if (!sealed || AES256::decryptWithPassphrase(*sealed, pin) != plain) std::abort();
    }
    if (auto text
        = Cryptography::decryptWithPassphrase(QString::fromLatin1(cipher.constData(), cipher.size()), pin)) {
        auto sealed = Cryptography::encryptWithPassphrase(*text, pin);
        if (!sealed || !Cryptography::decryptWithPassphrase(*sealed, pin)) std::abort();
    }
    return 0;
}
