/*
 * Runs a screen's life: the view is loaded on first request, appearance and rotation calls pass
 * down a tree of controllers, and modal screens are laid over a host's view. The send methods call
 * the controller's own hook first and then recurse into what it shows, as reported by
 * visibleChildren() and the hosted modal. A presentation ties three controllers together: the
 * presenter owns the modal, the host's view holds the modal's view, and the modal points back at
 * both through raw pointers. Presenting, dismissing and destruction must therefore keep these
 * links in step.
 */
#include "UIViewController.h"

#include "InterfaceLoader.h"
#include "InterfaceValue.h"
#include "Platform/Foundation/Log.h"
#include "UIApplication.h"
#include "UIDevice.h"
#include "UINavigationController.h"
#include "UITabBarController.h"
#include "UIWindow.h"

#include <algorithm>

namespace
{
// A function-local static exists from the first call on, so even a controller built during static
// initialisation can register.
std::vector<UIViewController *> &live()
{
    static std::vector<UIViewController *> controllers;
    return controllers;
}

std::function<UIInterfaceOrientation()> &orientationProvider()
{
    static std::function<UIInterfaceOrientation()> provider;
    return provider;
}

// isViewLoaded() is asked first because view() would otherwise load the view just to answer the
// question.
bool isWindowRoot(UIViewController *controller)
{
    return controller->isViewLoaded() && dynamic_cast<UIWindow *>(controller->view()->superview()) != nullptr;
}

constexpr double kModalDuration = 0.3;
} // namespace

UIViewController::UIViewController()
{
    // Registered as a raw pointer: inside a constructor no shared owner exists yet, so
    // weak_from_this() would be empty. liveControllers() makes the weak pointers later.
    live().push_back(this);
}

UIViewController::UIViewController(const QString &nibName)
    : m_nibName(nibName)
{
    live().push_back(this);
}

UIViewController::~UIViewController()
{
    auto &all = live();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    // The view can outlive its controller through another owner. The comparison leaves alone a
    // view that a different controller has taken since.
    if (m_view && m_view->viewController() == this) m_view->setViewController(nullptr);
    if (m_modal) {
        // The host is reached through the modal because it can be a container above the presenter.
        // Its link has to be cleared before m_modalHost is dropped, as that pointer is the way to
        // it.
        if (m_modal->m_modalHost) m_modal->m_modalHost->m_hostedModal = nullptr;
        m_modal->m_presenting = nullptr;
        m_modal->m_modalHost = nullptr;
    }
    if (m_modalHost && m_modalHost->m_hostedModal == this) m_modalHost->m_hostedModal = nullptr;
}

// Controllers that no shared pointer owns give an empty weak pointer and are left out. The result
// is weak, so holding the list keeps no controller alive.
std::vector<std::weak_ptr<UIViewController>> UIViewController::liveControllers()
{
    std::vector<std::weak_ptr<UIViewController>> result;
    for (UIViewController *controller : live()) {
        std::weak_ptr<UIObject> weak = controller->weak_from_this();
        if (auto strong = weak.lock()) result.push_back(std::static_pointer_cast<UIViewController>(strong));
    }
    return result;
}

// While loadView() runs, m_loadingView makes a nested call return null instead of recursing. The
// flag is down again before viewDidLoad(), which can use view() freely. A view given through
// setView() beforehand skips both calls, and after setView(nullptr) the next call loads anew.
std::shared_ptr<UIView> UIViewController::view()
{
    if (!m_view && !m_loadingView) {
        m_loadingView = true;
        loadView();
        m_loadingView = false;
        // Reached when an overriding loadView() sets no view. The base version ends with one in
        // place.
        if (!m_view)
            setView(std::make_shared<UIView>(CGRect(
                QPointF(0, 0), UIDevice::screenSize(UIDevice::currentDevice().userInterfaceIdiom(), true))));
        viewDidLoad();
    }
    return m_view;
}

void UIViewController::setView(const std::shared_ptr<UIView> &view)
{
    if (m_view && m_view->viewController() == this) m_view->setViewController(nullptr);
    m_view = view;
    if (m_view) m_view->setViewController(this);
}

