// Base64 decoding of text from the wire and the disk; what decodes must
// encode and decode again to the same bytes.
#include "Classes/core/Cryptography.h"
#include "FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > Fuzz::kMaxInput) return 0;
    const QByteArray input = Fuzz::bytes(data, size);
    auto decoded = Cryptography::decodeFromBase64(input);
    auto fromText = Cryptography::decodeFromBase64(QString::fromLatin1(input.constData(), input.size()));
    if (decoded.has_value() != fromText.has_value()) std::abort();
    if (!decoded) return 0;
    if (*decoded != *fromText) std::abort();
    auto again = Cryptography::decodeFromBase64(Cryptography::base64StringFromData(*decoded));
    if (!again || *again != *decoded) std::abort();
    return 0;
}
