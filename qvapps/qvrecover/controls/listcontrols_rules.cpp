/*
 * Computes where stacked panels sit under a scroll offset, which strip below them needs erasing,
 * how far a wheel turn scrolls, and the text of a file tooltip. The functions keep no state, so
 * the caller carries the scroll position and the total height between calls.
 */
#include "controls/listcontrols_rules.h"

#include <algorithm>

#include "texts/uilanguage.h"

std::vector<ProgressColumnPlace> LayoutProgressColumn(const std::vector<int>& heights, int scroll, int clientHeight,
                                                      int* total) {
    std::vector<ProgressColumnPlace> places;
    int top = 0;
    for (int height : heights) {
        ProgressColumnPlace place;
        place.height = height;
        place.y = top - scroll;
        // Both comparisons are strict, so a panel that only touches an edge is hidden: heights 30,
        // 40, 50 with scroll 30 and client height 40 show just the second, at y 0.
        place.shown = top + height > scroll && top < scroll + clientHeight;
        places.push_back(place);
        top += height;
    }
    if (total != nullptr) *total = top;
    return places;
}

int ProgressColumnEraseTop(int total, int clientHeight) {
    return std::max(0, std::min(total, clientHeight - 5));
}

int WheelScroll(int position, int delta, int maximum) {
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    return std::clamp(position - delta * 10, 0, std::max(0, maximum));
}

TooltipRecord FileTooltip(bool isFile, const std::string& name, const std::string& typeName,
                          const std::string& size, const std::string& modified, const std::string& path) {
    TooltipRecord record;
    record.title = name;
    auto line = [&record](const char* key, const std::string& value) {
        record.description += GetUiText(key) + ": " + value + "\n";
    };
    line("propName", name);
    if (!typeName.empty()) line("propType", typeName);
    if (isFile) {
        line("propSize", size);
        line("propDateModified", modified);
        line("propPath", path);
    }
    return record;
}
