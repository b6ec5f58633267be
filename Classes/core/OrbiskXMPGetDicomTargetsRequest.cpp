/*
 * Builds a request that carries nothing but its own id, made in the constructor. The id stays the
 * same however often the root is built, and it is separate from the base's message id.
 */
#include "Classes/core/OrbiskXMPGetDicomTargetsRequest.h"

OrbiskXMPGetDicomTargetsRequest::OrbiskXMPGetDicomTargetsRequest()
    : m_requestID(generateGUID())
{
}

std::shared_ptr<OrbiskXMPGetDicomTargetsRequest> OrbiskXMPGetDicomTargetsRequest::request()
{
    return std::make_shared<OrbiskXMPGetDicomTargetsRequest>();
}

XmlElement::Ptr OrbiskXMPGetDicomTargetsRequest::getOrbiskXMPElement() const
{
    auto root = OrbiskXMPBase::getOrbiskXMPElement();
    auto request = XmlElement::create(QStringLiteral("getDICOMTargetsRequest"));
    request->setAttribute(QStringLiteral("id"), m_requestID);
    root->addChild(request);
    return root;
}
