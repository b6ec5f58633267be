// Keyed archives: a record writes named, typed values and reads them back by
// name. Stored as CBOR (RFC 8949) maps; decoding is bounded, so a corrupt or
// wrongly decrypted buffer gives no object instead of a crash or a huge
// allocation.
//
// A record type T takes part by offering
//   static constexpr const char *kArchiveClass = "Name";
//   void encodeWithCoder(KeyedArchiver &coder) const;
//   static std::shared_ptr<T> initWithCoder(const KeyedUnarchiver &coder);
#pragma once

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class KeyedArchiver
{
public:
    void encodeString(const QString &key, const std::optional<QString> &value);
    void encodeData(const QString &key, const QByteArray &value);
    void encodeInt32(const QString &key, qint32 value);
    void encodeInt64(const QString &key, qint64 value);
    void encodeDouble(const QString &key, double value);
    void encodeBool(const QString &key, bool value);
    void encodeDate(const QString &key, const std::optional<QDateTime> &value);

    template <class T> void encodeObject(const QString &key, const std::shared_ptr<T> &object)
    {
        if (object) m_map.insert(key, encodeRecord(*object));
    }
    template <class T> void encodeObjectList(const QString &key, const std::vector<std::shared_ptr<T>> &list)
    {
        QCborArray array;
        for (const auto &object : list)
            if (object) array.append(encodeRecord(*object));
        m_map.insert(key, array);
    }

    const QCborMap &map() const { return m_map; }

    template <class T> static QByteArray archivedDataWithRootObject(const std::shared_ptr<T> &object)
    {
        if (!object) return {};
        return QCborValue(encodeRecord(*object)).toCbor();
    }
    template <class T> static QByteArray archivedDataWithRootList(const std::vector<std::shared_ptr<T>> &list)
    {
        QCborArray array;
        for (const auto &object : list)
            if (object) array.append(encodeRecord(*object));
        return QCborValue(array).toCbor();
    }

    template <class T> static QCborMap encodeRecord(const T &object)
    {
        KeyedArchiver coder;
        coder.m_map.insert(QStringLiteral("$class"), QString::fromLatin1(T::kArchiveClass));
        object.encodeWithCoder(coder);
        return coder.m_map;
    }

private:
    QCborMap m_map;
};

class KeyedUnarchiver
{
public:
    explicit KeyedUnarchiver(QCborMap map)
        : m_map(std::move(map))
    {
    }

    bool containsValueForKey(const QString &key) const;
    // Each decode gives no result when the key is absent or holds another type.
    std::optional<QString> decodeString(const QString &key) const;
    std::optional<QByteArray> decodeData(const QString &key) const;
    std::optional<qint32> decodeInt32(const QString &key) const; // clamped to the 32-bit range
    std::optional<qint64> decodeInt64(const QString &key) const;
    std::optional<double> decodeDouble(const QString &key) const;
    std::optional<bool> decodeBool(const QString &key) const;
    std::optional<QDateTime> decodeDate(const QString &key) const;

    template <class T> std::shared_ptr<T> decodeObject(const QString &key) const
    {
        return decodeRecord<T>(m_map.value(key));
    }
    template <class T> std::vector<std::shared_ptr<T>> decodeObjectList(const QString &key) const
    {
        return decodeRecordList<T>(m_map.value(key));
    }

    template <class T> static std::shared_ptr<T> unarchiveObjectWithData(const QByteArray &data)
    {
        auto value = decodeCbor(data);
        if (!value) return nullptr;
        return decodeRecord<T>(*value);
    }
    // No result when the data is not an archived list; unreadable entries are skipped.
    template <class T>
    static std::optional<std::vector<std::shared_ptr<T>>> unarchiveListWithData(const QByteArray &data)
    {
        auto value = decodeCbor(data);
        if (!value || !value->isArray()) return std::nullopt;
        return decodeRecordList<T>(*value);
    }

    // Bounded CBOR decoding: no result for malformed input, nesting deeper
    // than a few levels, or lengths larger than the bytes that remain.
    static std::optional<QCborValue> decodeCbor(const QByteArray &data);

private:
    template <class T> static std::shared_ptr<T> decodeRecord(const QCborValue &value)
    {
        if (!value.isMap()) return nullptr;
        QCborMap map = value.toMap();
        if (map.value(QStringLiteral("$class")).toString() != QLatin1String(T::kArchiveClass)) return nullptr;
        return T::initWithCoder(KeyedUnarchiver(map));
    }
    template <class T> static std::vector<std::shared_ptr<T>> decodeRecordList(const QCborValue &value)
    {
        std::vector<std::shared_ptr<T>> list;
        if (!value.isArray()) return list;
        const QCborArray array = value.toArray();
        for (const QCborValue &item : array)
            if (auto object = decodeRecord<T>(item)) list.push_back(std::move(object));
        return list;
    }

    QCborMap m_map;
};
