#include "Platform/Foundation/Device.h"

#include <atomic>

namespace {
std::atomic<Device::Idiom> g_idiom{Device::Idiom::Pad};
}

namespace Device {
void setIdiom(Idiom idiom) { g_idiom.store(idiom); }
Idiom idiom() { return g_idiom.load(); }
} // namespace Device
