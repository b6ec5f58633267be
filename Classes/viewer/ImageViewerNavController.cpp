/*
 * Both appearance hooks look up the viewer at the bottom of the navigation stack and pass it the
 * matching keep-awake state, while loading sets the colours and hides the bar.
 */
#include "ImageViewerNavController.h"

#include "ImageViewer.h"
#include "Platform/UI/UINavigationBar.h"

ImageViewerNavController::ImageViewerNavController()
{
    setClassName(QStringLiteral("ImageViewerNavController"));
}

ImageViewerNavController::ImageViewerNavController(const std::shared_ptr<UIViewController> &root)
    : UINavigationController(root)
{
    setClassName(QStringLiteral("ImageViewerNavController"));
}

void ImageViewerNavController::viewDidLoad()
{
    UINavigationController::viewDidLoad();
    navigationBar()->setTintColor(QColor::fromRgbF(0.04, 0.58, 0.784, 1.0));
    view()->setBackgroundColor(Qt::black);
    setNavigationBarHidden(true, false);
}

std::shared_ptr<ImageViewer> ImageViewerNavController::viewer() const
{
    const auto &stack = viewControllers();
    // The front of the stack is its root, so the viewer is found even with a pushed screen on top.
    // An empty stack or a root of another type gives null, which both callers test.
    return stack.empty() ? nullptr : std::dynamic_pointer_cast<ImageViewer>(stack.front());
}

void ImageViewerNavController::viewDidAppear(bool animated)
{
    UINavigationController::viewDidAppear(animated);
    if (auto shown = viewer()) shown->keepScreenAwake(true);
}

void ImageViewerNavController::viewWillDisappear(bool animated)
{
    UINavigationController::viewWillDisappear(animated);
    if (auto shown = viewer()) shown->keepScreenAwake(false);
}
