/*
 * Shows a centred name on a dark background, taken from the constructor or from the "standsFor"
 * key of an interface file.
 */
#include "PlaceholderViewController.h"

#include "UIFont.h"
#include "UILabel.h"

PlaceholderViewController::PlaceholderViewController(const QString &standsFor)
    : m_standsFor(standsFor)
{
    setTitle(standsFor);
}

void PlaceholderViewController::setStandsFor(const QString &name)
{
    m_standsFor = name;
    // Only an empty title is filled, so one set earlier stays, even when the name changes later.
    if (title().isEmpty()) setTitle(name);
}

void PlaceholderViewController::loadView()
{
    auto view = std::make_shared<UIView>(CGRect(0, 0, 320, 460));
    view->setBackgroundColor(QColor(35, 35, 35));
    auto label = std::make_shared<UILabel>(CGRect(10, 0, 300, 460));
    label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    label->setTextAlignment(UITextAlignmentCenter);
    label->setTextColor(QColor(200, 200, 200));
    label->setFont(UIFont::boldSystemFontOfSize(20));
    // Zero means no line limit, so a long name can wrap.
    label->setNumberOfLines(0);
    // The text is copied in once; later name changes don't reach a label already built.
    label->setText(m_standsFor);
    view->addSubview(label);
    setView(view);
}

bool PlaceholderViewController::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("standsFor")) {
        setStandsFor(value.toString());
        return true;
    }
    return UIViewController::setValueForKey(key, value);
}
