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
    static QTemporaryDir *dir = [] {
        auto *d = new QTemporaryDir; // kept for the run; removed at exit below
        AppPaths::setDataDirectory(d->path());
        // Throwaway keys stay out of the desktop's keyring: as in a session
        // without a bus, the key store keeps them in the folder.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", d->path().toUtf8());
        SettingsStore::resetStandard();
        KeyStore::resetShared();
        std::atexit([] { delete dir; });
        return d;
    }();
}

} // namespace Fuzz
