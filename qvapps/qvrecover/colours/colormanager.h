// The restore client's colours: a fixed table of fifteen colour roles, each
// with a light and a dark colour, and the dark-mode state that chooses the
// column. Colours are COLORREF values (0x00BBGGRR), as the roles are given.
//
// Dark mode on this host: the program supports it always (Qt paints every
// window from its palette); it is enabled when the desktop asks for a dark
// scheme (QV_COLOR_SCHEME=dark, or a GTK_THEME ending in ":dark") and no
// high-contrast scheme is on (QV_HIGH_CONTRAST=1). Tests set the flags.
#pragma once

#include <cstdint>
#include <string>

using ColorRef = uint32_t;
inline constexpr ColorRef Rgb(int r, int g, int b) {
    return static_cast<ColorRef>(r) | (static_cast<ColorRef>(g) << 8) | (static_cast<ColorRef>(b) << 16);
}
inline constexpr int RedOf(ColorRef c) { return c & 0xFF; }
inline constexpr int GreenOf(ColorRef c) { return (c >> 8) & 0xFF; }
inline constexpr int BlueOf(ColorRef c) { return (c >> 16) & 0xFF; }

enum ColorKey : int {
    Background = 0,
    Alert = 1,
    Success = 2,
    Neutral = 3,
    Accent = 4,
    Text = 5,
    SecondaryText = 6,
    DetailText = 7,
    Warning = 8,
    Progress = 9,
    BadgeText = 10,
    Link = 11,
    LinkHover = 12,
    LinkVisited = 13,
    Panel = 14,
};
inline constexpr int kColorKeyCount = 15;

struct ColorEntry {
    int key = 0;
    ColorRef light = 0;
    ColorRef dark = 0;
};

// Control-colour types of WM_CTLCOLOR*.
enum CtlType : int { kCtlMsgBox = 0, kCtlEdit = 1, kCtlListBox = 2, kCtlButton = 3, kCtlDialog = 4, kCtlScrollBar = 5, kCtlStatic = 6 };

// What a control-colour answer sets: the brush (always) and, when asked,
// the text and background colours and the transparent mode.
struct CtlColorAnswer {
    ColorRef brush = 0;
    bool setColours = false;
    ColorRef text = 0;
    ColorRef background = 0;
    bool transparent = false;
};

class ColorManager {
public:
    ColorManager();
    virtual ~ColorManager() = default;
    // The entry of a key 0 to 14.
    const ColorEntry& GetEntry(int key) const { return entries_[key]; }
    // The colour of the key in the current scheme.
    ColorRef Current(int key) const;
    // The answer of a dialog's control-colour handler for a child control.
    CtlColorAnswer CtlColor(int ctlType, int backgroundKey, int textKey) const;

private:
    ColorEntry entries_[kColorKeyCount];
};

class DarkModeManager {
public:
    DarkModeManager() = default;
    virtual ~DarkModeManager() = default;
    // Reads the host's scheme once (the application's constructor).
    void Initialize();
    bool IsSupported() const { return supported_; }
    bool IsEnabled() const { return enabled_; }
    bool IsActive() const { return supported_ && enabled_; }
    // Reads the desktop's wish again (a colour-set change).
    void UpdateEnabled();
    bool IsHighContrast() const;
    // Whether a setting-change notice names the colour set ("ImmersiveColorSet"
    // in any mix of case).
    static bool IsColorSetChange(const char* setting);
    // ApplyTitleBar's decision for one window, asked afresh each time: dark
    // when dark mode is allowed for the window, the desktop asks apps for a
    // dark scheme and no high-contrast scheme is on.
    bool TitleBarIsDark(bool allowedForWindow) const;

    // Tests: fixes the flags (and stops reading the host).
    void SetForTesting(bool supported, bool enabled);

private:
    bool SystemAsksForDark() const;
    bool supported_ = false;
    bool enabled_ = false;
    bool fixed_ = false;
};

// The application's two (process-wide; the application object owns them).
ColorManager& GetColorManager();
DarkModeManager& GetDarkModeManager();
