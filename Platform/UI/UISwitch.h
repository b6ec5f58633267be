// An on/off switch; a tap flips it and reports value changed.
#pragma once

#include "UIControl.h"

class UISwitch : public UIControl
{
public:
    UISwitch();
    explicit UISwitch(const CGRect &frame);

    bool isOn() const { return m_on; }
    void setOn(bool on, bool animated = false); // no event, as on the platform

    void touchesEnded(const UITouchSet &touches, const UIEvent &event) override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    bool m_on = false;
};
