/*
 * Turns a path into crumb segments, places them in a limited width and maps an x coordinate back
 * to a segment index. The functions share no state: the caller keeps the segments, widths and
 * CrumbLayout, and must give HitTestCrumbs the same widths as LayoutCrumbs, since the layout
 * stores only left edges. Segments run from shallowest to deepest, so a non-negative hit index can
 * go straight to CrumbPathUpTo.
 */
#include "controls/crumbbar_rules.h"

namespace {

std::u16string Undouble(const std::u16string& text, const std::u16string& separator) {
    std::u16string doubled = separator + separator, result;
    size_t at = 0;
    while (at < text.size()) {
        if (!separator.empty() && text.compare(at, doubled.size(), doubled) == 0) {
            result += separator;
            at += doubled.size();
        } else {
            result.push_back(text[at++]);
        }
    }
    return result;
}

}  // namespace

std::vector<std::u16string> SplitCrumbPath(const std::u16string& path, const std::u16string& separator) {
    std::vector<std::u16string> segments;
    if (separator.empty()) {
        if (!path.empty()) segments.push_back(path);
        return segments;
    }
    const std::u16string doubled = separator + separator;
    size_t start = 0, search = 0;
    for (;;) {
        size_t found = path.find(separator, search);
        // Pairs are skipped from the left, so an odd run still splits at its last separator: with
        // ">", "a>>>b" gives "a>" and "b".
        while (found != std::u16string::npos && path.compare(found, doubled.size(), doubled) == 0) {
            found = path.find(separator, found + doubled.size());
        }
        if (found == std::u16string::npos) break;
        std::u16string segment = Undouble(path.substr(start, found - start), separator);
        if (!segment.empty()) segments.push_back(segment);
        start = search = found + separator.size();
    }
    std::u16string rest = Undouble(path.substr(start), separator);
    if (!rest.empty()) segments.push_back(rest);
    return segments;
}

std::u16string CrumbDisplayText(int mode, const std::u16string& segment, const std::u16string& separator) {
    if (mode == 1) return separator + segment;
    if (mode == 2) return segment + separator;
    return segment;
}

std::u16string CrumbPathUpTo(const std::vector<std::u16string>& segments, size_t index,
                             const std::u16string& separator) {
    std::u16string path;
    for (size_t i = 0; i <= index && i < segments.size(); ++i) path += segments[i] + separator;
    return path;
}

CrumbLayout LayoutCrumbs(const std::vector<int>& widths, int margin, int spacing, int clientWidth, int overflowWidth) {
    CrumbLayout layout;
    layout.itemLeft.assign(widths.size(), -1);
    int total = margin;
    for (size_t i = 0; i < widths.size(); ++i) total += widths[i] + (i > 0 ? spacing : 0);
    layout.overflow = total > clientWidth;
    size_t first = 0;
    int x = margin;
    if (layout.overflow) {
        // With widths 50, 40, 30, margin 4, spacing 2, client 100 and button 10, the total is 128,
        // so room is 84. Items 2 and 1 use 30 + 42 = 72, item 0 needs 52 more and stays hidden;
        // the visible ones start at 16 and 58.
        const int room = clientWidth - margin - overflowWidth - spacing;
        int used = 0;
        first = widths.size();
        for (size_t i = widths.size(); i-- > 0;) {
            const int need = widths[i] + (i + 1 < widths.size() ? spacing : 0);
            // Stopping at the first misfit keeps the visible items an unbroken run up to the
            // deepest. If even that one is too wide, first stays at widths.size() and only the
            // button shows.
            if (used + need > room) break;
            used += need;
            first = i;
        }
        layout.overflowLeft = margin;
        x = margin + overflowWidth + spacing;
    }
    layout.firstVisible = first;
    for (size_t i = first; i < widths.size(); ++i) {
        layout.itemLeft[i] = x;
        x += widths[i] + spacing;
    }
    return layout;
}

int HitTestCrumbs(const CrumbLayout& layout, const std::vector<int>& widths, int overflowWidth, int x) {
    if (layout.overflow && layout.overflowLeft >= 0 && x >= layout.overflowLeft &&
        x < layout.overflowLeft + overflowWidth) {
        return layout.firstVisible > 0 ? static_cast<int>(layout.firstVisible) - 1 : -1;
    }
    for (size_t i = layout.firstVisible; i < widths.size(); ++i) {
        if (layout.itemLeft[i] >= 0 && x >= layout.itemLeft[i] && x < layout.itemLeft[i] + widths[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
