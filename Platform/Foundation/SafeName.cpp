#include "Platform/Foundation/SafeName.h"

namespace SafeName
{

bool isSafePathComponent(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        // C0 controls (NUL included), DEL and the C1 controls.
        if (u == '/' || u < 0x20 || (u >= 0x7f && u <= 0x9f)) return false;
    }
    return true;
}

} // namespace SafeName
