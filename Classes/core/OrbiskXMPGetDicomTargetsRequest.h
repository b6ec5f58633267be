// Asks a workstation for its DICOM destinations.
#pragma once

#include "Classes/core/OrbiskXMPBase.h"

#include <memory>

// Needs no settings, so it is ready to queue once constructed. The request id has a getter but no
// setter.
class OrbiskXMPGetDicomTargetsRequest : public OrbiskXMPBase
{
public:
    OrbiskXMPGetDicomTargetsRequest();
    static std::shared_ptr<OrbiskXMPGetDicomTargetsRequest> request();
    const QString &requestID() const { return m_requestID; }
    XmlElement::Ptr getOrbiskXMPElement() const override;

private:
    QString m_requestID;
};
