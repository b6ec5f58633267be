/*
 * Points the data directory at a temporary folder and resets the shared stores around each use.
 */
#include "support/TempDataDir.h"

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/Security/KeyStore.h"

TempDataDir::TempDataDir()
    : m_dir(std::make_unique<QTemporaryDir>())
{
    AppPaths::setDataDirectory(m_dir->path());
    SettingsStore::resetStandard();
    KeyStore::resetShared();
}

TempDataDir::~TempDataDir()
{
    // Runs before m_dir removes the folder.
    SettingsStore::resetStandard();
    KeyStore::resetShared();
}
