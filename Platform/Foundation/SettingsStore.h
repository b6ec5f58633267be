// The settings store: typed values under fixed keys in one INI file,
// readable by its owner only. Safe to call from any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <memory>
#include <mutex>
#include <optional>

class QSettings;

class SettingsStore
{
public:
    // The store of the current data folder (AppPaths).
    static SettingsStore &standard();
    // Drops the cached store so the next standard() reads the current data folder (tests).
    static void resetStandard();

    explicit SettingsStore(const QString &fileName);
    ~SettingsStore();

    bool contains(const QString &key) const;
    std::optional<QString> stringForKey(const QString &key) const;
    std::optional<QByteArray> dataForKey(const QString &key) const;
    bool boolForKey(const QString &key) const; // absent: false
    std::optional<qint64> integerForKey(const QString &key) const;
    std::optional<double> doubleForKey(const QString &key) const;

    void setString(const QString &key, const QString &value);
    void setData(const QString &key, const QByteArray &value);
    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void removeObjectForKey(const QString &key);

    // Writes pending changes to disk now; false when the file could not be written.
    bool synchronize();

private:
    void setValue(const QString &key, const QVariant &value);
    std::optional<QVariant> value(const QString &key) const;

    QString m_fileName;
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};
