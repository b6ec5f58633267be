// Crash-safe replacement of a whole file: the bytes go to a temporary file
// beside the target, are forced to disk, renamed over the target, and the
// folder is forced to disk, so after a kill or a power loss the file holds
// its old or its new content whole and a new entry is not lost.
//
// Temporaries are hidden files ".<run>-XXXXXX.part", <run> a token of this
// process: a temporary of another run belongs to a writer that is gone, so
// removeStaleTemporaries() can run at any time without touching a write in
// progress on another thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace DurableFile
{
// How far a write is forced to disk. Durable: file and folder, so the new
// content survives a power loss. KillSafe: none, for files that can be had
// again (cached images): a kill still never leaves a cut file under the
// name, but after a power loss the name may hold a cut or empty file, which
// the reader must take for a missing one.
enum class Sync { Durable, KillSafe };
// Writes the file with mode 0600. False on any failure; the old file then
// stays as it was and no temporary is left.
bool write(const QString &path, const QByteArray &bytes, Sync sync = Sync::Durable);
// Forces a folder's entries (a rename, a new or removed file) to disk.
bool syncDirectory(const QString &folder);
// Whether an entry name is a temporary of write(), of any run.
bool isTemporaryName(const QString &name);
// Removes the temporaries of earlier runs from the folder (not below it);
// the number removed.
int removeStaleTemporaries(const QString &folder);
} // namespace DurableFile