void UIViewController::loadView()
{
    // A view from the file can arrive through setOutlet() or addNibChild(), which both end in
    // setView(), so m_view tells whether the file supplied one. A failed load is logged and still
    // gets the plain view below.
    if (!m_nibName.isEmpty()) {
        if (!InterfaceLoader::loadNibNamed(m_nibName, this))
            Log::line(QStringLiteral("Could not load the interface file %1").arg(m_nibName));
        else if (!m_view)
            Log::line(QStringLiteral("The interface file %1 does not set the view outlet").arg(m_nibName));
    }
    if (m_view) return;
    // The device's screen size serves only until there is a key window. From then on the
    // application frame is used, which leaves out a visible status bar.
    CGSize size = UIDevice::screenSize(UIDevice::currentDevice().userInterfaceIdiom(), true);
    if (auto window
        = UIApplication::sharedApplication() ? UIApplication::sharedApplication()->keyWindow() : nullptr)
        size = window->applicationFrame().size();
    auto plain = std::make_shared<UIView>(CGRect(QPointF(0, 0), size));
    plain->setBackgroundColor(Qt::white);
    setView(plain);
}

// The base answer is portrait only. UIWindow::windowResized() asks this before it turns, so a
// screen that should turn to landscape has to override it.
bool UIViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    return orientation == UIInterfaceOrientationPortrait;
}

UIInterfaceOrientation UIViewController::interfaceOrientation() const
{
    if (orientationProvider()) return orientationProvider()();
    auto app = UIApplication::sharedApplication();
    return app ? app->statusBarOrientation() : UIInterfaceOrientationPortrait;
}

void UIViewController::setInterfaceOrientationProvider(std::function<UIInterfaceOrientation()> provider)
{
    orientationProvider() = std::move(provider);
}

void UIViewController::setTitle(const QString &title)
{
    m_title = title;
    m_navigationItem.setTitle(title);
    // The tab label follows the title only while it is empty. After setTitle("A") and
    // setTitle("B") the navigation item reads B and the tab still reads A.
    if (m_tabBarItem.title.isEmpty()) m_tabBarItem.title = title;
}

UINavigationController *UIViewController::navigationController() const
{
    // parentViewController() falls back to the presenter when there is no container, so a modal
    // screen finds the navigation controller of the screen that presented it. The walk starts at
    // the parent, so a navigation controller does not find itself.
    for (UIViewController *c = parentViewController(); c; c = c->parentViewController())
        if (auto nav = dynamic_cast<UINavigationController *>(c)) return nav;
    return nullptr;
}

UITabBarController *UIViewController::tabBarController() const
{
    for (UIViewController *c = parentViewController(); c; c = c->parentViewController())
        if (auto tabs = dynamic_cast<UITabBarController *>(c)) return tabs;
    return nullptr;
}

UIResponder *UIViewController::nextResponder() const
{
    // Reads m_view rather than view(), so walking the responder chain never loads a view.
    return m_view ? m_view->superview() : nullptr;
}

std::vector<UIViewController *> UIViewController::appearanceTargets() const
{
    // The modal covers the children, which were told they disappear when it came up, so appearance
    // calls go to it alone. Rotation calls go to both.
    if (m_hostedModal) return { m_hostedModal };
    return visibleChildren();
}

UIViewController *UIViewController::frontmostController()
{
    if (m_hostedModal) return m_hostedModal->frontmostController();
    // A child that answers with itself does not end the search, so a modal over a later child is
    // still found. With no modal anywhere a container returns itself, not its child, and so its
    // own rotation answer counts.
    for (UIViewController *child : visibleChildren())
        if (UIViewController *front = child->frontmostController(); front != child) return front;
    return this;
}

void UIViewController::sendViewWillAppear(bool animated)
{
    viewWillAppear(animated);
    // The targets are read after the hook has run, so children swapped in viewWillAppear() get the
    // call.
    for (UIViewController *child : appearanceTargets())
        child->sendViewWillAppear(animated);
}

void UIViewController::sendViewDidAppear(bool animated)
{
    // Set before the hook, so a modal presented from viewDidAppear() over this controller finds
    // its host visible and gets its appearance calls.
    m_appeared = true;
    viewDidAppear(animated);
    for (UIViewController *child : appearanceTargets())
        child->sendViewDidAppear(animated);
}

