/*
 * Gives the process one temporary data folder, made on the first call and removed at exit.
 */
#include "FuzzSupport.h"

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/Security/KeyStore.h"

#include <QTemporaryDir>
#include <cstdlib>

namespace Fuzz
{

void useTemporaryDataFolder()
{
    // The static's initialiser runs once, so calling this for every input is cheap.
    static QTemporaryDir *dir = [] {
        auto *d = new QTemporaryDir; // kept for the run; removed at exit below
        AppPaths::setDataDirectory(d->path());
        SettingsStore::resetStandard();
        KeyStore::resetShared();
        std::atexit([] { delete dir; });
        return d;
    }();
}

} // namespace Fuzz
