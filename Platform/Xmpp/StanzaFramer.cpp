#include "Platform/Xmpp/StanzaFramer.h"

#include <algorithm>
#include <limits>

StanzaFramer::StanzaFramer(QByteArray terminator, qint64 maxChunkBytes)
    : m_terminator(std::move(terminator))
    , m_maxChunkBytes(std::max<qint64>(maxChunkBytes, m_terminator.size()))
{
}

qint64 StanzaFramer::room() const
{
    return std::max<qint64>(0, m_maxChunkBytes - bufferedBytes());
}

void StanzaFramer::append(const char *data, qint64 length)
{
    if (length <= 0) return;
    if (m_start > 0) {
        // What is left is less than the last read: moving it once keeps the
        // buffer from growing without end.
        m_buffer.remove(0, int(m_start));
        m_searchFrom -= m_start;
        m_start = 0;
    }
    m_buffer.append(data, int(std::min<qint64>(length, std::numeric_limits<int>::max())));
}

std::optional<QByteArray> StanzaFramer::takeChunk()
{
    const int at = m_buffer.indexOf(m_terminator, int(std::max(m_searchFrom, m_start)));
    if (at < 0) {
        m_searchFrom = std::max<qint64>(m_start, m_buffer.size() - (m_terminator.size() - 1));
        return std::nullopt;
    }
    const qint64 end = at + m_terminator.size();
    if (m_start == 0 && end == m_buffer.size()) {
        // The usual case, one stanza per segment run: hand the buffer over whole.
        QByteArray chunk;
        chunk.swap(m_buffer);
        m_searchFrom = 0;
        return chunk;
    }
    QByteArray chunk = m_buffer.mid(int(m_start), int(end - m_start));
    m_start = end;
    m_searchFrom = end;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
        m_searchFrom = 0;
    }
    return chunk;
}

bool StanzaFramer::exceededLimit() const
{
    if (bufferedBytes() < m_maxChunkBytes) return false;
    // The limit is reached: it is passed unless the terminator ends right at it.
    return m_buffer.indexOf(m_terminator, int(std::max(m_searchFrom, m_start))) < 0;
}
