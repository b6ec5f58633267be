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
    return std::max<qint64>(0, m_maxChunkBytes - m_buffer.size());
}

void StanzaFramer::append(const char *data, qint64 length)
{
    if (length <= 0) return;
    m_buffer.append(data, int(std::min<qint64>(length, std::numeric_limits<int>::max())));
}

std::optional<QByteArray> StanzaFramer::takeChunk()
{
    const int at = m_buffer.indexOf(m_terminator, int(m_searchFrom));
    if (at < 0) {
        m_searchFrom = std::max<qint64>(0, m_buffer.size() - (m_terminator.size() - 1));
        return std::nullopt;
    }
    const qint64 end = at + m_terminator.size();
    m_searchFrom = 0;
    if (end == m_buffer.size()) {
        // The usual case, one stanza per segment run: hand the buffer over whole.
        QByteArray chunk;
        chunk.swap(m_buffer);
        return chunk;
    }
    QByteArray chunk = m_buffer.left(int(end));
    m_buffer.remove(0, int(end));
    return chunk;
}

bool StanzaFramer::exceededLimit() const
{
    if (m_buffer.size() < m_maxChunkBytes) return false;
    // The limit is reached: it is passed unless the terminator ends right at it.
    return m_buffer.indexOf(m_terminator, int(m_searchFrom)) < 0;
}
