// The owner-drawn button: a real push button (keyboard, focus, screen
// readers see a button with its text) whose face its owner paints through
// QvDialog::DrawItem, in design units, on every repaint. A window that
// switches its buttons between owner-drawn and standard push buttons (the
// BS_OWNERDRAW style) turns the owner's painting off and on with
// SetOwnerDrawn; the standard face is the style's.
#pragma once

#include <QPushButton>

class QvDialog;

class QvOwnerDrawButton : public QPushButton {
public:
    QvOwnerDrawButton(QvDialog* owner, int id);
    int Id() const { return id_; }
    void SetOwnerDrawn(bool ownerDrawn);
    bool OwnerDrawn() const { return ownerDrawn_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QvDialog* owner_;
    int id_;
    bool ownerDrawn_ = true;
};
