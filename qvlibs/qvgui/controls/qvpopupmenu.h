// The pop-up menu (TrackPopupMenu with TPM_RETURNCMD): items with ids, shown
// at a design point of a window, returning the chosen id (0 when dismissed).
#pragma once

#include <QPoint>
#include <string>
#include <vector>

class QWidget;

class QvPopupMenu {
public:
    // Text is UTF-8; a checked item shows a tick, a disabled one cannot be chosen.
    void AppendItem(int id, const std::string& text, bool checked = false, bool enabled = true);
    void AppendSeparator();

    // Shows the menu with its top-left corner at the design point of owner
    // and waits until an item is chosen or the menu is dismissed. Answered
    // by the answer script when one is installed ("menu").
    int Track(QWidget* owner, QPoint designPoint) const;

private:
    struct Item {
        int id = 0;  // 0 with empty text: a separator
        std::string text;
        bool checked = false;
        bool enabled = true;
    };
    std::vector<Item> items_;
};
