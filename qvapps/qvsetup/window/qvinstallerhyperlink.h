// The hyperlink control of the installer's message boxes: a text in link
// colour (RGB 0, 0, 200) in the system's message font, centred, with a hand
// cursor; a click opens that same text with the shell's "open" verb (a web
// address opens in the browser), and a text that cannot be opened only
// beeps. It is a keyboard stop too: Tab reaches it, a dotted rectangle marks
// it while it has the focus, and Enter or Space opens it as a click does. One link object exists per process: creating a control sets its
// text, so every control shows and opens the newest text.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

class CHyperlink {
public:
    virtual ~CHyperlink();  // destroys the window when there is one

    std::wstring text;      // the caption and the address to open
    QWidget* window = nullptr;
};

// The process's one link object.
CHyperlink& Hyperlink();

// Creates a visible child of parent at (left, top) with the size (right -
// left) x (bottom - top); a text (not null) replaces the link object's text
// first, also when the creation fails. The window keeps the link object.
// False when no window was made (no parent).
bool CreateHyperlinkControl(int left, int top, int right, int bottom, const wchar_t* linkText,
                            QWidget* parent);

// The class of the control's windows ("STATIC_HYPER").
class QvHyperlinkWindow : public QWidget {
public:
    QvHyperlinkWindow(QWidget* parent, CHyperlink* link);
    ~QvHyperlinkWindow() override;
    CHyperlink* Link() const { return link_; }
    void Detach() { link_ = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Open();
    CHyperlink* link_;
};
