// An XML element tree: elements with ordered attributes and mixed content.
// libxml2 parses text into a tree (no network, no entity expansion, no DTD)
// and evaluates XPath; the compact writer gives the exact text that is
// encrypted and sent: no declaration, no indentation, empty elements as a
// start and an end tag, attributes in the order they were added.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class XmlElement
{
public:
    using Ptr = std::shared_ptr<XmlElement>;

    static Ptr create(const QString &name);
    // An element in a namespace: writes the "xmlns" attribute.
    static Ptr create(const QString &name, const QString &xmlns);
    // Parses text holding one element (surrounding white space allowed).
    // No result for malformed text, a DTD, more than kMaxParseBytes,
    // elements nested deeper than kMaxDepth (libxml2's own default limit), or
    // an element with more than kMaxAttributes attributes (namespace
    // declarations included): libxml2 and Qt's DOM take time quadratic in
    // the attributes of one element, and no message of ours comes near it.
    static Ptr parse(const QByteArray &utf8);
    static Ptr parse(const QString &text);
    static constexpr qint64 kMaxParseBytes = 64 * 1024 * 1024;
    static constexpr int kMaxDepth = 256;
    static constexpr int kMaxAttributes = 64;

    explicit XmlElement(const QString &name);

    QString name() const { return m_name; } // as written, with any prefix
    QString localName() const; // without the prefix
    QString namespaceURI() const { return m_namespace; }
    void setNamespaceURI(const QString &uri) { m_namespace = uri; }

    // Attributes, in order.
    const std::vector<std::pair<QString, QString>> &attributes() const { return m_attributes; }
    std::optional<QString> attribute(const QString &name) const;
    // Adds the attribute at the end; one of the same name is removed first.
    void setAttribute(const QString &name, const QString &value);
    void removeAttribute(const QString &name);

    // Content: child elements and text, in order.
    void addChild(Ptr child);
    void addText(const QString &text);
    std::vector<Ptr> children() const; // child elements only
    int childCount() const; // child elements only
    Ptr childAtIndex(int index) const; // child elements only
    void removeChildAtIndex(int index); // child elements only
    void removeAllChildElements(); // keeps the text
    void removeAllContent();
    Ptr elementForName(const QString &name) const;
    Ptr elementForName(const QString &localName, const QString &xmlns) const;
    std::vector<Ptr> elementsForName(const QString &name) const;

    // Text content of the element and its descendants, concatenated.
    QString stringValue() const;
    // Replaces all content with one text node (none for empty text).
    void setStringValue(const QString &text);

    Ptr copy() const; // deep copy

    QString compactXMLString() const;
    QByteArray compactXML() const; // UTF-8

    // String value of the first node the XPath expression selects from this
    // element; no result when it selects nothing or does not compile.
    std::optional<QString> stringForXPath(const QString &xpath) const;

private:
    struct Node {
        Ptr element; // null for a text node
        QString text;
    };
    void write(QString &out) const;
    void appendStringValue(QString &out) const;
    int indexOfAttribute(const QString &name) const;

    QString m_name;
    QString m_namespace;
    std::vector<std::pair<QString, QString>> m_attributes;
    // Name -> position, once an element has more than a few attributes, so
    // that setting each one does not look through all set before it.
    QHash<QString, int> m_attributeIndex;
    std::vector<Node> m_content;
};
