// What a workstation answered to a DICOM move: moved, refused with a reason,
// or an answer that could not be read.
#pragma once

#include "Platform/Xml/XmlElement.h"

#include <QString>

struct DicomMoveReply {
    enum class Outcome { Moved, Refused, Unreadable };
    Outcome outcome = Outcome::Unreadable;
    // The workstation's own words for a refusal; may be empty.
    QString reason;

    // Reads the opened reply root; a null or empty root is unreadable.
    static DicomMoveReply dicomMoveReplyWithOrbiskXMPElement(const XmlElement *root);
};
