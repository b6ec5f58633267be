// A push button: title, title colour, image and background image per control
// state (falling back to the normal state), custom or rounded-rectangle look.
#pragma once

#include "UIControl.h"
#include "UILabel.h"

#include <map>

class UIImage;

// Interface files give the type as a number from 0 to 5, so the order matters and a new entry
// needs a wider clamp in setValueForKey().
enum UIButtonType {
    UIButtonTypeCustom,
    UIButtonTypeRoundedRect,
    UIButtonTypeDetailDisclosure,
    UIButtonTypeInfoLight,
    UIButtonTypeInfoDark,
    UIButtonTypeContactAdd,
};

class UIButton : public UIControl
{
public:
    UIButton();
    explicit UIButton(const CGRect &frame, UIButtonType type = UIButtonTypeCustom);
    static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);

    UIButtonType buttonType() const { return m_type; }
    void setButtonType(UIButtonType type);

    // The state is a combination of UIControlState bits, and setting the same combination again
    // replaces its entry.
    void setTitle(const QString &title, unsigned state);
    QString titleForState(unsigned state) const;
    void setTitleColor(const QColor &color, unsigned state);
    QColor titleColorForState(unsigned state) const;
    void setTitleShadowColor(const QColor &color, unsigned state);
    void setImage(const std::shared_ptr<UIImage> &image, unsigned state);
    std::shared_ptr<UIImage> imageForState(unsigned state) const;
    void setBackgroundImage(const std::shared_ptr<UIImage> &image, unsigned state);
    std::shared_ptr<UIImage> backgroundImageForState(unsigned state) const;

    // These three read the control's state at the time of the call, so the answer can change when
    // the button is pressed or disabled.
    QString currentTitle() const { return titleForState(state()); }
    std::shared_ptr<UIImage> currentImage() const { return imageForState(state()); }
    std::shared_ptr<UIImage> currentBackgroundImage() const { return backgroundImageForState(state()); }
    // Carries the title's font, shadow offset and alignment.
    UILabel *titleLabel() { return &m_titleLabel; }
    bool adjustsImageWhenHighlighted() const { return m_adjustsImage; }
    // Matters only while no highlighted image is set, since such an image is never darkened.
    void setAdjustsImageWhenHighlighted(bool on) { m_adjustsImage = on; }

    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    // Defined in the source file, so it can only be used there.
    template <class T> T lookup(const std::map<unsigned, T> &table, unsigned state) const;

    UIButtonType m_type = UIButtonTypeCustom;
    // In each table a missing key means fall back, while a stored empty value is used as it is.
    std::map<unsigned, QString> m_titles;
    std::map<unsigned, QColor> m_titleColors;
    std::map<unsigned, QColor> m_shadowColors;
    std::map<unsigned, std::shared_ptr<UIImage>> m_images;
    std::map<unsigned, std::shared_ptr<UIImage>> m_backgrounds;
    // The text to draw comes from m_titles, not from this label. As a direct member it lives
    // exactly as long as the button, and so does the pointer titleLabel() returns.
    UILabel m_titleLabel;
    bool m_adjustsImage = true;
};
