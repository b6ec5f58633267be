#include "Platform/Foundation/SettingsStore.h"

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/DurableFile.h"
#include "Platform/Foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace
{
std::mutex g_standardMutex;
std::unique_ptr<SettingsStore> g_standard;

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The file exists with mode 0600 before QSettings first writes it, and its
// atomic rewrite keeps the mode of the file it replaces.
void ensurePrivateFile(const QString &fileName)
{
    AppPaths::makePrivateDirectory(QFileInfo(fileName).absolutePath());
    const QByteArray path = QFile::encodeName(fileName);
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    QFile::setPermissions(fileName, kOwnerOnly);
}

// QSettings replaces the file through a temporary "<name>.XXXXXX" under a
// lock file; a kill mid-write leaves both behind. Holding the lock tells a
// dead writer's temporaries from those of a writer still at work.
void removeStaleTemporaries(const QString &fileName)
{
    QLockFile lock(fileName + QStringLiteral(".lock"));
    if (!lock.tryLock(0)) {
        // A writer killed between making the lock file and writing its owner
        // into it leaves an empty lock, which Qt takes as held for 30 s: the
        // first write of this run would hang that long. A live writer fills
        // it in at once.
        qint64 pid = 0;
        QString host, application;
        if (lock.getLockInfo(&pid, &host, &application)) return;
        QThread::msleep(100);
        if (lock.getLockInfo(&pid, &host, &application) || !lock.removeStaleLockFile() || !lock.tryLock(0))
            return;
    }
    const QFileInfo info(fileName);
    const QString prefix = info.fileName() + QLatin1Char('.');
    QDir folder(info.absolutePath());
    bool removed = false;
    for (const QString &name :
        folder.entryList({ prefix + QStringLiteral("??????") }, QDir::Files | QDir::Hidden)) {
        const QString random = name.mid(prefix.size());
        const bool temporary = std::all_of(
            random.begin(), random.end(), [](QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); });
        if (temporary) removed = folder.remove(name) || removed;
    }
    if (removed) DurableFile::syncDirectory(info.absolutePath());
}
} // namespace

SettingsStore &SettingsStore::standard()
{
    std::unique_lock locker(g_standardMutex);
    if (!g_standard) g_standard = std::make_unique<SettingsStore>(AppPaths::settingsFile());
    return *g_standard;
}

void SettingsStore::resetStandard()
{
    std::unique_lock locker(g_standardMutex);
    g_standard.reset();
}

SettingsStore::SettingsStore(const QString &fileName)
    : m_fileName(fileName)
{
    ensurePrivateFile(fileName);
    removeStaleTemporaries(fileName);
    m_settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
}

SettingsStore::~SettingsStore()
{
    synchronize();
}

std::optional<QVariant> SettingsStore::value(const QString &key) const
{
    std::unique_lock locker(m_mutex);
    if (!m_settings->contains(key)) return std::nullopt;
    return m_settings->value(key);
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    std::unique_lock locker(m_mutex);
    m_settings->setValue(key, value);
}

bool SettingsStore::contains(const QString &key) const
{
    std::unique_lock locker(m_mutex);
    return m_settings->contains(key);
}

std::optional<QString> SettingsStore::stringForKey(const QString &key) const
{
    auto v = value(key);
    if (!v || !v->canConvert<QString>()) return std::nullopt;
    return v->toString();
}

std::optional<QByteArray> SettingsStore::dataForKey(const QString &key) const
{
    auto v = value(key);
    if (!v || v->type() != QVariant::ByteArray) return std::nullopt;
    return v->toByteArray();
}

bool SettingsStore::boolForKey(const QString &key) const
{
    auto v = value(key);
    if (!v) return false;
    const QString text = v->toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes");
}

std::optional<qint64> SettingsStore::integerForKey(const QString &key) const
{
    auto v = value(key);
    if (!v) return std::nullopt;
    bool ok = false;
    qint64 n = v->toString().trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

std::optional<double> SettingsStore::doubleForKey(const QString &key) const
{
    auto v = value(key);
    if (!v) return std::nullopt;
    bool ok = false;
    // QString::toDouble is locale-independent (C locale).
    double d = v->toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

void SettingsStore::setString(const QString &key, const QString &value)
{
    setValue(key, value);
}
void SettingsStore::setData(const QString &key, const QByteArray &value)
{
    setValue(key, value);
}
void SettingsStore::setBool(const QString &key, bool value)
{
    setValue(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}
void SettingsStore::setInteger(const QString &key, qint64 value)
{
    setValue(key, QString::number(value));
}
void SettingsStore::setDouble(const QString &key, double value)
{
    setValue(key, QString::number(value, 'g', 17));
}

void SettingsStore::removeObjectForKey(const QString &key)
{
    std::unique_lock locker(m_mutex);
    m_settings->remove(key);
}

bool SettingsStore::synchronize()
{
    std::unique_lock locker(m_mutex);
    m_settings->sync();
    QFile::setPermissions(m_fileName, kOwnerOnly);
    // QSettings forces the new file to disk before its rename, but not the
    // rename itself.
    if (m_settings->status() != QSettings::NoError
        || !DurableFile::syncDirectory(QFileInfo(m_fileName).absolutePath())) {
        Log::line(QStringLiteral("Could not write the settings file."));
        return false;
    }
    return true;
}
