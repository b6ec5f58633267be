/*
 * Watches one text field, mirrors its length in a row of boxes and unlocks the app once the text
 * is a valid PIN. Loading the view builds the boxes and gives the field the focus, so typing works
 * at once. Each text change then passes through passcodeTextChanged, which relights the boxes and
 * asks the app delegate about a full-length entry. A match is parked in m_pin for pinEntered,
 * which a short timer calls; anything else of that length or longer empties the field for another
 * try.
 */
#include "PinEntryView.h"

#include "Classes/core/TavroAppDelegate.h"
#include "Classes/core/UIUtilities.h"
#include "PasswordBox.h"
#include "Platform/UI/InterfaceValue.h"
#include "Platform/UI/MainRunLoop.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UITextField.h"

#include <cmath>

PinEntryView::PinEntryView()
    : UIViewController(QStringLiteral("PinEntryView"))
{
    setClassName(QStringLiteral("PinEntryView"));
}

bool PinEntryView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    // The chain stops at the first name that binds; the base class sees only names that none of
    // these four took.
    return bindOutlet(name, "dummyInput", object, m_dummyInput)
        || bindOutlet(name, "passwordView", object, m_passwordView)
        || bindOutlet(name, "shadowView", object, m_shadowView)
        || bindOutlet(name, "forgotPin", object, m_forgotPin) || UIViewController::setOutlet(name, object);
}

bool PinEntryView::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("isAwakeFromSleep")) {
        // A value that cannot be read as a boolean counts as false, which means a full sign-in.
        setIsAwakeFromSleep(InterfaceValue::toBool(value).value_or(false));
        return true;
    }
    return UIViewController::setValueForKey(key, value);
}

bool PinEntryView::performAction(const QString &selector, UIObject *sender)
{
    if (selector == QLatin1String("passcodeTextChanged:"))
        passcodeTextChanged(sender);
    else if (selector == QLatin1String("forgotPinButtonTouched:"))
        forgotPinButtonTouched(sender);
    else
        return UIViewController::performAction(selector, sender);
    return true;
}

void PinEntryView::viewDidLoad()
{
    UIViewController::viewDidLoad();
    layOutBoxes();
    if (m_shadowView) {
        CGRect frame = m_shadowView->frame();
        // Puts the shadow's top edge at the view's height, just below its visible area.
        frame.moveTop(view()->frame().height());
        m_shadowView->setFrame(frame);
    }
    if (m_dummyInput) m_dummyInput->becomeFirstResponder();
}

void PinEntryView::layOutBoxes()
{
    if (!m_passwordView) return;
    // Four boxes have three gaps between them, so the gaps take 3 * 20 = 60 points; what is left
    // of the width is split evenly on both sides.
    const double needed = kPinLength * PasswordBox::kSize + (kPinLength - 1) * kBoxGap;
    const CGRect area = m_passwordView->frame();
    double x = std::trunc((area.width() - needed) / 2);
    for (int i = 0; i < kPinLength; ++i) {
        auto box = std::make_shared<PasswordBox>(CGRect());
        CGSize size = box->bounds().size();
        box->setFrame(CGRect(x, (area.height() - size.height()) / 2, size.width(), size.height()));
        m_passwordView->addSubview(box);
        x = std::trunc(x + size.width() + kBoxGap);
    }
}

void PinEntryView::highlightBoxes(int count)
{
    if (!m_passwordView) return;
    int i = 0;
    for (const auto &subview : m_passwordView->subviews()) {
        // The index counts subviews of any kind, so the boxes have to come first in passwordView.
        // A count of 2 lights indices 0 and 1 and darkens the rest.
        if (auto box = std::dynamic_pointer_cast<PasswordBox>(subview)) box->setHilite(i < count);
        ++i;
    }
}

void PinEntryView::passcodeTextChanged(UIObject *)
{
    if (!m_dummyInput) return;
    const QString text = m_dummyInput->text();
    highlightBoxes(int(text.size()));
    if (text.size() < kPinLength) return;
    auto app = TavroAppDelegate::sharedInstance();
    if (text.size() == kPinLength && app && app->isValidPin(text)) {
        m_pin = text;
        // The fourth box is seen lit before the screen goes.
        std::weak_ptr<PinEntryView> self = sharedAs<PinEntryView>();
        // The weak pointer lets the screen go away during the delay; the timer then does nothing.
        MainRunLoop::main().performAfterDelay(kUnlockDelay, [self] {
            if (auto screen = self.lock()) screen->pinEntered();
        });
        return;
    }
    if (text.size() == kPinLength)
        UIUtilities::showAlert(QStringLiteral("Invalid PIN"), QStringLiteral("Please enter a valid PIN"));
    // Text longer than four characters, as from a paste, gets here without an alert.
    m_dummyInput->setText(QString());
    highlightBoxes(0);
}

void PinEntryView::pinEntered()
{
    auto app = TavroAppDelegate::sharedInstance();
    if (!app || m_pin.isEmpty()) return;
    // The member is cleared before the app is called, so a second call finds it empty and returns.
    const QString pin = m_pin;
    m_pin.clear();
    if (!m_isAwakeFromSleep) app->loginSavedUserWithPin(pin);
    app->loadHomeView();
}

void PinEntryView::forgotPinButtonTouched(UIObject *)
{
    if (auto app = TavroAppDelegate::sharedInstance()) app->resetPin();
}
