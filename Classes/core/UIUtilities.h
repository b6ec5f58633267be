// Small UI helpers the screens share: the one-button alert and keeping an
// edited text field above the keyboard. Class operations only; main thread.
#pragma once

#include <QString>
#include <memory>

class UIImage;
class UIScrollView;
class UITextField;
class UIView;

class UIUtilities
{
public:
    static constexpr double kKeyboardHeight = 216.0;
    static constexpr double kScrollDuration = 0.25;

    // An alert with one "OK" button that only closes it. Safe to call from any thread.
    static void showAlert(const QString &title, const QString &message);
    static void offsetUIScrollViewForTextEditing(
        UIScrollView *scrollView, UITextField *textField, int verticalOffset = 0);
    static void resetOffsetUIScrollViewForTextEditing(UIScrollView *scrollView);
    static std::shared_ptr<UIImage> renderViewToImage(UIView *view);
};
