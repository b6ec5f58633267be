#include "PriorsViewerLink.h"

#include "Classes/viewer/ImageViewer.h"
#include "Platform/UI/UIToolbar.h"

namespace
{
std::weak_ptr<PriorsViewerLink> &standIn()
{
    static std::weak_ptr<PriorsViewerLink> viewer;
    return viewer;
}

// The open viewer, held for as long as the caller keeps the link.
class ImageViewerLink : public PriorsViewerLink
{
public:
    explicit ImageViewerLink(std::shared_ptr<ImageViewer> viewer)
        : m_viewer(std::move(viewer))
    {
    }
    std::shared_ptr<Connection> connection() const override { return m_viewer->connection(); }
    // A viewer without a grid gives an empty rectangle, just as a missing toolbar gives height 0.
    CGRect gridFrame() const override { return m_viewer->grid() ? m_viewer->grid()->frame() : CGRect(); }
    double toolbarHeight() const override
    {
        return m_viewer->toolbar() ? m_viewer->toolbar()->frame().height() : 0;
    }
    void priorStudySelected(const std::shared_ptr<Study> &study) override
    {
        m_viewer->priorStudySelected(study);
    }
    void priorSeriesSelected(
        const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study) override
    {
        m_viewer->priorSeriesSelected(series, study);
    }
    void togglePriors() override { m_viewer->togglePriors(); }
    void findImagesToDownload() override { m_viewer->findImagesToDownload(); }

private:
    std::shared_ptr<ImageViewer> m_viewer;
};
} // namespace

std::shared_ptr<PriorsViewerLink> PriorsViewerLink::current()
{
    if (auto viewer = standIn().lock()) return viewer;
    auto viewer = ImageViewer::currentImageViewer();
    if (!viewer) return nullptr;
    // Each call wraps the viewer anew, so links from two calls differ as pointers even for the
    // same viewer.
    return std::make_shared<ImageViewerLink>(std::move(viewer));
}

void PriorsViewerLink::setCurrent(const std::shared_ptr<PriorsViewerLink> &viewer)
{
    standIn() = viewer;
}
