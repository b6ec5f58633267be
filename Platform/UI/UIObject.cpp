/*
 * Supplies the base answers for keys, outlets, actions and nib children: false, meaning not
 * handled, until a subclass overrides them.
 */
#include "UIObject.h"

UIObject::~UIObject() = default;

bool UIObject::setValueForKey(const QString &, const QVariant &)
{
    return false;
}

bool UIObject::setOutlet(const QString &, const std::shared_ptr<UIObject> &)
{
    return false;
}

bool UIObject::performAction(const QString &, UIObject *)
{
    return false;
}

bool UIObject::addNibChild(const std::shared_ptr<UIObject> &)
{
    return false;
}
