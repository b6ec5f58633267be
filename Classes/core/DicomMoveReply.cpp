#include "Classes/core/DicomMoveReply.h"

DicomMoveReply DicomMoveReply::dicomMoveReplyWithOrbiskXMPElement(const XmlElement *root)
{
    DicomMoveReply reply;
    if (!root || root->childCount() == 0) return reply;
    auto response = root->elementForName(QStringLiteral("dicomCMoveResponse"));
    auto item = response ? response->elementForName(QStringLiteral("moveItem")) : nullptr;
    // Only "N" exactly is a refusal; a refusal without its reason is still
    // one, since reporting it as a success would hide an unsent study.
    if (item && item->attribute(QStringLiteral("success")) == QStringLiteral("N")) {
        reply.outcome = Outcome::Refused;
        if (auto error = item->elementForName(QStringLiteral("error"))) reply.reason = error->stringValue();
        return reply;
    }
    reply.outcome = Outcome::Moved;
    return reply;
}
