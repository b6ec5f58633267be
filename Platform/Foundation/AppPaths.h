// Where the program keeps its files: settings, key store and the Documents
// folder, all below one data folder (--data-dir, or the user's XDG folder).
#pragma once

#include <QString>

namespace AppPaths
{
void setDataDirectory(const QString &path); // before first use; tests call it per test
QString dataDirectory();
QString settingsFile();
QString keyStoreDirectory();
QString documentsDirectory();
// Makes a folder (and its parents) readable by its owner only.
bool makePrivateDirectory(const QString &path);
} // namespace AppPaths
