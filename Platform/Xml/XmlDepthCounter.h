// Follows the element nesting of an XML stream as its bytes arrive, without
// parsing it, so that a stanza nested deeper than a limit can be refused
// before a parser that recurses per level (or reparses all that has arrived
// on every read) sees it. Comments, processing instructions, CDATA sections,
// declarations and quoted attribute values are stepped over. A stream header
// between stanzas (the restart after TLS and after the login) puts the count
// back at the stream's own level.
#pragma once

#include <QByteArray>

class XmlDepthCounter
{
public:
    // maxDepth counts every open element, the stream's root included.
    explicit XmlDepthCounter(int maxDepth);

    // False once the bytes fed so far have had more than maxDepth elements
    // open at one time; it stays false until reset.
    bool feed(const char *data, qint64 length);
    bool feed(const QByteArray &bytes) { return feed(bytes.constData(), bytes.size()); }
    void reset();
    int depth() const { return m_depth; }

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
    int m_depth = 0;
    bool m_exceeded = false;
    State m_state = State::Text;
    char m_quote = 0;
    bool m_slash = false; // the start tag's last byte was "/"
    int m_run = 0; // "-", "]" or "?" just seen in a row, for the ends of comments, sections and instructions
    bool m_nameDone = false;
    QByteArray m_name; // the start tag's name, as far as a stream header's name goes
};
