// What taking in one stanza costs the client thread, for the stanzas any
// user of the server can send: 10,000 attributes in 128 KB, one attribute of
// 1 MB, and as the yardstick an ordinary 128 KB message. The server road is
// QXmpp's DOM parse (as it parses a read) and our conversion of its tree; the
// bytestream road is our own parse. Compare the rates (bytes per second): a
// stanza's cost should follow its size, whatever its shape.
// The framer rows cut one 64 KB read into 2,000 tiny stanzas, against one
// stanza of the same size.
#include "Platform/Xml/XmlDepthCounter.h"
#include "Platform/Xml/XmlElement.h"
#include "Platform/Xmpp/QXmppClientFacade.h"
#include "Platform/Xmpp/StanzaFramer.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <benchmark/benchmark.h>

namespace
{

const QByteArray kHead = QByteArrayLiteral("<message to=\"device@tavro.test/iphone\" "
                                           "from=\"stranger@tavro.test/x\" id=\"m1\" type=\"chat\"");

QByteArray manyAttributes()
{
    QByteArray out = kHead;
    for (int i = 0; i < 10000; ++i)
        out += " a" + QByteArray::number(i) + "=\"v\"";
    // Padded to 128 KB with the body, as the attack's size is given.
    out += "><body>";
    out += QByteArray(std::max(0, 128 * 1024 - out.size() - 17), 'x');
    out += "</body></message>";
    return out;
}

// Near the worst the limit lets through: the same 10,000 attributes, 60 to
// an element (the limit is 64).
QByteArray spreadAttributes()
{
    QByteArray out = kHead + ">";
    for (int i = 0; i < 10000; ++i) {
        if (i % 60 == 0) out += i ? "/><x" : "<x";
        out += " a" + QByteArray::number(i) + "=\"v\"";
    }
    out += "/><body>";
    out += QByteArray(std::max(0, 128 * 1024 - out.size() - 17), 'x');
    out += "</body></message>";
    return out;
}

QByteArray hugeAttribute()
{
    return kHead + " big=\"" + QByteArray(1024 * 1024, 'v') + "\"><body>x</body></message>";
}

QByteArray ordinaryMessage()
{
    return kHead + "><body>" + QByteArray(128 * 1024, 'x') + "</body></message>";
}

QByteArray stanzaOf(int kind)
{
    switch (kind) {
    case 0:
        return manyAttributes();
    case 1:
        return spreadAttributes();
    case 2:
        return hugeAttribute();
    default:
        return ordinaryMessage();
    }
}

const char *const kKinds[]
    = { "10000Attributes128K", "10000AttributesIn167Elements128K", "OneAttribute1M", "Ordinary128K" };

void name(benchmark::State &state)
{
    state.SetLabel(kKinds[state.range(0)]);
}

// As QXmpp parses a read: the stanza inside the stream's root.
QDomDocument parseAsQXmpp(const QByteArray &stanza)
{
    QDomDocument doc;
    doc.setContent("<stream:stream xmlns=\"jabber:client\" xmlns:stream=\"http://etherx.jabber.org/streams\">"
            + stanza + "</stream:stream>",
        true);
    return doc;
}

// The facade's byte count ahead of QXmpp, QXmpp's parse and our conversion:
// what the client thread spends on it. A refused stanza ends at the count.
void ServerRoad(benchmark::State &state)
{
    name(state);
    const QByteArray stanza = stanzaOf(int(state.range(0)));
    QXmppClientFacade facade;
    for (auto _ : state) {
        XmlDepthCounter count(XmlElement::kMaxDepth + 1, XmlElement::kMaxAttributes);
        if (!count.feed("<stream:stream xmlns=\"jabber:client\">" + stanza)) continue;
        const QDomDocument doc = parseAsQXmpp(stanza);
        benchmark::DoNotOptimize(facade.handleIncoming(doc.documentElement().firstChildElement()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stanza.size());
}
BENCHMARK(ServerRoad)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Our conversion of QXmpp's tree alone.
void ServerRoadConversion(benchmark::State &state)
{
    name(state);
    const QByteArray stanza = stanzaOf(int(state.range(0)));
    const QDomDocument doc = parseAsQXmpp(stanza);
    const QDomElement element = doc.documentElement().firstChildElement();
    QXmppClientFacade facade;
    for (auto _ : state)
        benchmark::DoNotOptimize(facade.handleIncoming(element));
    state.SetBytesProcessed(int64_t(state.iterations()) * stanza.size());
}
BENCHMARK(ServerRoadConversion)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A stanza read from a bytestream: our parse into the element tree.
void BytestreamRoad(benchmark::State &state)
{
    name(state);
    const QByteArray stanza = stanzaOf(int(state.range(0)));
    for (auto _ : state) {
        auto element = XmlElement::parse(stanza);
        benchmark::DoNotOptimize(element.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stanza.size());
}
BENCHMARK(BytestreamRoad)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// One 64 KB read: 2,000 tiny stanzas (range 0) or one stanza (range 1).
void FramerOneRead(benchmark::State &state)
{
    const bool tiny = state.range(0) == 0;
    state.SetLabel(tiny ? "2000TinyStanzas64K" : "OneStanza64K");
    QByteArray read;
    if (tiny) {
        const QByteArray one
            = "<message id=\"" + QByteArray(10, 'i') + "\">" + QByteArray(7, 'x') + "</message>";
        for (int i = 0; i < 2000; ++i)
            read += one;
    }
    read = read.leftJustified(64 * 1024 - 10, ' ') + "</message>";
    for (auto _ : state) {
        StanzaFramer framer(QByteArrayLiteral("</message>"), 16 * 1024 * 1024);
        framer.append(read);
        int chunks = 0;
        while (framer.takeChunk())
            ++chunks;
        benchmark::DoNotOptimize(chunks);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * read.size());
}
BENCHMARK(FramerOneRead)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
