// The device the program plays: the large ("pad") or small ("phone") idiom,
// chosen by --idiom. It decides sizes and layouts, never pixel order.
#pragma once

namespace Device {
enum class Idiom { Pad, Phone };
void setIdiom(Idiom idiom);
Idiom idiom();
inline bool isPad() { return idiom() == Idiom::Pad; }
} // namespace Device
