// The reply parsers of an opened workstation reply: study list, series list,
// priors tree, DICOM targets, DICOM move, failure text and message id.
#include "Classes/core/DicomMoveReply.h"
#include "Classes/core/DicomTarget.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > Fuzz::kMaxInput) return 0;
    auto root = XmlElement::parse(Fuzz::bytes(data, size));
    if (!root) return 0;
    const auto patients = Patient::patientsWithOrbiskXMPElement(root.get());
    for (const auto &p : patients)
        if (p->studies().size() != 1) std::abort();
    (void)Series::seriesWithOrbiskXMPElement(root.get());
    if (auto tree = Patient::seriesTreeWithOrbiskXMPElement(root.get())) {
        size_t series = 0;
        for (const auto &study : tree->studies())
            series += study->series().size();
        if (series > patients.size()) std::abort(); // at most one per result item
    }
    (void)DicomTarget::dicomTargetsWithOrbiskXMPElement(root.get());
    const auto move = DicomMoveReply::dicomMoveReplyWithOrbiskXMPElement(root.get());
    if (move.outcome != DicomMoveReply::Outcome::Refused && !move.reason.isEmpty()) std::abort();
    auto stanza = XmlElement::create(QStringLiteral("message"));
    stanza->addChild(root);
    (void)OrbiskXMPUtilities::getErrorMessage(*stanza);
    (void)OrbiskXMPUtilities::getOrbiskXMPMessageID(*stanza);
    return 0;
}
