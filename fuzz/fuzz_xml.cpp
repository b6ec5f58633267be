// The XML parser of every message and answer. A parsed tree, written and
// parsed again, gives the same text (nothing grows or changes per round
// trip), and XPath reads never fail hard.
#include "FuzzSupport.h"
#include "Platform/Xml/XmlElement.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > Fuzz::kMaxInput) return 0;
    auto element = XmlElement::parse(Fuzz::bytes(data, size));
    if (!element) return 0;
    const QByteArray written = element->compactXML();
    auto again = XmlElement::parse(written);
    if (!again || again->compactXML() != written) std::abort();
    (void)element->copy()->stringValue();
    (void)element->stringForXPath(QStringLiteral("//*[local-name()='message']/@state"));
    (void)element->stringForXPath(QStringLiteral("//response/message"));
    return 0;
}
