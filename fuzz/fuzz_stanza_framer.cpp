// The bytestream stanza framer, fed as a socket would feed it: byte 0 sets
// the chunk limit, byte 1 seeds the segment sizes, the rest is the stream.
// The chunks and what stays buffered are exactly the bytes fed, each chunk
// ends at the first terminator in it, and none is longer than the limit.
#include "FuzzSupport.h"
#include "Platform/Xmpp/StanzaFramer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > Fuzz::kMaxInput) return 0;
    const QByteArray terminator("</message>");
    const qint64 limit = 16 + qint64(data[0]) * 8;
    StanzaFramer framer(terminator, limit);
    quint32 segment = data[1] | 1u;
    const QByteArray stream = Fuzz::bytes(data + 2, size - 2);
    QByteArray fed, taken;
    qint64 at = 0;
    while (at < stream.size() && !framer.exceededLimit()) {
        segment = segment * 1103515245u + 12345u;
        const qint64 n
            = std::min<qint64>({ qint64(segment >> 16) % 97 + 1, framer.room(), stream.size() - at });
        if (n <= 0) break;
        framer.append(stream.constData() + at, n);
        fed.append(stream.constData() + at, int(n));
        at += n;
        while (auto chunk = framer.takeChunk()) {
            if (chunk->size() > limit || !chunk->endsWith(terminator)
                || chunk->indexOf(terminator) != chunk->size() - terminator.size())
                std::abort();
            taken += *chunk;
        }
    }
    if (taken.size() + framer.bufferedBytes() != fed.size() || !fed.startsWith(taken)) std::abort();
    return 0;
}
