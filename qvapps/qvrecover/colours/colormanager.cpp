/*
 * Holds the colour table and the dark-mode flags that choose its column. ColorManager asks the
 * shared DarkModeManager at each lookup, so a changed flag shows in the next answer without
 * rebuilding the table. The flags start false, so the light column applies until Initialize has
 * run and the environment asks for dark.
 */
#include "colours/colormanager.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The class library's link colours of program start: hovered and visited.
constexpr ColorRef kLibraryHotLink = Rgb(0, 0, 255);
constexpr ColorRef kLibraryVisitedLink = Rgb(128, 0, 128);

}  // namespace

ColorManager::ColorManager() {
    const ColorEntry table[kColorKeyCount] = {
        {Background, Rgb(255, 255, 255), Rgb(0, 0, 0)},
        {Alert, Rgb(158, 16, 0), Rgb(158, 16, 0)},
        {Success, Rgb(72, 215, 75), Rgb(72, 215, 75)},
        {Neutral, Rgb(128, 128, 128), Rgb(128, 128, 128)},
        {Accent, Rgb(0, 95, 184), Rgb(0, 95, 184)},
        {Text, Rgb(0, 0, 0), Rgb(255, 255, 255)},
        {SecondaryText, Rgb(115, 115, 115), Rgb(255, 255, 255)},
        {DetailText, Rgb(115, 115, 115), Rgb(147, 147, 147)},
        {Warning, Rgb(158, 16, 0), Rgb(158, 16, 0)},
        {Progress, Rgb(72, 215, 75), Rgb(72, 215, 75)},
        {BadgeText, Rgb(255, 255, 255), Rgb(255, 255, 255)},
        {Link, Rgb(76, 118, 160), Rgb(47, 115, 214)},
        {LinkHover, kLibraryHotLink, Rgb(187, 187, 187)},
        {LinkVisited, kLibraryVisitedLink, Rgb(170, 170, 170)},
        {Panel, Rgb(225, 225, 225), Rgb(255, 255, 255)},
    };
    // Copied by position, and lookups index by key without reading the entry's own key field. The
    // rows above must therefore stay in enum order.
    for (int key = 0; key < kColorKeyCount; ++key) entries_[key] = table[key];
}

// The key is not range-checked; it must be 0 to 14.
ColorRef ColorManager::Current(int key) const {
    const ColorEntry& entry = entries_[key];
    return GetDarkModeManager().IsActive() ? entry.dark : entry.light;
}

// In the dark scheme every control type gets text, background and transparent mode. In the light
// scheme message boxes and dialogs get the brush alone.
CtlColorAnswer ColorManager::CtlColor(int ctlType, int backgroundKey, int textKey) const {
    const ColorEntry& background = entries_[backgroundKey];
    const ColorEntry& text = entries_[textKey];
    CtlColorAnswer answer;
    if (GetDarkModeManager().IsActive()) {
        answer.setColours = true;
        answer.text = text.dark;
        answer.background = background.dark;
        answer.transparent = true;
        answer.brush = background.dark;
        return answer;
    }
    if (ctlType != kCtlMsgBox && ctlType != kCtlDialog) {
        answer.setColours = true;
        answer.text = text.light;
        answer.background = background.light;
    }
    answer.brush = background.light;
    return answer;
}

void DarkModeManager::Initialize() {
    if (fixed_) return;
    supported_ = true;
    UpdateEnabled();
}

void DarkModeManager::UpdateEnabled() {
    if (fixed_) return;
    enabled_ = SystemAsksForDark() && !IsHighContrast();
}

bool DarkModeManager::SystemAsksForDark() const {
    const char* scheme = std::getenv("QV_COLOR_SCHEME");
    // A non-empty QV_COLOR_SCHEME decides alone: "light" gives false even when GTK_THEME ends in
    // ":dark".
    if (scheme != nullptr && *scheme != '\0') return strcasecmp(scheme, "dark") == 0;
    const char* theme = std::getenv("GTK_THEME");
    if (theme == nullptr) return false;
    const size_t length = std::strlen(theme);
    // The length test keeps the pointer from going before the start of a short name.
    // "Adwaita:dark" has 12 characters, so the comparison starts at offset 7.
    return length >= 5 && strcasecmp(theme + length - 5, ":dark") == 0;
}

bool DarkModeManager::IsHighContrast() const {
    const char* value = std::getenv("QV_HIGH_CONTRAST");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool DarkModeManager::TitleBarIsDark(bool allowedForWindow) const {
    // Tests fix the desktop's wish with the flags.
    const bool asksForDark = fixed_ ? enabled_ : SystemAsksForDark();
    // High contrast is read from the environment even when the flags are fixed.
    return allowedForWindow && asksForDark && !IsHighContrast();
}

bool DarkModeManager::IsColorSetChange(const char* setting) {
    return setting != nullptr && strcasecmp(setting, "ImmersiveColorSet") == 0;
}

void DarkModeManager::SetForTesting(bool supported, bool enabled) {
    fixed_ = true;
    supported_ = supported;
    enabled_ = enabled;
}

ColorManager& GetColorManager() {
    // Built on the first call, so the order of static initialisation across files does not matter.
    static ColorManager manager;
    return manager;
}

DarkModeManager& GetDarkModeManager() {
    static DarkModeManager manager;
    return manager;
}
