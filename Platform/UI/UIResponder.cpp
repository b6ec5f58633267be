/*
 * Passes touches up the responder chain until an override stops them or the chain ends, and tracks
 * one first responder for the whole program.
 */
#include "UIResponder.h"

namespace
{
UIResponder *g_firstResponder = nullptr;
}

UIResponder::~UIResponder()
{
    // Keeps the global pointer from dangling.
    if (g_firstResponder == this) g_firstResponder = nullptr;
}

void UIResponder::touchesBegan(const UITouchSet &touches, const UIEvent &event)
{
    if (auto next = nextResponder()) next->touchesBegan(touches, event);
}

void UIResponder::touchesMoved(const UITouchSet &touches, const UIEvent &event)
{
    if (auto next = nextResponder()) next->touchesMoved(touches, event);
}

void UIResponder::touchesEnded(const UITouchSet &touches, const UIEvent &event)
{
    if (auto next = nextResponder()) next->touchesEnded(touches, event);
}

void UIResponder::touchesCancelled(const UITouchSet &touches, const UIEvent &event)
{
    if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}

UIResponder *UIResponder::firstResponder()
{
    return g_firstResponder;
}

bool UIResponder::isFirstResponder() const
{
    return g_firstResponder == this;
}

bool UIResponder::becomeFirstResponder()
{
    if (g_firstResponder == this) return true;
    if (!canBecomeFirstResponder()) return false;
    // The current holder is asked to give up first; if it refuses, nothing changes.
    if (g_firstResponder && !g_firstResponder->resignFirstResponder()) return false;
    g_firstResponder = this;
    didBecomeFirstResponder();
    return true;
}

bool UIResponder::resignFirstResponder()
{
    if (g_firstResponder != this) return true;
    // Cleared before the hook runs, so isFirstResponder() is already false inside it.
    g_firstResponder = nullptr;
    didResignFirstResponder();
    return true;
}
