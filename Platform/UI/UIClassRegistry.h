// Classes by name, for interface files: each registered class can be made
// from its name and asked whether an object is of it.
#pragma once

#include "UIObject.h"

#include <functional>
#include <memory>

class UIClassRegistry
{
public:
    using Factory = std::function<std::shared_ptr<UIObject>()>;
    using KindTest = std::function<bool(const UIObject *)>;

    template <class T> static void registerClass(const QString &name)
    {
        add(
            name, [] { return std::static_pointer_cast<UIObject>(std::make_shared<T>()); },
            [](const UIObject *object) { return dynamic_cast<const T *>(object) != nullptr; });
    }
    static void add(const QString &name, Factory factory, KindTest test);
    static bool isRegistered(const QString &name);
    // A new object of the class, with its class name set; none for an unknown name.
    static std::shared_ptr<UIObject> create(const QString &name);
    static bool isKindOf(const UIObject *object, const QString &name);
};
