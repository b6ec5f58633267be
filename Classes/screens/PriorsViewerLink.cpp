#include "PriorsViewerLink.h"

namespace
{
std::weak_ptr<PriorsViewerLink> &standIn()
{
    static std::weak_ptr<PriorsViewerLink> viewer;
    return viewer;
}
} // namespace

std::shared_ptr<PriorsViewerLink> PriorsViewerLink::current()
{
    return standIn().lock();
}

void PriorsViewerLink::setCurrent(const std::shared_ptr<PriorsViewerLink> &viewer)
{
    standIn() = viewer;
}
