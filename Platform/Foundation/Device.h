// The device the program plays: the large ("pad") or small ("phone") idiom,
// chosen by --idiom. It decides sizes and layouts, never pixel order.
#pragma once

#include <QString>

namespace Device
{
enum class Idiom { Pad, Phone };
void setIdiom(Idiom idiom);
Idiom idiom();
inline bool isPad()
{
    return idiom() == Idiom::Pad;
}

// A stable identifier of this installation for the registration server:
// derived from the machine id with a salt of our own, so the machine-wide
// id itself never leaves the device.
QString uniqueIdentifier();
} // namespace Device
