/*
 * Supplies the tint that the tab navigation controllers share, and sets up the root bar and
 * rotation: off the iPad, portrait is the one orientation accepted, not upside-down portrait.
 */
#include "MainNavigationController.h"

#include "Classes/core/TavroAppDelegate.h"

QColor MainNavigationController::tintColor()
{
    return QColor::fromRgbF(0.04, 0.58, 0.784, 1.0);
}

void MainNavigationController::viewDidLoad()
{
    UINavigationController::viewDidLoad();
    navigationBar()->setTintColor(tintColor());
    view()->setBackgroundColor(Qt::black);
    setNavigationBarHidden(true);
}

bool MainNavigationController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    if (TavroAppDelegate::deviceIsIPad()) return true;
    return orientation == UIInterfaceOrientationPortrait;
}
