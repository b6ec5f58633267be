// The registration and sign-in screen: signs in with an existing account or
// creates one at the registration server of the chosen region, and hands
// the account from the server's answer to the PIN creation screen.
#pragma once

#include "Platform/UI/UIAlertViewDelegate.h"
#include "Platform/UI/UITextFieldDelegate.h"
#include "Platform/UI/UIViewController.h"
#include "WebDownloader.h"

#include <memory>

class UIActivityIndicatorView;
class UIButton;
class UITextField;

// Acts as delegate for the region alert and for its own downloader, which is given a plain pointer
// to this screen and is destroyed with it.
class NewUserView : public UIViewController,
                    public UITextFieldDelegate,
                    public UIAlertViewDelegate,
                    public WebDownloaderDelegate
{
public:
    static constexpr double kRequestTimeout = 10.0;
    // How far the slider view moves down while the confirmation and region boxes fade in.
    static constexpr double kSlideDistance = 40.0;
    static constexpr double kSlideSeconds = 0.5;

    NewUserView();
    ~NewUserView() override;

    bool createNewUser() const { return m_createNewUser; }
    QString accountServerUrl() const { return m_accountServerUrl; }

    void createNewButtonTouched(UIObject *sender);
    void regionTextboxTouched(UIObject *sender);
    void signInButtonTouched(UIObject *sender);

    void alertViewClickedButtonAtIndex(UIAlertView *alert, int index) override;
    bool textFieldShouldBeginEditing(UITextField *field) override;
    bool textFieldShouldReturn(UITextField *field) override;
    void webDownloadReady(WebDownloader *downloader, const QByteArray &body, const QVariant &cookie) override;
    void webDownloadError(WebDownloader *downloader, const QString &message, const QVariant &cookie) override;

    // These getters lend pointers that the screen goes on owning; each is null while its outlet is
    // not bound.
    UITextField *usernameBox() const { return m_usernameBox.get(); }
    UITextField *passwordBox() const { return m_passwordBox.get(); }
    UITextField *confirmPasswordBox() const { return m_confirmPasswordBox.get(); }
    UITextField *regionBox() const { return m_regionBox.get(); }
    UIButton *signInButton() const { return m_signInButton.get(); }
    UIButton *createNewButton() const { return m_createNewButton.get(); }
    UIView *sliderView() const { return m_sliderView.get(); }
    UIActivityIndicatorView *actIndicator() const { return m_actIndicator.get(); }

    void viewDidLoad() override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    // Shows the warning itself, so a caller has only to stop when it returns false.
    bool newAccountFieldsAreValid() const;
    void setBusy(bool busy);
    // For failures found in an answer that did arrive; a failed transfer goes through
    // webDownloadError.
    void answerError(const QString &message);

    std::shared_ptr<UITextField> m_usernameBox;
    std::shared_ptr<UITextField> m_passwordBox;
    std::shared_ptr<UITextField> m_confirmPasswordBox;
    std::shared_ptr<UITextField> m_regionBox;
    std::shared_ptr<UIButton> m_signInButton;
    std::shared_ptr<UIButton> m_createNewButton;
    std::shared_ptr<UIView> m_sliderView;
    std::shared_ptr<UIActivityIndicatorView> m_actIndicator;
    // Null until viewDidLoad creates it.
    std::unique_ptr<WebDownloader> m_webDownloader;
    // Goes from false to true once and never back, because this screen offers no return to signing
    // in.
    bool m_createNewUser = false;
    // The base address without its query; emptied by viewDidLoad and filled by the region choice.
    QString m_accountServerUrl;
};
