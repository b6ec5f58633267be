/*
 * Keeps an ordered stack of view controllers and shows the last one in a content view below the
 * bar. The push, pop and replace calls change m_stack first and then call transition(), which
 * refreshes the bar, swaps the views and sends the appearance calls; removed controllers are
 * released after that. Until the view is loaded only the state changes, and loadView() later shows
 * whatever is on top. m_shown is the screen whose view was last put in place, and
 * m_transitionSerial lets the end of an animation see that a newer transition has begun.
 */
#include "UINavigationController.h"

#include "InterfaceValue.h"
#include "MainRunLoop.h"

#include <algorithm>

UINavigationController::UINavigationController()
{
    // Made here and not in loadView(), because adopt() and navigationBar() need the bar before the
    // view is loaded.
    m_bar = std::make_shared<UINavigationBar>(this);
}

UINavigationController::UINavigationController(const std::shared_ptr<UIViewController> &root)
    : UINavigationController()
{
    if (root) {
        m_stack.push_back(root);
        adopt(root);
    }
}

UINavigationController::~UINavigationController()
{
    // Children are shared and may outlive this object, so their parent link is cleared, except for
    // one that by now belongs to another container.
    for (auto &controller : m_stack)
        if (controller->containerViewController() == this) controller->setParentViewController(nullptr);
}

// Links a controller to this container and has the bar rebuilt whenever its navigation item
// changes. This covers covered screens as well as the top one, since the back button takes its
// title from the screen below.
void UINavigationController::adopt(const std::shared_ptr<UIViewController> &controller)
{
    controller->setParentViewController(this);
    UINavigationBar *bar = m_bar.get();
    controller->navigationItem()->setChangeHandler([bar] { bar->refresh(); });
}

// Undoes adopt() for a controller that has left the stack, so m_stack must be updated before the
// call. The first check lets setViewControllers() pass its whole old list: going from A, B, C to
// A, D leaves A alone and releases B and C.
void UINavigationController::release(const std::shared_ptr<UIViewController> &controller)
{
    if (std::find(m_stack.begin(), m_stack.end(), controller) != m_stack.end()) return;
    if (controller->containerViewController() == this) controller->setParentViewController(nullptr);
    controller->navigationItem()->setChangeHandler(nullptr);
}

void UINavigationController::loadView()
{
    auto view = std::make_shared<UIView>(CGRect(0, 0, 320, 460));
    view->setClipsToBounds(true);
    m_content = std::make_shared<UIView>(view->bounds());
    m_content->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    m_content->setClipsToBounds(true);
    view->addSubview(m_content);
    m_bar->setFrame(CGRect(0, 0, view->bounds().width(), UINavigationBar::kHeight));
    // Added after the content view, so the bar lies above it.
    view->addSubview(m_bar);
    m_bar->setHidden(m_barHidden);
    // Must come before layoutContent(), as contentFrame() reports zero width while no view is
    // loaded.
    setView(view);
    layoutContent();
    if (!m_stack.empty()) {
        m_shown = m_stack.back();
        auto shownView = m_shown->view();
        shownView->setFrame(m_content->bounds());
        shownView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        m_content->addSubview(shownView);
    }
    m_bar->refresh();
}

// The area below the bar: for a 320 by 460 view it starts at y = 44 and is 416 high, or takes all
// 460 when the bar is hidden. The height never goes below zero. The isViewLoaded() check keeps a
// mere question about size from loading the view.
CGRect UINavigationController::contentFrame() const
{
    CGRect b = isViewLoaded() ? const_cast<UINavigationController *>(this)->view()->bounds() : CGRect();
    double top = m_barHidden ? 0 : UINavigationBar::kHeight;
    return CGRect(0, top, b.width(), std::max(0.0, b.height() - top));
}

void UINavigationController::layoutContent()
{
    if (m_content) m_content->setFrame(contentFrame());
}

