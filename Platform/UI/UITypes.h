// The value types and constants of the UI layer: geometry aliases, masks,
// orientations, control events and states, shared by every view class.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

using CGFloat = double;
using CGPoint = QPointF;
using CGSize = QSizeF;
using CGRect = QRectF;

// Bits to be combined in a mask. UIView::autoresize gives each flexible part a share of the
// superview's change in size; with no bit set the frame stays as it is.
enum UIViewAutoresizing : unsigned {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
    UIViewAutoresizingFlexibleWidth = 1 << 1,
    UIViewAutoresizingFlexibleRightMargin = 1 << 2,
    UIViewAutoresizingFlexibleTopMargin = 1 << 3,
    UIViewAutoresizingFlexibleHeight = 1 << 4,
    UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

// UIView::setValueForKey clamps a number to the range from 0 to UIViewContentModeBottomRight,
// which is 12, so that value has to stay the last.
enum UIViewContentMode {
    UIViewContentModeScaleToFill,
    UIViewContentModeScaleAspectFit,
    UIViewContentModeScaleAspectFill,
    UIViewContentModeRedraw,
    UIViewContentModeCenter,
    UIViewContentModeTop,
    UIViewContentModeBottom,
    UIViewContentModeLeft,
    UIViewContentModeRight,
    UIViewContentModeTopLeft,
    UIViewContentModeTopRight,
    UIViewContentModeBottomLeft,
    UIViewContentModeBottomRight,
};

enum UIViewAnimationCurve {
    UIViewAnimationCurveEaseInOut,
    UIViewAnimationCurveEaseIn,
    UIViewAnimationCurveEaseOut,
    UIViewAnimationCurveLinear,
};

// The numeric values are the ones callers compare against (landscape is 3 or 4).
enum UIInterfaceOrientation {
    UIInterfaceOrientationUnknown = 0,
    UIInterfaceOrientationPortrait = 1,
    UIInterfaceOrientationPortraitUpsideDown = 2,
    UIInterfaceOrientationLandscapeLeft = 4,
    UIInterfaceOrientationLandscapeRight = 3,
};

// The landscape numbers are crossed with those of UIInterfaceOrientation: 3 is left for the device
// and right for the interface, since the interface turns against the device.
enum UIDeviceOrientation {
    UIDeviceOrientationUnknown = 0,
    UIDeviceOrientationPortrait = 1,
    UIDeviceOrientationPortraitUpsideDown = 2,
    UIDeviceOrientationLandscapeLeft = 3,
    UIDeviceOrientationLandscapeRight = 4,
    UIDeviceOrientationFaceUp = 5,
    UIDeviceOrientationFaceDown = 6,
};

// Takes a plain int, so a raw number can be tested. Unknown (0) is neither landscape nor portrait,
// so one test is not the negation of the other.
inline bool UIInterfaceOrientationIsLandscape(int orientation)
{
    return orientation == UIInterfaceOrientationLandscapeLeft
        || orientation == UIInterfaceOrientationLandscapeRight;
}
inline bool UIInterfaceOrientationIsPortrait(int orientation)
{
    return orientation == UIInterfaceOrientationPortrait
        || orientation == UIInterfaceOrientationPortraitUpsideDown;
}

enum UIUserInterfaceIdiom { UIUserInterfaceIdiomPhone = 0, UIUserInterfaceIdiomPad = 1 };

enum UITextAlignment { UITextAlignmentLeft, UITextAlignmentCenter, UITextAlignmentRight };

// Bits, so that one registration can name several events. Touch events take the low bits, the
// value change bit 12 and editing bits 16 to 19.
enum UIControlEvents : unsigned {
    UIControlEventTouchDown = 1 << 0,
    UIControlEventTouchDownRepeat = 1 << 1,
    UIControlEventTouchDragInside = 1 << 2,
    UIControlEventTouchDragOutside = 1 << 3,
    UIControlEventTouchDragEnter = 1 << 4,
    UIControlEventTouchDragExit = 1 << 5,
    UIControlEventTouchUpInside = 1 << 6,
    UIControlEventTouchUpOutside = 1 << 7,
    UIControlEventTouchCancel = 1 << 8,
    UIControlEventValueChanged = 1 << 12,
    UIControlEventEditingDidBegin = 1 << 16,
    UIControlEventEditingChanged = 1 << 17,
    UIControlEventEditingDidEnd = 1 << 18,
    UIControlEventEditingDidEndOnExit = 1 << 19,
    // Covers bits 0 to 11, which takes in every touch event above and leaves out
    // UIControlEventValueChanged at bit 12.
    UIControlEventAllTouchEvents = 0x0FFF,
    UIControlEventAllEvents = 0xFFFFFFFF,
};

// States combine: highlighted and selected together are 1 + 4 = 5. Normal is the absence of bits,
// so it must be compared with ==, as a test with & gives 0.
enum UIControlState : unsigned {
    UIControlStateNormal = 0,
    UIControlStateHighlighted = 1 << 0,
    UIControlStateDisabled = 1 << 1,
    UIControlStateSelected = 1 << 2,
};

enum UITouchPhase {
    UITouchPhaseBegan,
    UITouchPhaseMoved,
    UITouchPhaseStationary,
    UITouchPhaseEnded,
    UITouchPhaseCancelled
};

enum UIBarStyle { UIBarStyleDefault = 0, UIBarStyleBlack = 1 };
