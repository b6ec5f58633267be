/*
 * Walks XML bytes with a small state machine and keeps only the nesting depth, the current tag's
 * name and attribute count, and a few flags. feed() picks the next state from each byte. A
 * finished start tag goes to startTagEnded(), which raises the depth, while end tags are counted
 * in feed() itself. All state lives in members, so a chunk may end at any byte, even inside a tag,
 * and the next call goes on from there.
 */
#include "Platform/Xml/XmlDepthCounter.h"

#include <cstring>

namespace
{
// Compared whole, prefix included, so a plain "stream" element is not taken for a stream header.
const QByteArray kStreamRoot = QByteArrayLiteral("stream:stream");

// The elements after which RFC 6120 restarts the stream (STARTTLS, SASL).
bool restartsTheStream(const QByteArray &name)
{
    const int colon = name.lastIndexOf(':');
    const QByteArray local = colon < 0 ? name : name.mid(colon + 1);
    return local == "proceed" || local == "success";
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

XmlDepthCounter::XmlDepthCounter(int maxDepth, int maxAttributes)
    : m_maxDepth(maxDepth)
    , m_maxAttributes(maxAttributes)
{
}

// Forgets the nesting and any half-read tag, and lifts a refusal. The count of top-level ends is
// left alone, so it keeps rising across resets.
void XmlDepthCounter::reset()
{
    m_depth = 0;
    m_attributes = 0;
    m_restartNext = false;
    m_exceeded = false;
    m_state = State::Text;
    m_quote = 0;
    m_slash = false;
    m_run = 0;
    m_nameDone = false;
    m_name.clear();
}

// Runs at the ">" of a start tag, with m_depth still that of the parent. With depth 1, "<a>" gives
// level 2 and depth 2, while "<a/>" is checked at level 2 but leaves the depth at 1 and counts as
// a top-level end.
void XmlDepthCounter::startTagEnded()
{
    m_state = State::Text;
    if (m_depth == 1) { // a top-level element of the stream
        const bool restart = m_restartNext && m_name == kStreamRoot && !m_slash;
        // Set after restart is worked out, because restart needs the answer for the previous
        // top-level element, not for this one.
        m_restartNext = restartsTheStream(m_name);
        if (restart) { // the new stream takes the old one's place
            ++m_topLevelEnds;
            return;
        }
    }
    const int level = m_depth + 1;
    if (level > m_maxDepth) m_exceeded = true;
    if (!m_slash) m_depth = level;
    if (m_depth <= 1) ++m_topLevelEnds;
}

// Once a limit is passed the loop no longer runs, so later calls return false without reading
// their bytes.
bool XmlDepthCounter::feed(const char *data, qint64 length)
{
    for (qint64 i = 0; i < length && !m_exceeded; ++i) {
        const char c = data[i];
        switch (m_state) {
        case State::Text: {
            // Text and quoted values are most of the bytes: skipped whole.
            const void *open = std::memchr(data + i, '<', size_t(length - i));
            if (!open) return true;
            // The loop's ++i then steps over the "<", so Open sees the byte after it.
            i = static_cast<const char *>(open) - data;
            m_state = State::Open;
            break;
        }
        case State::Open:
            m_run = 0;
            if (c == '/') {
                m_state = State::EndTag;
            } else if (c == '?') {
                m_state = State::ProcessingInstruction;
            } else if (c == '!') {
                m_state = State::Bang;
            } else {
                m_state = State::StartTag;
                // This byte is already the first of the name, so it has to be stored here;
                // StartTag only sees the ones after it.
                m_name = QByteArray(1, c);
                m_nameDone = false;
                m_slash = false;
                m_attributes = 0;
                if (c == '>') startTagEnded();
            }
            break;
        case State::Bang:
            m_state = c == '-' ? State::BangDash
                : c == '['     ? State::CDataStart
                : c == '>'     ? State::Text
                               : State::Declaration;
            break;
        case State::BangDash:
            m_state = c == '-' ? State::Comment : c == '>' ? State::Text : State::Declaration;
            break;
        case State::CDataStart:
            if (c == '[') m_state = State::CData;
            if (c == '>') m_state = State::Text;
            break;
        case State::Comment:
            // m_run was zeroed in Open, so the two dashes of the opening "<!--" do not count
            // towards the end: "<!-->" leaves the comment open.
            if (c == '>' && m_run >= 2) m_state = State::Text;
            m_run = c == '-' ? m_run + 1 : 0;
            break;
        case State::CData:
            if (c == '>' && m_run >= 2) m_state = State::Text;
            m_run = c == ']' ? m_run + 1 : 0;
            break;
        case State::ProcessingInstruction:
            if (c == '>' && m_run >= 1) m_state = State::Text;
            m_run = c == '?' ? 1 : 0;
            break;
        case State::Declaration:
            if (c == '>') m_state = State::Text;
            break;
        case State::EndTag:
            if (c == '>') {
                m_state = State::Text;
                // The name of an end tag is not compared with the open element, and a surplus one
                // leaves the depth at 0.
                if (m_depth > 0) --m_depth;
                if (m_depth <= 1) ++m_topLevelEnds;
            }
            break;
        case State::Quoted: {
            // Only the quote that opened the value closes it, so a ">", a "/" or the other quote
            // inside is passed over.
            const void *end = std::memchr(data + i, m_quote, size_t(length - i));
            if (!end) return true;
            i = static_cast<const char *>(end) - data;
            m_state = State::StartTag;
            break;
        }
        case State::StartTag:
            if (c == '>') {
                startTagEnded();
                break;
            }
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = State::Quoted;
                m_nameDone = true;
                m_slash = false;
                // Each opening quote stands for one attribute: with a limit of 64, the 65th one
                // refuses the tag before its value is read.
                if (++m_attributes > m_maxAttributes) m_exceeded = true;
                break;
            }
            if (isSpace(c) || c == '/') m_nameDone = true;
            // Keeps at most 14 bytes, one more than "stream:stream" has, so a longer name cannot
            // compare equal to it and a huge one takes no memory.
            if (!m_nameDone && m_name.size() <= kStreamRoot.size()) m_name.append(c);
            m_slash = c == '/';
            break;
        }
    }
    return !m_exceeded;
}
