// The one check for a file or folder name built from outside text (a JID,
// a series UID): such a name must stay a single entry inside its folder.
#pragma once

#include <QString>

namespace SafeName
{
// False for "", ".", "..", and any name holding "/", NUL or a control character.
bool isSafePathComponent(const QString &name);
} // namespace SafeName
