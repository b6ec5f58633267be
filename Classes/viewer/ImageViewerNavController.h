// The navigation controller the viewer is presented in: it carries the
// viewer and the screens the viewer pushes, turns to every orientation and
// keeps its bar hidden (the viewer has its own toolbars).
#pragma once

#include "Platform/UI/UINavigationController.h"

class ImageViewer;

class ImageViewerNavController : public UINavigationController
{
public:
    ImageViewerNavController();
    explicit ImageViewerNavController(const std::shared_ptr<UIViewController> &root);

    void viewDidLoad() override;
    // Covered or taken away as a whole, the viewer lets the screen dim; shown again, it keeps it awake.
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }

private:
    std::shared_ptr<ImageViewer> viewer() const;
};
