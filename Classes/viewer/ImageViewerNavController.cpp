/*
 * Sets a class name, bar tint and black background on a navigation controller. Both constructors
 * set the name; viewDidLoad runs the base class first, then hides the bar without animation.
 */
#include "ImageViewerNavController.h"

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
