/*
 * Turns XML text into a tree of XmlElement objects and back. Parsing runs the bytes through
 * XmlDepthCounter, lets libxml2 build a document, checks its depth, then copies it into our own
 * nodes, so nothing of libxml2 outlives the call. Writing walks the tree recursively and escapes
 * text and attribute values. An XPath query joins the two: the element is written out, parsed
 * again and queried there. Attributes sit in an ordered vector with a hash index beside it above
 * eight entries, and setAttribute() and removeAttribute() must keep both in step.
 */
#include "Platform/Xml/XmlElement.h"

#include "Platform/Xml/XmlDepthCounter.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace
{

// Up to this many attributes, a look through the list beats keeping an index.
constexpr size_t kUnindexedAttributes = 8;

struct DocDeleter {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
struct XPathContextDeleter {
    void operator()(xmlXPathContext *ctx) const { xmlXPathFreeContext(ctx); }
};
struct XPathObjectDeleter {
    void operator()(xmlXPathObject *obj) const { xmlXPathFreeObject(obj); }
};
// Strings that libxml2 hands out come from its own allocator and must go back through xmlFree, not
// delete.
struct XmlCharDeleter {
    void operator()(xmlChar *text) const { xmlFree(text); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;
using XPathContextPtr = std::unique_ptr<xmlXPathContext, XPathContextDeleter>;
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectDeleter>;
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharDeleter>;

QString fromXml(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

// A default namespace has no prefix, so its elements keep the bare name; a node "body" bound to
// prefix "x" becomes "x:body".
QString qualifiedName(const xmlChar *name, const xmlNs *ns)
{
    QString local = fromXml(name);
    if (ns && ns->prefix) return fromXml(ns->prefix) + QLatin1Char(':') + local;
    return local;
}

void silence(void *, const char *, ...) { }
void silenceStructured(void *, xmlErrorPtr) { }

// libxml2's global set-up must run once, before any thread parses: a magic
// static runs it exactly once, and a namespace-scope one runs it before main.
bool initLibxml()
{
    static const bool done = [] {
        xmlInitParser();
        return true;
    }();
    return done;
}
[[maybe_unused]] const bool kLibxmlReady = initLibxml();

// libxml2 reports errors on standard error unless told otherwise; its error
// handlers are per thread.
void quietLibxml()
{
    static thread_local bool done = false;
    if (done) return;
    done = true;
    initLibxml();
    xmlSetGenericErrorFunc(nullptr, silence);
    xmlSetStructuredErrorFunc(nullptr, silenceStructured);
}

// XML_PARSE_HUGE also lifts libxml2's nesting limit, and every walk of our
// tree recurses: the depth is checked here, without recursion.
bool withinDepth(const xmlNode *root)
{
    const xmlNode *n = root;
    int depth = 1;
    for (;;) {
        const bool element = n->type == XML_ELEMENT_NODE;
        // Only elements are held to the limit: text inside an element at level 256 sits at 257 and
        // passes.
        if (element && depth > XmlElement::kMaxDepth) return false;
        if (element && n->children) {
            ++depth;
            n = n->children;
            continue;
        }
        // The test against root comes first, so a comment that follows the root element in the
        // document is never visited.
        while (n != root && !n->next) {
            n = n->parent;
            --depth;
        }
        if (n == root) return true;
        n = n->next;
    }
}

// Without entity substitution libxml2 keeps each "&" of an attribute value as
// "&#38;" for its tree builder to decode; namespace URIs skip that step.
QString namespaceUri(const xmlChar *href)
{
    QString uri = fromXml(href);
    uri.replace(QLatin1String("&#38;"), QLatin1String("&"));
    return uri;
}

DocPtr parseDocument(const QByteArray &utf8)
{
    // The size cap also keeps the length within the int that xmlReadMemory takes.
    if (utf8.isEmpty() || utf8.size() > XmlElement::kMaxParseBytes) return nullptr;
    // libxml2 looks through an element's attributes for each one it adds.
    if (!XmlDepthCounter(XmlElement::kMaxDepth, XmlElement::kMaxAttributes).feed(utf8)) return nullptr;
    quietLibxml();
    // Entity substitution is never asked for, so entities stay unexpanded. HUGE lifts the
    // 10 MB text-node limit, behind our own size cap above.
    const int options
        = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_HUGE;
    // The encoding given here overrides one named in an XML declaration, which matters for text
    // that came from a QString and was converted to UTF-8.
    DocPtr doc(xmlReadMemory(utf8.constData(), utf8.size(), nullptr, "UTF-8", options));
    // Any DOCTYPE gives the document an internal subset, so this is where a DTD is refused.
    if (!doc || doc->intSubset || doc->extSubset || !xmlDocGetRootElement(doc.get())) return nullptr;
    // The byte counter keeps a "stream:stream" that follows a top-level "success" at the root's
    // level; in the tree it is a child like any other, so the real depth can be greater than the
    // one counted.
    if (!withinDepth(xmlDocGetRootElement(doc.get()))) return nullptr;
    return doc;
}

// Recurses once per level, so it relies on parseDocument() having bounded the depth. Comments and
// processing instructions are dropped, and CDATA becomes ordinary text.
XmlElement::Ptr convert(const xmlNode *node)
{
    auto element = XmlElement::create(qualifiedName(node->name, node->ns));
    // libxml2 resolves inherited namespaces, so a child of "<a xmlns='u'>" gets namespace "u" here
    // although it has no "xmlns" attribute of its own.
    if (node->ns && node->ns->href) element->setNamespaceURI(namespaceUri(node->ns->href));
    // libxml2 keeps declarations apart from attributes, so they come first whatever the source
    // order: "<a id='1' xmlns='u'>" is written back with xmlns before id.
    for (const xmlNs *ns = node->nsDef; ns; ns = ns->next) {
        QString name = ns->prefix ? QStringLiteral("xmlns:") + fromXml(ns->prefix) : QStringLiteral("xmlns");
        element->setAttribute(name, namespaceUri(ns->href));
    }
    for (const xmlAttr *attr = node->properties; attr; attr = attr->next) {
        QString value;
        for (const xmlNode *t = attr->children; t; t = t->next)
            if (t->type == XML_TEXT_NODE) value += fromXml(t->content);
        element->setAttribute(qualifiedName(attr->name, attr->ns), value);
    }
    for (const xmlNode *child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            element->addChild(convert(child));
        else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            element->addText(fromXml(child->content));
    }
    return element;
}

// Appends text with the characters that need it escaped; plain runs are
// copied whole (image data makes texts of megabytes).
template <class Escape> void appendEscaped(QString &out, const QString &text, Escape escape)
{
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *run = begin;
    for (const QChar *p = begin; p != end; ++p) {
        const QLatin1String replacement = escape(p->unicode());
        if (replacement.size() == 0) continue;
        // Everything since the last replacement goes out in one piece. For "a<b" that is "a", then
        // "&lt;", and the append after the loop adds "b".
        out.append(run, int(p - run));
        out.append(replacement);
        run = p + 1;
    }
    out.append(run, int(end - run));
}

// An empty result means the character is copied as it is. A carriage return needs a reference
// because a parser turns a literal one into a line feed.
QLatin1String textEscape(ushort c)
{
    switch (c) {
    case '&':
        return QLatin1String("&amp;");
    case '<':
        return QLatin1String("&lt;");
    case '>':
        return QLatin1String("&gt;");
    case '\r':
        return QLatin1String("&#13;");
    default:
        return QLatin1String();
    }
}

// A parser turns literal line feeds and tabs in an attribute value into spaces, so they are
// written as references. An apostrophe can stay, since write() always quotes with double quotes.
QLatin1String attributeEscape(ushort c)
{
    switch (c) {
    case '"':
        return QLatin1String("&quot;");
    case '\n':
        return QLatin1String("&#10;");
    case '\t':
        return QLatin1String("&#9;");
    default:
        return textEscape(c);
    }
}

void escapeText(QString &out, const QString &text)
{
    appendEscaped(out, text, textEscape);
}
void escapeAttribute(QString &out, const QString &text)
{
    appendEscaped(out, text, attributeEscape);
}

} // namespace

XmlElement::XmlElement(const QString &name)
    : m_name(name)
{
}

XmlElement::Ptr XmlElement::create(const QString &name)
{
    return std::make_shared<XmlElement>(name);
}

// Sets both the field and the attribute: lookups by namespace read the field, while write() only
// puts out attributes. Calling setNamespaceURI() alone therefore does not change the written text.
XmlElement::Ptr XmlElement::create(const QString &name, const QString &xmlns)
{
    auto element = create(name);
    element->m_namespace = xmlns;
    element->setAttribute(QStringLiteral("xmlns"), xmlns);
    return element;
}

XmlElement::Ptr XmlElement::parse(const QByteArray &utf8)
{
    DocPtr doc = parseDocument(utf8);
    if (!doc) return nullptr;
    return convert(xmlDocGetRootElement(doc.get()));
}

XmlElement::Ptr XmlElement::parse(const QString &text)
{
    return parse(text.toUtf8());
}

QString XmlElement::localName() const
{
    int colon = m_name.indexOf(QLatin1Char(':'));
    return colon < 0 ? m_name : m_name.mid(colon + 1);
}

// The index is only filled above eight attributes; up to there it is empty and the vector is
// searched.
int XmlElement::indexOfAttribute(const QString &name) const
{
    if (m_attributes.size() > kUnindexedAttributes) return m_attributeIndex.value(name, -1);
    for (size_t i = 0; i < m_attributes.size(); ++i)
        if (m_attributes[i].first == name) return int(i);
    return -1;
}

// Tells a missing attribute (no value) from one that is present but empty (an empty string).
std::optional<QString> XmlElement::attribute(const QString &name) const
{
    const int i = indexOfAttribute(name);
    if (i < 0) return std::nullopt;
    return m_attributes[size_t(i)].second;
}

void XmlElement::setAttribute(const QString &name, const QString &value)
{
    // Keeps names unique; it also means that setting an existing attribute moves it to the end of
    // the written order.
    removeAttribute(name);
    m_attributes.emplace_back(name, value);
    // With ten or more the index already exists and needs just the new entry. The ninth attribute
    // is the one that builds it, for positions 0 to 8.
    if (m_attributes.size() > kUnindexedAttributes + 1) {
        m_attributeIndex.insert(name, int(m_attributes.size() - 1));
        return;
    }
    if (m_attributes.size() == kUnindexedAttributes + 1) {
        m_attributeIndex.reserve(int(m_attributes.size()) * 2);
        for (size_t i = 0; i < m_attributes.size(); ++i)
            m_attributeIndex.insert(m_attributes[i].first, int(i));
    }
}

void XmlElement::removeAttribute(const QString &name)
{
    // Has to be looked up before the erase, while the index still matches the vector.
    const int at = indexOfAttribute(name);
    if (at < 0) return;
    m_attributes.erase(m_attributes.begin() + at);
    // Back at eight the index is emptied, as lookups stop using it and the next ninth attribute
    // builds it afresh.
    if (m_attributes.size() <= kUnindexedAttributes) {
        m_attributeIndex.clear();
        return;
    }
    // Only a name set again or removed moves the later ones.
    m_attributeIndex.remove(name);
    // Everything behind the gap moved down by one: after removing position 2 of 12, the old 3 to
    // 11 are entered as 2 to 10.
    for (size_t i = size_t(at); i < m_attributes.size(); ++i)
        m_attributeIndex[m_attributes[i].first] = int(i);
}

// A null child is ignored. The child is shared, not copied, so later changes to it show in this
// tree too. An element must not be added below itself: the cycle of shared pointers would never be
// freed, and write() and copy() would recurse without end.
void XmlElement::addChild(Ptr child)
{
    if (child) m_content.push_back(Node { std::move(child), QString() });
}

// Neighbouring texts are not merged; two calls leave two nodes, which stringValue() joins.
void XmlElement::addText(const QString &text)
{
    if (!text.isEmpty()) m_content.push_back(Node { nullptr, text });
}

std::vector<XmlElement::Ptr> XmlElement::children() const
{
    std::vector<Ptr> result;
    for (const auto &node : m_content)
        if (node.element) result.push_back(node.element);
    return result;
}

int XmlElement::childCount() const
{
    int n = 0;
    for (const auto &node : m_content)
        n += node.element ? 1 : 0;
    return n;
}

// The index is only counted down at elements, since && skips the decrement for text. With text, a,
// text, b, index 1 passes a and returns b. An index out of range gives null.
XmlElement::Ptr XmlElement::childAtIndex(int index) const
{
    for (const auto &node : m_content)
        if (node.element && index-- == 0) return node.element;
    return nullptr;
}

void XmlElement::removeChildAtIndex(int index)
{
    for (auto it = m_content.begin(); it != m_content.end(); ++it) {
        if (it->element && index-- == 0) {
            // erase() invalidates the iterator, so the loop must be left at once.
            m_content.erase(it);
            return;
        }
    }
}

void XmlElement::removeAllChildElements()
{
    std::vector<Node> kept;
    for (auto &node : m_content)
        if (!node.element) kept.push_back(std::move(node));
    m_content = std::move(kept);
}

void XmlElement::removeAllContent()
{
    m_content.clear();
}

// Compares the name as written, prefix included, among direct children only: "query" does not find
// "x:query".
XmlElement::Ptr XmlElement::elementForName(const QString &name) const
{
    for (const auto &node : m_content)
        if (node.element && node.element->m_name == name) return node.element;
    return nullptr;
}

// Ignores the prefix but needs the namespace field, which parsing fills in, inherited ones
// included, and create() with one argument leaves empty.
XmlElement::Ptr XmlElement::elementForName(const QString &localName, const QString &xmlns) const
{
    for (const auto &node : m_content)
        if (node.element && node.element->localName() == localName && node.element->m_namespace == xmlns)
            return node.element;
    return nullptr;
}

std::vector<XmlElement::Ptr> XmlElement::elementsForName(const QString &name) const
{
    std::vector<Ptr> result;
    for (const auto &node : m_content)
        if (node.element && node.element->m_name == name) result.push_back(node.element);
    return result;
}

// Depth first in document order, so "<a>x<b>y</b>z</a>" gives "xyz".
void XmlElement::appendStringValue(QString &out) const
{
    for (const auto &node : m_content) {
        if (node.element)
            node.element->appendStringValue(out);
        else
            out += node.text;
    }
}

QString XmlElement::stringValue() const
{
    // The common case, one text node, without a copy.
    if (m_content.size() == 1 && !m_content.front().element) return m_content.front().text;
    QString out;
    appendStringValue(out);
    return out;
}

void XmlElement::setStringValue(const QString &text)
{
    m_content.clear();
    addText(text);
}

XmlElement::Ptr XmlElement::copy() const
{
    auto clone = std::make_shared<XmlElement>(m_name);
    clone->m_namespace = m_namespace;
    clone->m_attributes = m_attributes;
    // The positions stay valid because the attributes were copied in the same order.
    clone->m_attributeIndex = m_attributeIndex;
    clone->m_content.reserve(m_content.size());
    for (const auto &node : m_content)
        clone->m_content.push_back(Node { node.element ? node.element->copy() : nullptr, node.text });
    return clone;
}

// Names go out unescaped, so they must already be valid XML names; only values and text are
// escaped.
void XmlElement::write(QString &out) const
{
    out += QLatin1Char('<');
    out += m_name;
    for (const auto &a : m_attributes) {
        out += QLatin1Char(' ');
        out += a.first;
        out += QLatin1String("=\"");
        escapeAttribute(out, a.second);
        out += QLatin1Char('"');
    }
    out += QLatin1Char('>');
    for (const auto &node : m_content) {
        if (node.element)
            node.element->write(out);
        else
            escapeText(out, node.text);
    }
    out += QLatin1String("</");
    out += m_name;
    out += QLatin1Char('>');
}

QString XmlElement::compactXMLString() const
{
    QString out;
    write(out);
    return out.trimmed();
}

QByteArray XmlElement::compactXML() const
{
    return compactXMLString().toUtf8();
}

// Every call writes out and parses the whole element again, so it is costly on large trees, and
// one beyond the limits of parse() gives no result.
std::optional<QString> XmlElement::stringForXPath(const QString &xpath) const
{
    DocPtr doc = parseDocument(compactXML());
    if (!doc) return std::nullopt;
    // Declared after the document, and the result after the context, so that they are destroyed in
    // reverse order while the nodes they point to still exist.
    XPathContextPtr ctx(xmlXPathNewContext(doc.get()));
    if (!ctx) return std::nullopt;
    // Relative expressions start at this element, which is also the document's root here, so its
    // ancestors cannot be reached. No prefixes are registered, so an element in a namespace has to
    // be matched through local-name().
    ctx->node = xmlDocGetRootElement(doc.get());
    const QByteArray expression = xpath.toUtf8();
    XPathObjectPtr result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expression.constData()), ctx.get()));
    // An expression that yields a number, string or boolean, such as count(x), also ends here
    // without a result.
    if (!result || result->type != XPATH_NODESET || !result->nodesetval || result->nodesetval->nodeNr < 1)
        return std::nullopt;
    XmlCharPtr value(xmlXPathCastNodeToString(result->nodesetval->nodeTab[0]));
    return fromXml(value.get());
}