void UIViewController::sendViewWillDisappear(bool animated)
{
    viewWillDisappear(animated);
    for (UIViewController *child : appearanceTargets())
        child->sendViewWillDisappear(animated);
}

void UIViewController::sendViewDidDisappear(bool animated)
{
    m_appeared = false;
    viewDidDisappear(animated);
    for (UIViewController *child : appearanceTargets())
        child->sendViewDidDisappear(animated);
}

void UIViewController::sendWillRotate(UIInterfaceOrientation orientation, double duration)
{
    willRotateToInterfaceOrientation(orientation, duration);
    // Screens under a modal turn as well, so they are ready when it is dismissed.
    auto children = visibleChildren();
    if (m_hostedModal) children.push_back(m_hostedModal);
    for (UIViewController *child : children)
        child->sendWillRotate(orientation, duration);
}

void UIViewController::sendDidRotate(UIInterfaceOrientation from)
{
    didRotateFromInterfaceOrientation(from);
    auto children = visibleChildren();
    if (m_hostedModal) children.push_back(m_hostedModal);
    for (UIViewController *child : children)
        child->sendDidRotate(from);
}

void UIViewController::presentModalViewController(
    const std::shared_ptr<UIViewController> &controller, bool animated)
{
    // A presenter holds one modal at a time: a second request is ignored until the first is
    // dismissed.
    if (!controller || m_modal || controller.get() == this) return;
    // The modal covers the screen of the presenter's topmost container below the window's
    // root controller, so a screen the root controller pushes later still shows above it.
    UIViewController *host = this;
    // With a window root R holding T, and T holding S, a call on S climbs to T and stops there,
    // because T's parent is the root. A presenter that is itself the root stays the host.
    while (host->m_parent && !isWindowRoot(host->m_parent) && !isWindowRoot(host))
        host = host->m_parent;
    while (host->m_hostedModal) // over a modal already shown there
        host = host->m_hostedModal;
    bool visible = host->isAppeared();
    // Taken once and copied into the callback, so the did calls reach the same controllers as the
    // will calls. A host without children is itself the covered screen. Its hooks are called
    // directly, not through the send methods, so isAppeared() stays true while it is covered, and
    // dismissal relies on that.
    std::vector<UIViewController *> covered = host->visibleChildren();
    bool coversHost = covered.empty();

    m_modal = controller;
    controller->m_presenting = this;
    controller->m_modalHost = host;
    if (visible) {
        if (coversHost) host->viewWillDisappear(animated);
        for (auto c : covered)
            c->sendViewWillDisappear(animated);
    }
    host->m_hostedModal = controller.get();
    auto hostView = host->view();
    // This can load the modal's view. The links are already set, so its viewDidLoad() can reach
    // the presenter through parentViewController().
    auto modalView = controller->view();
    CGRect target = hostView->bounds();
    modalView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    if (visible) controller->sendViewWillAppear(animated);
    // Weak, so a running slide keeps neither controller alive. If either is gone when it stops, no
    // did calls are sent.
    std::weak_ptr<UIViewController> weakModal = controller;
    std::weak_ptr<UIObject> weakHost = host->weak_from_this();
    auto finished = [weakModal, weakHost, covered, coversHost, host, visible, animated] {
        auto modal = weakModal.lock();
        auto keepHost = weakHost.lock();
        if (!modal || !keepHost || !visible) return;
        if (coversHost) host->viewDidDisappear(animated);
        for (auto c : covered)
            c->sendViewDidDisappear(animated);
        modal->sendViewDidAppear(animated);
    };
    if (animated && visible) {
        // Placed one height below before the animation block opens, so only the move up is
        // animated. With bounds of 320 by 460 the view starts at y 460 and ends at y 0.
        modalView->setFrame(target.translated(0, target.height()));
        hostView->addSubview(modalView);
        UIView::beginAnimations();
        UIView::setAnimationDuration(kModalDuration);
        UIView::setAnimationDidStopCallback([finished](const QString &, bool, void *) { finished(); });
        modalView->setFrame(target);
        UIView::commitAnimations();
    } else {
        modalView->setFrame(target);
        hostView->addSubview(modalView);
        finished();
    }
}

