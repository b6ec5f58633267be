/*
 * Starts the tool, feeds it the input and returns its standard output, with a limit on both the
 * start and the run.
 */
#include "support/OpenSslTool.h"

#include <QProcess>

namespace OpenSslTool
{
std::optional<QByteArray> run(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000)) return std::nullopt;
    process.write(input);
    // Signals end of input, without which a command reading standard input would wait on.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}
} // namespace OpenSslTool
