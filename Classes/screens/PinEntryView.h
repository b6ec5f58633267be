// The lock screen: four characters typed into a hidden field, shown as four
// boxes, checked against the stored account; the first PIN of a run signs
// in, later ones only unlock. A forgotten PIN leads back to registration.
#pragma once

#include "Platform/UI/UIViewController.h"

class UIButton;
class UIImageView;
class UITextField;

class PinEntryView : public UIViewController
{
public:
    static constexpr int kPinLength = 4;
    static constexpr double kBoxGap = 20.0;
    static constexpr double kUnlockDelay = 0.1;

    PinEntryView();

    bool isAwakeFromSleep() const { return m_isAwakeFromSleep; }
    void setIsAwakeFromSleep(bool awake) { m_isAwakeFromSleep = awake; }

    void passcodeTextChanged(UIObject *sender);
    void pinEntered();
    void forgotPinButtonTouched(UIObject *sender);

    UITextField *dummyInput() const { return m_dummyInput.get(); }
    UIView *passwordView() const { return m_passwordView.get(); }
    UIImageView *shadowView() const { return m_shadowView.get(); }
    UIButton *forgotPin() const { return m_forgotPin.get(); }

    void viewDidLoad() override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    void layOutBoxes();
    void highlightBoxes(int count);

    std::shared_ptr<UITextField> m_dummyInput;
    std::shared_ptr<UIView> m_passwordView;
    std::shared_ptr<UIImageView> m_shadowView;
    std::shared_ptr<UIButton> m_forgotPin;
    bool m_isAwakeFromSleep = false;
    QString m_pin; // held only until the unlock runs
};
