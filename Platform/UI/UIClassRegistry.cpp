/*
 * Keeps one process-wide map from class name to a factory and a type test, filled with the
 * built-in classes the first time a function here touches it; adding a name again replaces its
 * entry.
 */
#include "UIClassRegistry.h"

#include "UIBuiltinClasses.h"

#include <QHash>

namespace
{
struct Entry {
    UIClassRegistry::Factory factory;
    UIClassRegistry::KindTest test;
};

QHash<QString, Entry> &table()
{
    static QHash<QString, Entry> entries;
    static bool builtins = false;
    if (!builtins) {
        // Set before the call, so that an add() made during registration goes straight to the map
        // instead of starting registration again without end.
        builtins = true;
        registerBuiltinUIClasses();
    }
    return entries;
}
} // namespace

void UIClassRegistry::add(const QString &name, Factory factory, KindTest test)
{
    table().insert(name, Entry { std::move(factory), std::move(test) });
}

bool UIClassRegistry::isRegistered(const QString &name)
{
    return table().contains(name);
}

std::shared_ptr<UIObject> UIClassRegistry::create(const QString &name)
{
    auto it = table().find(name);
    if (it == table().end()) return nullptr;
    auto object = it->factory();
    if (object) object->setClassName(name);
    return object;
}

bool UIClassRegistry::isKindOf(const UIObject *object, const QString &name)
{
    if (!object) return false;
    auto it = table().find(name);
    return it != table().end() && it->test(object);
}
