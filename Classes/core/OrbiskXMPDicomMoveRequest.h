// Asks a workstation to send an item (a study) to one of its DICOM destinations.
#pragma once

#include "Classes/core/DicomTarget.h"
#include "Classes/core/OrbiskXMPBase.h"

#include <memory>

// The move id is fixed at construction and has no setter, while target, type and uid are filled in
// before the root is built.
class OrbiskXMPDicomMoveRequest : public OrbiskXMPBase
{
public:
    OrbiskXMPDicomMoveRequest();
    const QString &moveID() const { return m_moveID; }
    const std::shared_ptr<DicomTarget> &destinationTarget() const { return m_destinationTarget; }
    void setDestinationTarget(const std::shared_ptr<DicomTarget> &value) { m_destinationTarget = value; }
    const QString &elementType() const { return m_elementType; }
    void setElementType(const QString &value) { m_elementType = value; }
    const QString &elementUid() const { return m_elementUid; }
    void setElementUid(const QString &value) { m_elementUid = value; }
    XmlElement::Ptr getOrbiskXMPElement() const override;

private:
    // Sent as the "id" attribute of "dicomCMoveRequest", separate from the message id of the base.
    QString m_moveID;
    std::shared_ptr<DicomTarget> m_destinationTarget;
    // Becomes the name of the XML element around the uid, and "study" stands in when it is empty.
    QString m_elementType;
    QString m_elementUid;
};
