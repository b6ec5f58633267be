/*
 * Ties the class names written in interface files to the C++ types that stand behind them. A
 * single function registers views, bar items and view controllers with the class registry, and it
 * has to run before an interface file that names them is loaded. The one name that does not lead
 * to the type of the same name is the window, which gets a local subclass that finds its own size.
 */
#include "UIBuiltinClasses.h"

#include "PlaceholderViewController.h"
#include "SearchlightLabel.h"
#include "StyledImageView.h"
#include "TabStripView.h"
#include "UIActivityIndicatorView.h"
#include "UIBarButtonItem.h"
#include "UIButton.h"
#include "UIClassRegistry.h"
#include "UIDevice.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UINavigationController.h"
#include "UIScrollView.h"
#include "UISegmentedControl.h"
#include "UISlider.h"
#include "UISwitch.h"
#include "UITabBarController.h"
#include "UITableView.h"
#include "UITextField.h"
#include "UIToolbar.h"
#include "UIWindow.h"
#include "WebPageView.h"
#include "WebPageViewController.h"

namespace
{
// Lets a window be made without arguments by working out its frame from the current device. On the
// Pad idiom the comparison is false and the landscape size is asked for; on any other idiom it is
// true and the upright size is used. UIApplication::launch() later reads the starting orientation
// from this shape, if this window is the first one registered.
class NibWindow : public UIWindow
{
public:
    // A window in an interface file takes the screen of the device's idiom.
    // The large device starts in landscape, the small one upright.
    NibWindow()
        : UIWindow(CGRect(QPointF(0, 0),
            UIDevice::screenSize(UIDevice::currentDevice().userInterfaceIdiom(),
                UIDevice::currentDevice().userInterfaceIdiom() != UIUserInterfaceIdiomPad)))
    {
    }
};
} // namespace

// The strings are the lookup keys and must match the interface files exactly, so renaming a C++
// class must leave its string alone. A new built-in class needs a line here before files can name
// it.
void registerBuiltinUIClasses()
{
    UIClassRegistry::registerClass<UIView>(QStringLiteral("UIView"));
    // Files say UIWindow but get NibWindow, so that the frame fits the device.
    UIClassRegistry::registerClass<NibWindow>(QStringLiteral("UIWindow"));
    UIClassRegistry::registerClass<UILabel>(QStringLiteral("UILabel"));
    UIClassRegistry::registerClass<SearchlightLabel>(QStringLiteral("SearchlightLabel"));
    UIClassRegistry::registerClass<UIButton>(QStringLiteral("UIButton"));
    UIClassRegistry::registerClass<UITextField>(QStringLiteral("UITextField"));
    UIClassRegistry::registerClass<UIImageView>(QStringLiteral("UIImageView"));
    UIClassRegistry::registerClass<StyledImageView>(QStringLiteral("StyledImageView"));
    UIClassRegistry::registerClass<UIActivityIndicatorView>(QStringLiteral("UIActivityIndicatorView"));
    UIClassRegistry::registerClass<UISegmentedControl>(QStringLiteral("UISegmentedControl"));
    UIClassRegistry::registerClass<UISlider>(QStringLiteral("UISlider"));
    UIClassRegistry::registerClass<UISwitch>(QStringLiteral("UISwitch"));
    UIClassRegistry::registerClass<UIToolbar>(QStringLiteral("UIToolbar"));
    // Not a view but a plain UIObject, so the registry is not limited to views.
    UIClassRegistry::registerClass<UIBarButtonItem>(QStringLiteral("UIBarButtonItem"));
    UIClassRegistry::registerClass<TabStripView>(QStringLiteral("TabStripView"));
    UIClassRegistry::registerClass<UIScrollView>(QStringLiteral("UIScrollView"));
    UIClassRegistry::registerClass<UITableView>(QStringLiteral("UITableView"));
    UIClassRegistry::registerClass<UITableViewCell>(QStringLiteral("UITableViewCell"));
    UIClassRegistry::registerClass<WebPageView>(QStringLiteral("WebPageView"));
    UIClassRegistry::registerClass<UIViewController>(QStringLiteral("UIViewController"));
    UIClassRegistry::registerClass<PlaceholderViewController>(QStringLiteral("PlaceholderViewController"));
    UIClassRegistry::registerClass<UINavigationController>(QStringLiteral("UINavigationController"));
    UIClassRegistry::registerClass<UITabBarController>(QStringLiteral("UITabBarController"));
    UIClassRegistry::registerClass<WebPageViewController>(QStringLiteral("WebPageViewController"));
}
