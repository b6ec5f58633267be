// Where the image cache and the saved stores read the PIN of the current run.
// The application delegate owns that PIN; at launch it installs a reader
// that returns it (none before the first sign-in of the run).
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace PinProvider
{
using Reader = std::function<std::optional<QString>()>;
void setReader(Reader reader);
// Called from the main and the XMPP client thread.
std::optional<QString> userPin();
} // namespace PinProvider
