/*
 * Builds the command that names one item and the DICOM destination it should go to. The move id is
 * made once in the constructor, so building the root again repeats the same id.
 */
#include "Classes/core/OrbiskXMPDicomMoveRequest.h"

OrbiskXMPDicomMoveRequest::OrbiskXMPDicomMoveRequest()
    : m_moveID(generateGUID())
{
}

XmlElement::Ptr OrbiskXMPDicomMoveRequest::getOrbiskXMPElement() const
{
    auto root = OrbiskXMPBase::getOrbiskXMPElement();
    auto request = XmlElement::create(QStringLiteral("dicomCMoveRequest"));
    request->setAttribute(QStringLiteral("id"), m_moveID);
    auto item = XmlElement::create(QStringLiteral("moveItem"));
    auto ae = XmlElement::create(QStringLiteral("destAETitle"));
    // With no target, or a target without an id, "destAETitle" is still added but gets no text
    // here.
    if (m_destinationTarget && m_destinationTarget->targetID())
        ae->setStringValue(*m_destinationTarget->targetID());
    item->addChild(ae);
    // An element name comes from the caller ("study"); an empty one would not be XML.
    auto uid = XmlElement::create(m_elementType.isEmpty() ? QStringLiteral("study") : m_elementType);
    uid->setStringValue(m_elementUid);
    item->addChild(uid);
    request->addChild(item);
    root->addChild(request);
    return root;
}
