// Follows the element nesting of an XML stream as its bytes arrive, without
// parsing it, so that a stanza nested deeper than a limit, or with an element
// of more attributes than a limit, can be refused before a parser that
// recurses per level, takes time quadratic in one element's attributes, or
// reparses all that has arrived on every read, sees it. Comments, processing
// instructions, CDATA sections, declarations and quoted attribute values are
// stepped over. Every element below the stream's root counts, whatever its
// name, an empty one ("<a/>") at the level "<a></a>" would have; only the
// stream header that follows a top-level "proceed" or "success" (the
// restarts after TLS and after the login) stays at the root's level.
#pragma once

#include <QByteArray>

class XmlDepthCounter
{
public:
    // maxDepth counts every open element, the stream's root included;
    // maxAttributes counts the attributes of one start tag, namespace
    // declarations included.
    XmlDepthCounter(int maxDepth, int maxAttributes);

    // False once the bytes fed so far have had an element more than maxDepth
    // levels deep or with more than maxAttributes attributes; it stays false
    // until reset.
    bool feed(const char *data, qint64 length);
    bool feed(const QByteArray &bytes) { return feed(bytes.constData(), bytes.size()); }
    void reset();
    int depth() const { return m_depth; }
    // Counts every tag after which no element below the stream's root is
    // open (a stanza ended, the stream opened or closed): the bytes fed up to
    // there are whole top-level elements.
    quint64 topLevelEnds() const { return m_topLevelEnds; }
    // No element below the stream's root is open and no tag is half read.
    bool betweenTopLevelElements() const { return m_depth <= 1 && m_state == State::Text; }

private:
    enum class State {
        Text,
        Open, // after "<"
        Bang, // after "<!"
        BangDash, // after "<!-"
        CDataStart, // after "<![", up to the second "["
        StartTag,
        Quoted,
        EndTag,
        ProcessingInstruction,
        Comment,
        CData,
        Declaration,
    };
    void startTagEnded();

    int m_maxDepth;
    int m_maxAttributes;
    int m_depth = 0;
    int m_attributes = 0; // of the start tag being read
    bool m_restartNext = false; // the last top-level start tag was "proceed" or "success"
    quint64 m_topLevelEnds = 0;
    bool m_exceeded = false;
    State m_state = State::Text;
    char m_quote = 0;
    bool m_slash = false; // the start tag's last byte was "/"
    int m_run = 0; // "-", "]" or "?" just seen in a row, for the ends of comments, sections and instructions
    bool m_nameDone = false;
    QByteArray m_name; // the start tag's name, as far as a stream header's name goes
};
