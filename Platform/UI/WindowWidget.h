// The Qt window behind a UIWindow: paints the view tree and forwards input,
// size and visibility changes to it.
#pragma once

#include <QWidget>

class UIWindow;

class WindowWidget : public QWidget
{
public:
    explicit WindowWidget(UIWindow *window);
    void detach() { m_window = nullptr; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Tab moves between the view tree's fields, not between Qt widgets.
    bool focusNextPrevChild(bool) override { return false; }
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    UIWindow *m_window;
    bool m_mouseDown = false;
};
