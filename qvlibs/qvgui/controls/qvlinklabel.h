// The link label: a text in the link colour, underlined, with a hand cursor,
// that sends OnCommand(id, kBnClicked) to its dialog when clicked or when
// Space or Enter is pressed on it (it takes the keyboard focus with Tab;
// while it has the focus a dotted rectangle surrounds its text).
#pragma once

#include <QLabel>

class QvDialog;

class QvLinkLabel : public QLabel {
public:
    QvLinkLabel(QvDialog* owner, int id);
    int Id() const { return id_; }
    void SetLinkColour(QColor colour);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QvDialog* owner_;
    int id_;
};
