// The root of every object that an interface file can make: properties set by
// key, outlets and actions bound by name, and the awake-from-file call.
#pragma once

#include <QString>
#include <QVariant>
#include <memory>

class UIObject : public std::enable_shared_from_this<UIObject>
{
public:
    UIObject() = default;
    UIObject(const UIObject &) = delete;
    UIObject &operator=(const UIObject &) = delete;
    virtual ~UIObject();

    // False when the class has no such key (the interface loader logs it).
    virtual bool setValueForKey(const QString &key, const QVariant &value);
    // False when the class has no outlet of that name or the object has the wrong class.
    virtual bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object);
    // Runs the action named by selector ("doneButtonTouched:"); false when unknown.
    virtual bool performAction(const QString &selector, UIObject *sender);
    // An object written inside this one in an interface file (a subview, a tab, an item).
    virtual bool addNibChild(const std::shared_ptr<UIObject> &child);
    // Called once every object of an interface file exists and is connected.
    virtual void awakeFromNib() { }

    // The name the object's class is registered under (the class of an interface file).
    QString className() const { return m_className; }
    void setClassName(const QString &name) { m_className = name; }

    template <class T> std::shared_ptr<T> sharedAs()
    {
        return std::dynamic_pointer_cast<T>(shared_from_this());
    }
    template <class T> std::weak_ptr<T> weakAs() { return sharedAs<T>(); }

protected:
    // Helper for setOutlet overrides: binds member when name matches and the object fits.
    template <class T>
    static bool bindOutlet(const QString &name, const char *expected, const std::shared_ptr<UIObject> &object,
        std::shared_ptr<T> &member)
    {
        if (name != QLatin1String(expected)) return false;
        auto typed = std::dynamic_pointer_cast<T>(object);
        if (object && !typed) return false;
        member = typed;
        return true;
    }

private:
    QString m_className;
};
