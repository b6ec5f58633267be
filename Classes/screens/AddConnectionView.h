// The form that adds a workstation: a display name and the connection code,
// sent as the register command to the service's bot, whose answer either
// closes the form or is shown as an error.
#pragma once

#include "AddConnectionViewDelegate.h"
#include "Classes/core/XmppMessage.h"
#include "Platform/UI/UITextFieldDelegate.h"
#include "Platform/UI/UIViewController.h"

#include <memory>

class UIActivityIndicatorView;
class UIButton;
class UITextField;

// One object plays three parts: the screen, the receiver of the bot's reply and the delegate of
// its text fields. It has to be owned by a shared_ptr, since it passes a shared reference to
// itself when sending.
class AddConnectionView : public UIViewController, public XmppReplyDelegate, public UITextFieldDelegate
{
public:
    // Passed to the app delegate with every register command sent.
    static constexpr float kRegisterTimeout = 10.0f;

    AddConnectionView();
    ~AddConnectionView() override;

    // Null when no delegate was set or the opener no longer exists.
    std::shared_ptr<AddConnectionViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<AddConnectionViewDelegate> &delegate) { m_delegate = delegate; }

    void addButtonTouched(UIObject *sender);
    void xmppClientDidReceiveMessage(XmppClient *client, const XmlElement::Ptr &message) override;
    bool textFieldShouldReturn(UITextField *field) override;

    // These four return borrowed pointers, null until setOutlet has bound the control; the form
    // keeps the ownership.
    UITextField *txtName() const { return m_txtName.get(); }
    UITextField *txtCode() const { return m_txtCode.get(); }
    UIButton *createButton() const { return m_createButton.get(); }
    UIActivityIndicatorView *actIndicator() const { return m_actIndicator.get(); }

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    // Switches button and indicator together, so that a second request cannot be started by the
    // button while one is pending.
    void setPending(bool pending);

    std::shared_ptr<UITextField> m_txtName;
    std::shared_ptr<UITextField> m_txtCode;
    std::shared_ptr<UIButton> m_createButton;
    std::shared_ptr<UIActivityIndicatorView> m_actIndicator;
    // Weak, so the form does not keep its opener alive and the two cannot hold each other in a
    // cycle.
    std::weak_ptr<AddConnectionViewDelegate> m_delegate;
    // Set by the destructor; a reply handled after that is ignored.
    bool m_isClosed = false;
};
