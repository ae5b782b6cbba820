// The breadcrumb bar's rules, without windows: splitting a path into
// segments, the segments' display texts, which segments fit, and hit tests.
#pragma once

#include <string>
#include <vector>

// Style bits of the bar.
inline constexpr unsigned kCrumbEditOnlyOutsideItems = 0x10;
inline constexpr unsigned kCrumbEditOnLeftClick = 0x100;
inline constexpr unsigned kCrumbEditOnLeftDoubleClick = 0x200;
inline constexpr unsigned kCrumbLastItemNeverHot = 0x10000;  // WS_TABSTOP on a child
inline constexpr unsigned kCrumbIgnoreClicksOnLastItem = 0x20000;
inline constexpr unsigned kCrumbLastItemRaw = 0x40000;

// Splits at the separator; a doubled separator never splits and becomes a
// single one; empty segments are dropped.
std::vector<std::u16string> SplitCrumbPath(const std::u16string& path, const std::u16string& separator);
// Mode 1: separator before the segment; 2: segment then separator; other:
// the segment alone.
std::u16string CrumbDisplayText(int mode, const std::u16string& segment, const std::u16string& separator);
// The path a notification carries for item index: the segments up to and
// including it, each followed by the separator.
std::u16string CrumbPathUpTo(const std::vector<std::u16string>& segments, size_t index,
                             const std::u16string& separator);

struct CrumbLayout {
    bool overflow = false;
    size_t firstVisible = 0;     // items before it are hidden behind the overflow button
    std::vector<int> itemLeft;   // x of each visible item (-1 for hidden ones)
    int overflowLeft = -1;       // x of the overflow button, -1 without one
};
// Lays the items out from the margin; when they do not fit the client width
// the deepest ones that fit (after the overflow button and its spacing) stay.
CrumbLayout LayoutCrumbs(const std::vector<int>& widths, int margin, int spacing, int clientWidth, int overflowWidth);
// The item index a point hits: the overflow button hits the last hidden
// item; -1 for the margin, spacing and the empty rest.
int HitTestCrumbs(const CrumbLayout& layout, const std::vector<int>& widths, int overflowWidth, int x);
