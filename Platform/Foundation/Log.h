// The platform log: one line per event on standard error, no levels.
// Never pass a PIN, password, connection code, key or decrypted value.
#pragma once

#include <QString>

namespace Log
{
void line(const QString &text);
}
