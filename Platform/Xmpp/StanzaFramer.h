// Cuts a byte stream into chunks that each end with a terminator (the image
// stanzas of a bytestream end with "</message>"). The search for the
// terminator goes on from where the last one stopped, keeping only a
// terminator's length minus one of overlap, so a stanza that arrives in many
// segments is scanned once. Chunks are taken from a moving start, so a read
// of thousands of small stanzas is not moved once per stanza. A chunk longer
// than the limit is refused before more than the limit is held. No socket:
// bytes are fed in by the caller.
#pragma once

#include <QByteArray>
#include <optional>

class StanzaFramer
{
public:
    StanzaFramer(QByteArray terminator, qint64 maxChunkBytes);

    // How many more bytes may be appended before the limit is passed; the
    // caller reads no more than this from its source.
    qint64 room() const;
    void append(const char *data, qint64 length);
    void append(const QByteArray &data) { append(data.constData(), data.size()); }

    // The next whole chunk, terminator included, taken out of the buffer; none
    // when no terminator has arrived yet.
    std::optional<QByteArray> takeChunk();
    // True once the bytes held reach the limit without a terminator: the
    // stream can never yield a chunk again.
    bool exceededLimit() const;

    qint64 bufferedBytes() const { return m_buffer.size() - m_start; }
    qint64 maxChunkBytes() const { return m_maxChunkBytes; }

private:
    QByteArray m_terminator;
    qint64 m_maxChunkBytes;
    QByteArray m_buffer; // bytes before m_start are taken already
    qint64 m_start = 0;
    qint64 m_searchFrom = 0; // no terminator starts before this offset
};
