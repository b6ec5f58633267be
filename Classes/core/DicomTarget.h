// A DICOM destination of a workstation: AE title and display name.
#pragma once

#include "Platform/Xml/XmlElement.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

// Plain value holder that the two static readers fill from XML. Either field can be unset, because
// a target is kept even when its element lacks the title or the name, so check both before use.
class DicomTarget
{
public:
    const std::optional<QString> &targetID() const { return m_targetID; }
    void setTargetID(const std::optional<QString> &value) { m_targetID = value; }
    const std::optional<QString> &displayName() const { return m_displayName; }
    void setDisplayName(const std::optional<QString> &value) { m_displayName = value; }

    // Returns an object even for a null element, with both fields unset.
    static std::shared_ptr<DicomTarget> dicomTargetWithXMLElement(const XmlElement *element);
    static std::vector<std::shared_ptr<DicomTarget>> dicomTargetsWithOrbiskXMPElement(const XmlElement *root);

private:
    std::optional<QString> m_targetID;
    std::optional<QString> m_displayName;
};
