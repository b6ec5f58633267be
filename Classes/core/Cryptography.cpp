#include "Classes/core/Cryptography.h"

#include "Platform/Security/Aes128Cbc.h"

#include <QTextCodec>
#include <QTextDecoder>
#include <array>
#include <limits>

namespace
{

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr quint8 kInvalid = 0xFF;
constexpr quint8 kSkip = 0xFE;

// Character to 6-bit value, and the same value pre-shifted into each of the
// four positions of a group so a whole group decodes with four lookups and
// one OR. Bit 24 up marks a character that is not in the alphabet. Built
// once (a function-local static is initialised thread-safely), read-only after.
struct DecodeTables {
    std::array<quint8, 256> value;
    std::array<quint32, 256> shifted[4];
};

const DecodeTables &decodeTables()
{
    static const DecodeTables tables = [] {
        DecodeTables t {};
        t.value.fill(kInvalid);
        for (char c : { ' ', '\t', '\n', '\v', '\f', '\r', '=' })
            t.value[quint8(c)] = kSkip;
        for (int i = 0; i < 64; ++i)
            t.value[quint8(kAlphabet[i])] = quint8(i);
        for (int c = 0; c < 256; ++c) {
            const quint8 v = t.value[c];
            for (int k = 0; k < 4; ++k)
                t.shifted[k][c] = v < 64 ? quint32(v) << (18 - 6 * k) : 0x01000000u;
        }
        return t;
    }();
    return tables;
}

std::optional<QByteArray> passphraseKey(const QString &passphrase)
{
    QByteArray key = passphrase.toUtf8();
    if (key.size() > 16) return std::nullopt;
    key.append(QByteArray(16 - key.size(), '\0'));
    return key;
}

const char kZeroIv[16] = {};

// The longest QString Qt 5 can allocate, rounded down to whole groups.
constexpr qint64 kMaxBase64Chars = (((std::numeric_limits<int>::max() - 64) / 2) / 4) * 4;

bool isControl(uint codePoint)
{
    const auto category = QChar::category(codePoint);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Strict UTF-8 over the whole buffer: a NUL is a character and a leading
// byte-order mark stays as U+FEFF (QString::fromUtf8 would stop at the NUL
// and drop the mark). Invalid sequences are replaced, which the caller's
// round trip then refuses.
QString utf8ToText(const QByteArray &bytes)
{
    QTextDecoder decoder(QTextCodec::codecForMib(106), QTextCodec::IgnoreHeader);
    return decoder.toUnicode(bytes.constData(), bytes.size());
}

// Code point before index `end` of `text`, and its length in UTF-16 units.
uint codePointBefore(const QString &text, int end, int *units)
{
    const QChar low = text.at(end - 1);
    if (end >= 2 && low.isLowSurrogate() && text.at(end - 2).isHighSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(text.at(end - 2), low);
    }
    *units = 1;
    return low.unicode();
}

uint codePointAt(const QString &text, int start, int *units)
{
    const QChar high = text.at(start);
    if (start + 1 < text.size() && high.isHighSurrogate() && text.at(start + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(high, text.at(start + 1));
    }
    *units = 1;
    return high.unicode();
}

} // namespace

namespace AES256
{

std::optional<QByteArray> encryptWithPassphrase(const QByteArray &plain, const QString &passphrase)
{
    auto key = passphraseKey(passphrase);
    if (!key) return std::nullopt;
    return Aes128Cbc::encrypt(plain, key->constData(), kZeroIv);
}

std::optional<QByteArray> decryptWithPassphrase(const QByteArray &cipher, const QString &passphrase)
{
    auto key = passphraseKey(passphrase);
    if (!key) return std::nullopt;
    return Aes128Cbc::decrypt(cipher, key->constData(), kZeroIv);
}

} // namespace AES256

namespace Cryptography
{

QString base64StringFromData(const QByteArray &data)
{
    const qint64 n = data.size();
    if (n == 0) return QString(QLatin1String(""));
    // From about 800 MB of input the text no longer fits a QString.
    const qint64 size = 4 * ((n + 2) / 3);
    if (size > kMaxBase64Chars) return QString();
    QByteArray out(int(size), Qt::Uninitialized);
    const auto *in = reinterpret_cast<const quint8 *>(data.constData());
    char *o = out.data();
    qint64 i = 0;
    for (; i + 2 < n; i += 3) {
        const quint32 v = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | in[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        *o++ = kAlphabet[in[i] >> 2];
        *o++ = kAlphabet[(in[i] & 3) << 4];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        *o++ = kAlphabet[in[i] >> 2];
        *o++ = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        *o++ = kAlphabet[(in[i + 1] & 15) << 2];
        *o++ = '=';
    }
    return QString::fromLatin1(out);
}

std::optional<QByteArray> decodeFromBase64(const QByteArray &text)
{
    const DecodeTables &t = decodeTables();
    const qint64 n = text.size();
    QByteArray out(int(3 * ((n + 3) / 4)), Qt::Uninitialized);
    auto *o = reinterpret_cast<quint8 *>(out.data());
    const auto *in = reinterpret_cast<const quint8 *>(text.constData());
    quint32 accumulator = 0;
    int pending = 0; // alphabet characters in the current group
    qint64 i = 0;
    while (i < n) {
        // Fast path: four alphabet characters at a group boundary.
        if (pending == 0 && i + 4 <= n) {
            const quint32 v = t.shifted[0][in[i]] | t.shifted[1][in[i + 1]] | t.shifted[2][in[i + 2]]
                | t.shifted[3][in[i + 3]];
            if (v < 0x01000000u) {
                o[0] = quint8(v >> 16);
                o[1] = quint8(v >> 8);
                o[2] = quint8(v);
                o += 3;
                i += 4;
                continue;
            }
        }
        const quint8 v = t.value[in[i++]];
        if (v >= kSkip) {
            if (v == kInvalid) // also every byte >= 0x80, so non-ASCII text fails
                return std::nullopt;
            continue;
        }
        accumulator = (accumulator << 6) | v;
        if (++pending == 4) {
            *o++ = quint8(accumulator >> 16);
            *o++ = quint8(accumulator >> 8);
            *o++ = quint8(accumulator);
            accumulator = 0;
            pending = 0;
        }
    }
    if (pending == 1) return std::nullopt;
    if (pending == 2) {
        *o++ = quint8(accumulator >> 4);
    } else if (pending == 3) {
        *o++ = quint8(accumulator >> 10);
        *o++ = quint8(accumulator >> 2);
    }
    out.truncate(int(o - reinterpret_cast<quint8 *>(out.data())));
    return out;
}

std::optional<QByteArray> decodeFromBase64(const QString &text)
{
    // No scan of its own: toLatin1 turns every non-ASCII character into a byte
    // (>= 0x80, or '?') that the decoder refuses, as it refuses any such text.
    return decodeFromBase64(text.toLatin1());
}

std::optional<QString> encryptWithPassphrase(const QString &text, const QString &passphrase)
{
    auto cipher = AES256::encryptWithPassphrase(text.toUtf8(), passphrase);
    if (!cipher) return std::nullopt;
    QString encoded = base64StringFromData(*cipher);
    if (encoded.isNull()) return std::nullopt;
    return encoded;
}

std::optional<QString> decryptWithPassphrase(const QString &base64Text, const QString &passphrase)
{
    auto cipher = decodeFromBase64(base64Text);
    if (!cipher) return std::nullopt;
    auto plain = AES256::decryptWithPassphrase(*cipher, passphrase);
    if (!plain) return std::nullopt;
    const QString text = utf8ToText(*plain);
    // The decoder replaces bad sequences; a round trip tells whether there were any.
    if (text.toUtf8() != *plain) return std::nullopt;
    int start = 0;
    int end = text.size();
    int units = 0;
    while (start < end && isControl(codePointAt(text, start, &units)))
        start += units;
    while (end > start && isControl(codePointBefore(text, end, &units)))
        end -= units;
    return text.mid(start, end - start);
}

} // namespace Cryptography
