/*
 * Turns a workstation's reply into a list with one object for each DICOMTarget element. A missing
 * root or response gives an empty list, so the caller cannot tell it from a reply that names no
 * targets.
 */
#include "Classes/core/DicomTarget.h"

std::shared_ptr<DicomTarget> DicomTarget::dicomTargetWithXMLElement(const XmlElement *element)
{
    auto t = std::make_shared<DicomTarget>();
    if (!element) return t;
    // An absent element leaves its field unset.
    if (auto ae = element->elementForName(QStringLiteral("AETitle"))) t->m_targetID = ae->stringValue();
    if (auto name = element->elementForName(QStringLiteral("DisplayName")))
        t->m_displayName = name->stringValue();
    return t;
}

std::vector<std::shared_ptr<DicomTarget>> DicomTarget::dicomTargetsWithOrbiskXMPElement(
    const XmlElement *root)
{
    std::vector<std::shared_ptr<DicomTarget>> list;
    if (!root) return list;
    auto response = root->elementForName(QStringLiteral("getDICOMTargetsResponse"));
    if (!response) return list;
    for (const auto &target : response->elementsForName(QStringLiteral("DICOMTarget")))
        list.push_back(dicomTargetWithXMLElement(target.get()));
    return list;
}
