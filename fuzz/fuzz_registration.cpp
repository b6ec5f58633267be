// The registration service's answer, read as the registration screen reads
// it: the state, the message and the four account values by XPath.
#include "Classes/core/XMLUtilities.h"
#include "FuzzSupport.h"
#include "Platform/Xml/XmlElement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > Fuzz::kMaxInput) return 0;
    auto answer = XmlElement::parse(QString::fromUtf8(Fuzz::bytes(data, size)).trimmed());
    if (!answer) return 0;
    (void)XMLUtilities::nodeValueMatchesString(
        *answer, QStringLiteral("error"), QStringLiteral("//response/@state"));
    for (const char *name : { "message", "username", "password", "xmppServer", "xmppBot" })
        (void)XMLUtilities::getStringForFirstNodeForXPath(
            *answer, QStringLiteral("//response/%1").arg(QLatin1String(name)));
    return 0;
}