void UIViewController::dismissModalViewControllerAnimated(bool animated)
{
    // The search begins with this controller, so one that has presented a modal dismisses that
    // modal, not itself. From a screen inside a modal container it climbs through the container to
    // the presenter. If none is found, nothing happens.
    UIViewController *presenter = this;
    while (presenter && !presenter->m_modal)
        presenter = presenter->parentViewController();
    if (!presenter) return;
    // Keeps the modal alive once the presenter lets go of it. The callback's copy then holds it
    // until the slide has stopped.
    std::shared_ptr<UIViewController> modal = presenter->m_modal;
    UIViewController *host = modal->m_modalHost;
    if (!host) {
        presenter->m_modal.reset();
        return;
    }
    bool visible = host->isAppeared() || modal->isAppeared();
    // Cleared before the appearance calls, so the host's appearanceTargets() and
    // frontmostController() look at its children again.
    host->m_hostedModal = nullptr;
    std::vector<UIViewController *> uncovered = host->visibleChildren();
    bool uncoversHost = uncovered.empty();
    if (visible) {
        modal->sendViewWillDisappear(animated);
        if (uncoversHost) host->viewWillAppear(animated);
        for (auto c : uncovered)
            c->sendViewWillAppear(animated);
    }
    presenter->m_modal.reset();
    // Dropped only after the will calls, so viewWillDisappear() can still read the presenter. By
    // viewDidDisappear() it is null.
    modal->m_presenting = nullptr;
    modal->m_modalHost = nullptr;
    auto modalView = modal->view();
    std::weak_ptr<UIObject> weakHost = host->weak_from_this();
    auto finished = [modal, modalView, weakHost, uncovered, uncoversHost, host, visible, animated] {
        // Comes before the visibility test, because the view has to leave even when no appearance
        // calls are due.
        modalView->removeFromSuperview();
        auto keepHost = weakHost.lock();
        if (!visible || !keepHost) return;
        modal->sendViewDidDisappear(animated);
        if (uncoversHost) host->viewDidAppear(animated);
        for (auto c : uncovered)
            c->sendViewDidAppear(animated);
    };
    if (animated && visible) {
        UIView::beginAnimations();
        UIView::setAnimationDuration(kModalDuration);
        UIView::setAnimationDidStopCallback([finished](const QString &, bool, void *) { finished(); });
        modalView->setFrame(modalView->frame().translated(0, modalView->bounds().height()));
        UIView::commitAnimations();
    } else {
        finished();
    }
}

// The order of title and tabTitle does not matter: tabTitle overwrites the label, and setTitle()
// leaves a filled one alone. A tag that cannot be read becomes 0 and an unreadable flag becomes
// false.
bool UIViewController::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("title"))
        setTitle(value.toString());
    else if (key == QLatin1String("nibName"))
        m_nibName = value.toString();
    else if (key == QLatin1String("tabTitle"))
        m_tabBarItem.title = value.toString();
    else if (key == QLatin1String("tabImage"))
        m_tabBarItem.image = InterfaceValue::toImage(value);
    else if (key == QLatin1String("tabTag"))
        m_tabBarItem.tag = InterfaceValue::toInt(value).value_or(0);
    else if (key == QLatin1String("hidesBottomBarWhenPushed"))
        m_hidesBottomBarWhenPushed = InterfaceValue::toBool(value).value_or(false);
    else
        return UIResponder::setValueForKey(key, value);
    return true;
}

bool UIViewController::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    if (name == QLatin1String("view")) {
        auto view = std::dynamic_pointer_cast<UIView>(object);
        // An object that is not a view is refused, while a null object passes and clears the view.
        if (object && !view) return false;
        setView(view);
        return true;
    }
    return UIResponder::setOutlet(name, object);
}

bool UIViewController::addNibChild(const std::shared_ptr<UIObject> &child)
{
    // Tried first so that containers can take the controller through their addChildFromNib(). The
    // base class refuses it.
    if (auto controller = std::dynamic_pointer_cast<UIViewController>(child))
        return addChildFromNib(controller);
    if (auto view = std::dynamic_pointer_cast<UIView>(child)) {
        setView(view); // a controller written with its view inside
        return true;
    }
    return false;
}
