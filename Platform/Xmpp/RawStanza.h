// A stanza written exactly as given: QXmpp's own writer would reorder
// attributes and drop prefixes.
#pragma once

#include <QByteArray>
#include <QXmlStreamWriter>
#include <QXmppStanza.h>

class RawStanza : public QXmppStanza
{
public:
    explicit RawStanza(QByteArray xml)
        : m_xml(std::move(xml))
    {
    }
    void toXml(QXmlStreamWriter *writer) const override { writer->device()->write(m_xml); }

private:
    QByteArray m_xml;
};
