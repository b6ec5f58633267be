// The spinning activity wheel: started and stopped, hidden when stopped.
#pragma once

#include "UIView.h"

// The order is significant: the "style" key supplies these values as the numbers 0 to 2.
enum UIActivityIndicatorViewStyle {
    UIActivityIndicatorViewStyleWhiteLarge,
    UIActivityIndicatorViewStyleWhite,
    UIActivityIndicatorViewStyleGray,
};

class UIActivityIndicatorView : public UIView
{
public:
    UIActivityIndicatorView();
    explicit UIActivityIndicatorView(const CGRect &frame);

    void startAnimating();
    void stopAnimating();
    // Also true under a manual clock, where startAnimating() sets the flag but no timer.
    bool isAnimating() const { return m_animating; }
    bool hidesWhenStopped() const { return m_hidesWhenStopped; }
    void setHidesWhenStopped(bool on);
    UIActivityIndicatorViewStyle style() const { return m_style; }
    void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style);

    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    void tick();
    bool m_animating = false;
    // On from the start, which matches the constructor hiding the view.
    bool m_hidesWhenStopped = true;
    UIActivityIndicatorViewStyle m_style = UIActivityIndicatorViewStyleWhite;
    int m_phase = 0;
    // Id of the latest timer, replaced by each tick so that stopAnimating() can cancel the one
    // still waiting.
    quint64 m_timer = 0;
};
