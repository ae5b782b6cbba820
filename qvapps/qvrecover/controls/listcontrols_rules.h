// Rules of the list controls, without windows: where the restore panels of
// the progress column go, and what the file list's tooltip says.
#pragma once

#include <string>
#include <vector>

struct ProgressColumnPlace {
    bool shown = false;
    int y = 0, height = 0;
};
// Walks the panels in order with a running top; panels wholly above the
// scroll position or below the visible area are hidden, the others placed at
// top - scroll. *total gets the sum of the heights.
std::vector<ProgressColumnPlace> LayoutProgressColumn(const std::vector<int>& heights, int scroll, int clientHeight,
                                                      int* total);
// The top of the strip the column erases itself (the panels paint the rest):
// from the panels' total height down, but at least the bottom 5 pixels, and
// never above 0.
int ProgressColumnEraseTop(int total, int clientHeight);
// The scroll position after a wheel turn (delta in eighths of a degree, 120
// a notch): position - delta x 10, within 0 and the maximum.
int WheelScroll(int position, int delta, int maximum);

// The file-list tooltip: folders and volumes give their name and (when
// known) type; files their name, type (when known), size, modification date
// and path. Each line is the label, ": ", the value and a line feed; labels
// are the interface texts "propName", "propType", "propSize",
// "propDateModified", "propPath".
struct TooltipRecord {
    std::string title, description;
};
TooltipRecord FileTooltip(bool isFile, const std::string& name, const std::string& typeName,
                          const std::string& size, const std::string& modified, const std::string& path);
