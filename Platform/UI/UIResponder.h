// An object in the responder chain: touches travel from the touched view up
// through its view controller and superviews until one handles them; the first
// responder takes the keyboard.
#pragma once

#include "UIEvent.h"
#include "UIObject.h"

class UIResponder : public UIObject
{
public:
    virtual UIResponder *nextResponder() const { return nullptr; }

    // The default passes the call on to the next responder.
    virtual void touchesBegan(const UITouchSet &touches, const UIEvent &event);
    virtual void touchesMoved(const UITouchSet &touches, const UIEvent &event);
    virtual void touchesEnded(const UITouchSet &touches, const UIEvent &event);
    virtual void touchesCancelled(const UITouchSet &touches, const UIEvent &event);

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // The object that takes typed keys now, if any.
    static UIResponder *firstResponder();

    ~UIResponder() override;

protected:
    // Hooks for the text field: told when it takes or loses the keyboard.
    virtual void didBecomeFirstResponder() { }
    virtual void didResignFirstResponder() { }
};
