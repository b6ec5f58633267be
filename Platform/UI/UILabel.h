// A line (or lines) of plain text: font, colour, alignment, shadow and
// shrinking to fit. The text is never read as markup.
#pragma once

#include "UIView.h"

#include <QFont>

// Keeps a label's text and look as plain values behind inline getters, with measuring and painting
// done in overrides of the UIView methods. font() gives back the stored font, while fittedFont()
// is a separate call for the font used in drawing, so code that measures or matches what is on
// screen needs the second one.
class UILabel : public UIView
{
public:
    UILabel();
    explicit UILabel(const CGRect &frame);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color);
    QColor highlightedTextColor() const { return m_highlightedTextColor; }
    void setHighlightedTextColor(const QColor &color);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    UITextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(UITextAlignment alignment);
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor &color);
    CGSize shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(const CGSize &offset);
    int numberOfLines() const { return m_numberOfLines; }
    void setNumberOfLines(int lines);
    bool adjustsFontSizeToFitWidth() const { return m_adjustsFontSize; }
    void setAdjustsFontSizeToFitWidth(bool on);
    double minimumFontSize() const { return m_minimumFontSize; }
    void setMinimumFontSize(double size);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // The font the text is drawn with now, after shrinking to fit the width.
    QFont fittedFont() const;

    CGSize sizeThatFits(const CGSize &size) const override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_textColor = Qt::black;
    // Starts as an invalid QColor, so isValid() tells a label with no highlight colour from one
    // where a colour was chosen.
    QColor m_highlightedTextColor;
    bool m_highlighted = false;
    UITextAlignment m_alignment = UITextAlignmentLeft;
    // Alpha 0 makes the default shadow fully transparent: the offset below is not zero, yet no
    // shadow can be seen until a colour is set.
    QColor m_shadowColor = QColor(0, 0, 0, 0);
    CGSize m_shadowOffset = CGSize(0, -1);
    int m_numberOfLines = 1;
    bool m_adjustsFontSize = false;
    double m_minimumFontSize = 0;
    bool m_enabled = true;
};
