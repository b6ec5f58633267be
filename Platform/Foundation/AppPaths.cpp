/*
 * Builds the program's storage paths from one base folder, kept in a process-wide string under a
 * mutex. The default is worked out on the first question and then kept, so an override affects
 * only the paths asked for after it.
 */
#include "Platform/Foundation/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <mutex>

namespace
{
std::mutex g_mutex;
QString g_dataDir;
} // namespace

namespace AppPaths
{

void setDataDirectory(const QString &path)
{
    std::unique_lock locker(g_mutex);
    g_dataDir = QDir(path).absolutePath();
}

QString dataDirectory()
{
    std::unique_lock locker(g_mutex);
    if (g_dataDir.isEmpty()) {
        QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
        g_dataDir = base + QStringLiteral("/tavro");
    }
    return g_dataDir;
}

QString settingsFile()
{
    return dataDirectory() + QStringLiteral("/settings.ini");
}
QString keyStoreDirectory()
{
    return dataDirectory() + QStringLiteral("/keystore");
}
QString documentsDirectory()
{
    return dataDirectory() + QStringLiteral("/Documents");
}

bool makePrivateDirectory(const QString &path)
{
    // mkpath also succeeds for a folder that already exists, so the mode of an old folder is
    // narrowed to 0700 too.
    if (!QDir().mkpath(path)) return false;
    return QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace AppPaths
