// Runs the openssl command line, an implementation independent of ours,
// to check our cryptography against it.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace OpenSslTool
{
// Runs openssl with the arguments and the input on standard input; no result
// when it fails or exits non-zero.
std::optional<QByteArray> run(const QStringList &arguments, const QByteArray &input = {});
} // namespace OpenSslTool
