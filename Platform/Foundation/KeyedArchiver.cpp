/*
 * Stores named values in a CBOR map and reads them back by key. The encode methods insert into the
 * map; the decode methods give nullopt for a key that is missing or holds an unsuitable type,
 * which leaves the choice of a default to the caller. decodeCbor() parses raw bytes with a
 * recursive reader that does not rely on the lengths they claim: nesting is capped, and claimed
 * sizes are compared with the input that is left. A failure at any depth rejects the whole input.
 */
#include "Platform/Foundation/KeyedArchiver.h"

#include <QCborStreamReader>
#include <cmath>
#include <limits>

// An absent value leaves the key out, so it decodes as nullopt, while an empty string is stored
// and comes back as an empty string.
void KeyedArchiver::encodeString(const QString &key, const std::optional<QString> &value)
{
    if (value) m_map.insert(key, *value);
}

void KeyedArchiver::encodeData(const QString &key, const QByteArray &value)
{
    m_map.insert(key, value);
}
void KeyedArchiver::encodeInt32(const QString &key, qint32 value)
{
    // Both integer widths are stored alike, so a value written here can also be read with
    // decodeInt64().
    m_map.insert(key, qint64(value));
}
void KeyedArchiver::encodeInt64(const QString &key, qint64 value)
{
    m_map.insert(key, value);
}
void KeyedArchiver::encodeDouble(const QString &key, double value)
{
    m_map.insert(key, value);
}
void KeyedArchiver::encodeBool(const QString &key, bool value)
{
    m_map.insert(key, value);
}

// An absent or invalid date adds no key; one already in the map under that name stays.
void KeyedArchiver::encodeDate(const QString &key, const std::optional<QDateTime> &value)
{
    // Written as UTC with milliseconds: exact, and free of time zones.
    if (value && value->isValid()) m_map.insert(key, QCborValue(value->toUTC()));
}

bool KeyedUnarchiver::containsValueForKey(const QString &key) const
{
    return m_map.contains(key);
}

std::optional<QString> KeyedUnarchiver::decodeString(const QString &key) const
{
    // A missing key yields an undefined value, which fails the type test just as a wrong type
    // does. The other decoders rely on this too.
    QCborValue v = m_map.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> KeyedUnarchiver::decodeData(const QString &key) const
{
    QCborValue v = m_map.value(key);
    if (!v.isByteArray()) return std::nullopt;
    return v.toByteArray();
}

std::optional<qint64> KeyedUnarchiver::decodeInt64(const QString &key) const
{
    QCborValue v = m_map.value(key);
    if (!v.isInteger()) return std::nullopt;
    return v.toInteger();
}

std::optional<qint32> KeyedUnarchiver::decodeInt32(const QString &key) const
{
    auto v = decodeInt64(key);
    if (!v) return std::nullopt;
    // Values outside 32 bits are clamped, not wrapped: 3,000,000,000 becomes 2,147,483,647.
    return qint32(qBound<qint64>(std::numeric_limits<qint32>::min(), *v, std::numeric_limits<qint32>::max()));
}

std::optional<double> KeyedUnarchiver::decodeDouble(const QString &key) const
{
    QCborValue v = m_map.value(key);
    if (v.isDouble()) return v.toDouble();
    // Whole numbers stored as integers are accepted too; beyond 2^53 the conversion may round.
    if (v.isInteger()) return double(v.toInteger());
    return std::nullopt;
}

std::optional<bool> KeyedUnarchiver::decodeBool(const QString &key) const
{
    QCborValue v = m_map.value(key);
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

std::optional<QDateTime> KeyedUnarchiver::decodeDate(const QString &key) const
{
    QCborValue v = m_map.value(key);
    if (v.isDateTime()) {
        QDateTime date = v.toDateTime();
        if (!date.isValid()) return std::nullopt;
        // The instant is unchanged; only its representation moves to the local time zone.
        return date.toLocalTime();
    }
    // The other accepted form is a number of seconds since 1970 under the Unix time tag.
    if (!v.isTag() || v.tag() != QCborTag(QCborKnownTags::UnixTime_t)) return std::nullopt;
    QCborValue seconds = v.taggedValue();
    // Anything but a number becomes NAN, which the finiteness test below turns away.
    double s = seconds.isDouble() ? seconds.toDouble()
        : seconds.isInteger()     ? double(seconds.toInteger())
                                  : NAN;
    // About ±285,000 years: far beyond any real date, and safe to convert.
    if (!std::isfinite(s) || std::fabs(s) > 9.0e12) return std::nullopt;
    // Fractions are kept to the millisecond: 1.5 seconds becomes 1500.
    QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(s * 1000.0)));
    if (!date.isValid()) return std::nullopt;
    return date;
}

namespace
{

// Bounds the recursion of readValue(), and so the stack that nested input can use. The outermost
// value has depth 0, so depth 16 is still read and 17 is refused.
constexpr int kMaxDepth = 16;

struct BoundedReader {
    QCborStreamReader reader;
    qint64 size;

    qint64 remaining() const { return size - reader.currentOffset(); }

