// Ends a registration or a sign-in: the user types a four-character PIN
// twice, then the account from the server is stored under it, signed in and
// the home tabs shown.
#pragma once

#include "Platform/UI/UITextFieldDelegate.h"
#include "Platform/UI/UIViewController.h"

class UITextField;

class CreatePinView : public UIViewController, public UITextFieldDelegate
{
public:
    static constexpr int kPinLength = 4;

    CreatePinView();

    // The account from the registration server's answer, held in memory until stored.
    void setUsername(const QString &username) { m_username = username; }
    void setPassword(const QString &password) { m_password = password; }
    void setXmppServer(const QString &xmppServer) { m_xmppServer = xmppServer; }
    void setXmppBot(const QString &xmppBot) { m_xmppBot = xmppBot; }
    QString username() const { return m_username; }
    QString xmppServer() const { return m_xmppServer; }
    QString xmppBot() const { return m_xmppBot; }

    void setPinButtonTouched(UIObject *sender);
    bool textFieldShouldChangeCharactersInRangeReplacementString(
        UITextField *field, int location, int length, const QString &replacement) override;

    UITextField *txtPin() const { return m_txtPin.get(); }
    UITextField *txtConfirmPin() const { return m_txtConfirmPin.get(); }

    void viewDidLoad() override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    std::shared_ptr<UITextField> m_txtPin;
    std::shared_ptr<UITextField> m_txtConfirmPin;
    QString m_username;
    QString m_password;
    QString m_xmppServer;
    QString m_xmppBot;
};
