// A horizontal slider between a minimum and a maximum; dragging the thumb
// reports value changed (continuously, or once at the end).
#pragma once

#include "UIControl.h"

class UISlider : public UIControl
{
public:
    UISlider();
    explicit UISlider(const CGRect &frame);

    float value() const { return m_value; }
    // Clamps to the limits, ignores NaN and infinity, and sends no event; only tracking reports
    // changes.
    void setValue(float value, bool animated = false);
    float minimumValue() const { return m_min; }
    void setMinimumValue(float value);
    float maximumValue() const { return m_max; }
    void setMaximumValue(float value);
    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool on) { m_continuous = on; }

    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

protected:
    bool beginTracking(const CGPoint &point, const UIEvent &event) override;
    bool continueTracking(const CGPoint &point, const UIEvent &event) override;
    void endTracking(const CGPoint &point, const UIEvent &event) override;

private:
    // The inverse of thumbX(); a change to the thumb's travel in one must be made in the other.
    float valueAt(double x) const;
    double thumbX() const;
    float m_value = 0.5f;
    float m_min = 0.0f;
    float m_max = 1.0f;
    // When false, a drag reports value changed once, at its end, and only if the value changed on
    // the way.
    bool m_continuous = true;
    // Cleared by beginTracking, set by continueTracking and read by endTracking.
    bool m_changedWhileTracking = false;
};