UINavigationBar *UINavigationController::navigationBar()
{
    return m_bar.get();
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool animated)
{
    if (hidden == m_barHidden) return;
    m_barHidden = hidden;
    // Before loading, the stored flag is enough; loadView() applies it.
    if (!isViewLoaded()) return;
    if (animated) {
        UIView::beginAnimations();
        UIView::setAnimationDuration(0.25);
    }
    // The bar has to be visible while it slides, in either direction. Its hidden place is y = -44,
    // just above the view.
    m_bar->setHidden(false);
    CGRect barFrame(
        0, hidden ? -UINavigationBar::kHeight : 0, view()->bounds().width(), UINavigationBar::kHeight);
    m_bar->setFrame(barFrame);
    layoutContent();
    if (animated) UIView::commitAnimations();
    m_bar->setHidden(hidden && !animated);
    if (hidden && animated) {
        std::weak_ptr<UIObject> weakSelf = weak_from_this();
        MainRunLoop::main().performAfterDelay(0.25, [weakSelf] {
            // Reads the flag as it is when the delay ends, so a bar shown again within the 0.25
            // seconds is not hidden by this older call. The weak pointer covers a controller
            // destroyed in the meantime.
            if (auto self = std::static_pointer_cast<UINavigationController>(weakSelf.lock()))
                self->m_bar->setHidden(self->m_barHidden);
        });
    }
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const
{
    return m_stack.empty() ? nullptr : m_stack.back();
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const
{
    auto top = topViewController();
    if (auto modal = modalViewController()) return modal;
    return top;
}

std::vector<UIViewController *> UINavigationController::visibleChildren() const
{
    if (m_shown) return { m_shown.get() };
    return {};
}

void UINavigationController::pushViewController(
    const std::shared_ptr<UIViewController> &controller, bool animated)
{
    // A null controller or one already in the stack is ignored, so a pushed controller appears in
    // it only once.
    if (!controller || std::find(m_stack.begin(), m_stack.end(), controller) != m_stack.end()) return;
    auto previous = topViewController();
    m_stack.push_back(controller);
    adopt(controller);
    transition(previous, controller, 1, animated);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated)
{
    // The root cannot be popped; with one screen or none the result is null.
    if (m_stack.size() < 2) return nullptr;
    auto popped = m_stack.back();
    m_stack.pop_back();
    transition(popped, m_stack.back(), -1, animated);
    // Comes after transition(), so the screen still has its parent when it is told that it will
    // disappear.
    release(popped);
    return popped;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToRootViewControllerAnimated(
    bool animated)
{
    if (m_stack.size() < 2) return {};
    // Copied before the stack is cut, to keep the removed screens alive and return them. From A,
    // B, C the result is B, C, and only C is seen sliding away.
    std::vector<std::shared_ptr<UIViewController>> popped(m_stack.begin() + 1, m_stack.end());
    auto top = m_stack.back();
    m_stack.resize(1);
    transition(top, m_stack.front(), -1, animated);
    for (auto &controller : popped)
        release(controller);
    return popped;
}

void UINavigationController::setViewControllers(
    const std::vector<std::shared_ptr<UIViewController>> &controllers, bool animated)
{
    auto previousTop = topViewController();
    auto old = m_stack;
    m_stack.clear();
    // Nulls and repeats are dropped and the first of each is kept: A, null, B, A becomes A, B.
    for (const auto &controller : controllers)
        if (controller && std::find(m_stack.begin(), m_stack.end(), controller) == m_stack.end())
            m_stack.push_back(controller);
    for (auto &controller : m_stack)
        adopt(controller);
    // A new top that was not in the stack slides in like a push; one that was, like a pop.
    bool wasInStack = std::find(old.begin(), old.end(), topViewController()) != old.end();
    // For an empty list the incoming controller is null, and a loaded view then just loses the
    // screen it showed.
    transition(previousTop, topViewController(), wasInStack ? -1 : 1, animated);
    for (auto &controller : old)
        release(controller);
}

// Swaps the shown screen after m_stack has changed. The view that leaves is taken from m_shown;
// outgoing serves only to detect that the top is the same.
void UINavigationController::transition(const std::shared_ptr<UIViewController> &outgoing,
    const std::shared_ptr<UIViewController> &incoming, int direction, bool animated)
{
    if (m_bar) m_bar->refresh();
    // The same top means nothing to slide, as when only lower screens were replaced; the bar was
    // already refreshed above, so its back button is right.
    if (!isViewLoaded() || outgoing == incoming) {
        if (!isViewLoaded()) m_shown = incoming;
        return;
    }
    bool visible = isAppeared();
    auto shownBefore = m_shown;
    m_shown = incoming;
    int serial = ++m_transitionSerial;
    // Loading the incoming view may show or hide the bar (a screen that
    // needs the whole area hides it in viewDidLoad), so the area is taken after.
    std::shared_ptr<UIView> incomingView = incoming ? incoming->view() : nullptr;
    CGRect area = m_content->bounds();
    std::shared_ptr<UIView> outgoingView = shownBefore ? shownBefore->view() : nullptr;
    if (visible) {
        if (shownBefore) shownBefore->sendViewWillDisappear(animated);
        if (incoming) incoming->sendViewWillAppear(animated);
    }
    if (incomingView) {
        incomingView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // At width 320 a push starts at x = 320 and a pop at x = -320; both end at 0.
        incomingView->setFrame(animated ? area.translated(direction * area.width(), 0) : area);
        m_content->addSubview(incomingView);
    }
    // Weak references, so a running animation does not keep a removed screen or its view alive.
    std::weak_ptr<UIViewController> weakIn = incoming, weakOut = shownBefore;
    std::weak_ptr<UIView> weakOutView = outgoingView;
    std::weak_ptr<UIObject> weakSelf = weak_from_this();
    UINavigationController *self = this;
    // If no shared pointer owns this object, weakSelf is empty from the start, and that must not
    // be taken for a controller that has gone away.
    bool owned = !weakSelf.expired();
    auto done = [self, weakSelf, owned, serial, weakIn, weakOut, weakOutView, visible, animated] {
        auto keepSelf = weakSelf.lock();
        if (owned && !keepSelf) return; // the controller went away before its transition ended
        auto outView = weakOutView.lock();
        auto in = weakIn.lock();
        // Removes the old view unless a newer transition has brought it back. If B is pushed over
        // A and popped before the slide ends, the push finishes with an outdated serial and A
        // shown again, so A's view stays.
        if (outView && (!in || outView != in->view())
            && (self->m_transitionSerial == serial || !self->m_shown || outView != self->m_shown->view()))
            outView->removeFromSuperview();
        // Uses the state from the start of the transition, so each "did" call matches a "will"
        // call sent earlier.
        if (visible) {
            if (auto out = weakOut.lock()) out->sendViewDidDisappear(animated);
            if (in) in->sendViewDidAppear(animated);
        }
    };
    if (!animated) {
        done();
        return;
    }
    if (outgoingView && direction < 0)
        m_content->bringSubviewToFront(outgoingView.get()); // a popped screen slides off above the one below
    UIView::beginAnimations();
    UIView::setAnimationDuration(kTransitionDuration);
    UIView::setAnimationDidStopCallback([done](const QString &, bool, void *) { done(); });
    if (incomingView) incomingView->setFrame(area);
    // A push moves the old screen left by 0.3 of the width, 96 of 320, while the new one covers
    // it; a pop moves it fully off to the right.
    if (outgoingView)
        outgoingView->setFrame(
            direction > 0 ? area.translated(-area.width() * 0.3, 0) : area.translated(area.width(), 0));
    UIView::commitAnimations();
}

bool UINavigationController::addChildFromNib(const std::shared_ptr<UIViewController> &controller)
{
    if (!controller) return false;
    m_stack.push_back(controller);
    adopt(controller);
    // Without a loaded view the stack entry is enough, as loadView() shows the last one added.
    if (isViewLoaded()) transition(m_shown, controller, 1, false);
    return true;
}

bool UINavigationController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    auto top = topViewController();
    return top ? top->shouldAutorotateToInterfaceOrientation(orientation)
               : UIViewController::shouldAutorotateToInterfaceOrientation(orientation);
}

bool UINavigationController::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("navigationBarHidden")) {
        setNavigationBarHidden(InterfaceValue::toBool(value).value_or(false), false);
        return true;
    }
    // These keys belong to the bar, which parses the value and reports the result.
    if (key == QLatin1String("tintColor") || key == QLatin1String("barStyle"))
        return m_bar->setValueForKey(key, value);
    return UIViewController::setValueForKey(key, value);
}
