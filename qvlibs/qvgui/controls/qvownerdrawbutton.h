// The owner-drawn button: a real push button (keyboard, focus, screen
// readers see a button with its text) whose face its owner paints through
// QvDialog::DrawItem, in design units, on every repaint.
#pragma once

#include <QPushButton>

class QvDialog;

class QvOwnerDrawButton : public QPushButton {
public:
    QvOwnerDrawButton(QvDialog* owner, int id);
    int Id() const { return id_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QvDialog* owner_;
    int id_;
};
