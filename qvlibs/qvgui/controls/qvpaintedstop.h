// A keyboard stop over something its window paints itself (a painted link,
// a language box, a painted button): it takes the focus with Tab, draws the
// dotted focus mark over its area while it has the focus (unless the window
// draws its own mark), lets the mouse through to the window, and hands the
// keys pressed on it to the window. A stop that is hidden is passed over by
// Tab, as a hidden control is.
#pragma once

#include <QWidget>
#include <functional>

class QvPaintedStop : public QWidget {
public:
    // onKey gets each key pressed without modifiers (or on the keypad) and
    // answers true when it used it; other keys go on as Qt routes them.
    // With ownMark false the stop draws nothing and repaints the window when
    // it gains or loses the focus, for a window that marks the place itself.
    QvPaintedStop(QWidget* window, std::function<bool(int key)> onKey, bool ownMark = true);

    // Places the stop over a rectangle of the window (design units); an
    // empty one hides it.
    void Place(int left, int top, int right, int bottom);

    // The usual use: Enter and Space act, other keys are not used.
    static std::function<bool(int key)> OnEnterOrSpace(std::function<void()> act);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<bool(int)> onKey_;
    bool ownMark_;
};