    // Qt allocates each chunk at the length its header claims, so every
    // chunk's length (definite strings are one chunk) is checked against
    // what is left of the input before it is read.
    template <class Text, class Read> bool readChunks(Text &out, Read read)
    {
        // The end is reported by a further read after the last chunk, so even a string in one
        // piece passes through here twice.
        for (;;) {
            const qsizetype chunk = reader.currentStringChunkSize();
            if (reader.lastError() != QCborError::NoError) return false;
            if (chunk > remaining()) return false;
            auto r = read();
            if (r.status == QCborStreamReader::EndOfString) return true;
            if (r.status != QCborStreamReader::Ok) return false;
            out += r.data;
        }
    }

    std::optional<QCborValue> readValue(int depth)
    {
        if (depth > kMaxDepth || reader.lastError() != QCborError::NoError) return std::nullopt;
        if (reader.isSimpleType()) {
            // Covers false, true, null and undefined. The value is taken before next(), which
            // moves the reader past it.
            QCborSimpleType t = reader.toSimpleType();
            reader.next();
            return QCborValue(t);
        }
        switch (reader.type()) {
        case QCborStreamReader::UnsignedInteger:
        case QCborStreamReader::NegativeInteger: {
            if (reader.isNegativeInteger()) {
                quint64 n = quint64(reader.toNegativeInteger());
                reader.next();
                // Below the 64-bit range: kept as the nearest double.
                if (n > quint64(std::numeric_limits<qint64>::max()) + 1) return QCborValue(-double(n));
                // n is the magnitude, and going through n - 1 avoids an overflow at the lowest
                // value: for n = 2^63 this computes -(2^63 - 1) - 1, whereas 2^63 itself does not
                // fit a qint64. For n = 5 it is -4 - 1 = -5.
                return QCborValue(qint64(-qint64(n - 1) - 1));
            }
            quint64 n = reader.toUnsignedInteger();
            reader.next();
            // Above the signed range the nearest double is kept, so 2^63 comes back as a double
            // and decodeInt64() gives nullopt for it.
            if (n > quint64(std::numeric_limits<qint64>::max())) return QCborValue(double(n));
            return QCborValue(qint64(n));
        }
        case QCborStreamReader::ByteArray: {
            QByteArray bytes;
            if (!readChunks(bytes, [this] { return reader.readByteArray(); })) return std::nullopt;
            return QCborValue(bytes);
        }
        case QCborStreamReader::String: {
            QString text;
            if (!readChunks(text, [this] { return reader.readString(); })) return std::nullopt;
            return QCborValue(text);
        }
        case QCborStreamReader::Array: {
            // Every element takes at least one byte.
            if (reader.isLengthKnown() && qint64(reader.length()) > remaining()) return std::nullopt;
            if (!reader.enterContainer()) return std::nullopt;
            QCborArray array;
            // Also handles arrays that announce no length: hasNext() turns false at their end
            // mark, and each element read uses up input.
            while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
                auto item = readValue(depth + 1);
                if (!item) return std::nullopt;
                array.append(*item);
            }
            if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) return std::nullopt;
            return QCborValue(array);
        }
        case QCborStreamReader::Map: {
            // A pair takes at least two bytes, one for the key and one for the value, and one pair
            // of slack is allowed: with 10 bytes left, 6 pairs pass and 7 are refused.
            if (reader.isLengthKnown() && qint64(reader.length()) > remaining() / 2 + 1) return std::nullopt;
            if (!reader.enterContainer()) return std::nullopt;
            QCborMap map;
            while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
                auto key = readValue(depth + 1);
                // A key with no value after it makes the whole map fail.
                if (!key || !reader.hasNext()) return std::nullopt;
                auto item = readValue(depth + 1);
                if (!item) return std::nullopt;
                // When a key occurs twice, the later value replaces the earlier one.
                map.insert(*key, *item);
            }
            if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) return std::nullopt;
            return QCborValue(map);
        }
        case QCborStreamReader::Tag: {
            QCborTag tag = reader.toTag();
            reader.next();
            // The reader now stands on the tagged value. A tag counts as a level, so a long chain
            // of tags runs into the depth limit as well.
            auto inner = readValue(depth + 1);
            if (!inner) return std::nullopt;
            // QCborValue turns tags it knows into its own extended types, so suitably tagged date
            // text comes out as a date-time.
            return QCborValue(tag, *inner);
        }
        case QCborStreamReader::Float16:
        case QCborStreamReader::Float:
        case QCborStreamReader::Double: {
            // Widening a half or single precision number to double is exact, so the three sizes
            // can share one result type.
            double d = reader.isDouble() ? reader.toDouble()
                : reader.isFloat()       ? double(reader.toFloat())
                                         : double(float(reader.toFloat16()));
            reader.next();
            return QCborValue(d);
        }
        default:
            return std::nullopt;
        }
    }
};

} // namespace

std::optional<QCborValue> KeyedUnarchiver::decodeCbor(const QByteArray &data)
{
    if (data.isEmpty()) return std::nullopt;
    BoundedReader r { QCborStreamReader(data), data.size() };
    auto value = r.readValue(0);
    // The reader's error is checked as well because the last next() can fail after the value
    // itself was taken.
    if (!value || r.reader.lastError() != QCborError::NoError) return std::nullopt;
    return value;
}
