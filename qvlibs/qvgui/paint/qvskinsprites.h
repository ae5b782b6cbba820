// The suite's skin pictures: every sheet, its size and the pieces (sprites)
// its painters take from it. tools/skingen draws the sheets so that each
// piece named here holds its picture, and the painters include this header
// for the same numbers. No window library is needed to read it.
//
// Numbers are the picture's own design units: the control panel's pictures
// are drawn at 384 DPI (4 file pixels per design unit, scale 4; the names
// without "4x" too), the restore downloader's and the installer's at one
// file pixel per unit (scale 1). A piece is left, top, width, height.
#pragma once

namespace qvskin {

struct Sprite {
    int left = 0, top = 0, width = 0, height = 0;
};

struct SpriteEntry {
    const char* name;
    Sprite sprite;
};

// ---- control panel: background sheet "qvpanel_skin_bg_new-4x.gif" -----
inline constexpr int kPanelBgWidth = 960;
inline constexpr int kPanelBgHeight = 600;
inline constexpr Sprite kPanelMainBackground{3, 0, 716, 590};  // the main window's body
inline constexpr Sprite kPanelStateIcon{743, 109, 28, 28};
inline constexpr Sprite kPanelBannerIconWarning{777, 109, 28, 28};  // banner icon 1
inline constexpr Sprite kPanelBannerIconError{810, 109, 28, 28};    // banner icon 2
inline constexpr Sprite kPanelNoticeDefault{570, 220, 128, 128};
inline constexpr Sprite kPanelNoticeKind2{570, 348, 128, 115};
inline constexpr Sprite kPanelNoticeKind3{698, 220, 128, 128};
inline constexpr Sprite kPanelNoticeKind4{698, 348, 128, 115};
inline constexpr Sprite kPanelTransferIcon{702, 184, 32, 32};
inline constexpr Sprite kPanelUsbDriveIcon{704, 186, 32, 32};
inline constexpr Sprite kPanelMobileIcon{704, 147, 32, 32};
inline constexpr Sprite kPanelBarEmpty{734, 16, 200, 20};
inline constexpr Sprite kPanelBarFilled{734, 40, 200, 20};  // drawn w wide, 2 to 200

// ---- control panel: language sheet "qvpanel_skin_langmenu_new-4x.gif" --
inline constexpr int kPanelLangWidth = 253;
inline constexpr int kPanelLangHeight = 253;
inline constexpr Sprite kPanelLangPicker{0, 1, 99, 27};
inline constexpr Sprite kPanelLangList{0, 30, 100, 223};
inline constexpr Sprite PanelLangName(int index) { return {4, 33 + 20 * index, 75, 16}; }
inline constexpr Sprite PanelLangHighlight(int row) { return {128, 31 + 20 * row, 99, 20}; }

// ---- control panel: other pictures ------------------------------------
inline constexpr int kPanelLogoWidth = 160, kPanelLogoHeight = 52;
inline constexpr Sprite kPanelLogo{0, 0, 160, 52};
inline constexpr Sprite kPanelLogoInner{2, 2, 154, 40};
inline constexpr int kPanelComputerWidth = 96, kPanelComputerHeight = 80;  // "windows-computer-4x.gif"
inline constexpr int kPanelVaultWidth = 96, kPanelVaultHeight = 80;        // "windows-cloud-4x.gif"
inline constexpr int kPanelAnimationWidth = 200, kPanelAnimationHeight = 170;
inline constexpr Sprite kPanelAnimationSuccess{2, 114, 64, 52};
inline constexpr int kPanelRestoreArrowWidth = 165, kPanelRestoreArrowHeight = 140;
inline constexpr Sprite kPanelRestoreArrow{0, 0, 165, 140};
inline constexpr int kPanelOptionWidth = 32, kPanelOptionHeight = 32;  // the restore option pictures
inline constexpr int kPanelBuiltinWidth = 128, kPanelBuiltinHeight = 115;  // the built-in notice picture
// The status clouds (animated and still), played by ImageEx in file pixels.
inline constexpr int kCloudWidth = 160, kCloudHeight = 120;
inline constexpr int kCloudFrames = 8;
inline constexpr int kCloudFrameDelayHundredths = 10;

// ---- restore downloader ------------------------------------------------
inline constexpr int kFetcherTileWidth = 200, kFetcherTileHeight = 90;  // "skin_computer.gif"
inline constexpr Sprite kFetcherTileStrip{70, 0, 40, 90};
inline constexpr int kFetcherStatusWidth = 72, kFetcherStatusHeight = 1250;  // "skin_progressBar.gif"
inline constexpr Sprite kFetcherStatusWaiting{16, 8, 42, 45};
inline constexpr Sprite kFetcherStatusDownloading{14, 1128, 48, 38};
inline constexpr Sprite kFetcherFinished{16, 118, 40, 48};
inline constexpr Sprite kFetcherBarFirst{8, 1176, 52, 24};
inline constexpr Sprite kFetcherBarMiddle{11, 1176, 52, 24};
inline constexpr Sprite kFetcherBarEnd{15, 1176, 52, 24};
inline constexpr Sprite kFetcherFillFirst{8, 1200, 52, 24};
inline constexpr Sprite kFetcherFillMiddle{11, 1200, 52, 24};
inline constexpr int kFetcherLangWidth = 253, kFetcherLangHeight = 253;  // "skin_langmenu.gif"
inline constexpr Sprite kFetcherLangButton{129, 1, 123, 27};
inline constexpr Sprite kFetcherLangList{0, 30, 126, 223};
inline constexpr Sprite FetcherLangName(int index) { return {4, 33 + 20 * index, 101, 16}; }
inline constexpr Sprite FetcherLangHighlight(int row) { return {128, 31 + 20 * row, 125, 20}; }
inline constexpr int kFetcherLogoWidth = 16, kFetcherLogoHeight = 16;
// The sign-in alert's picture, 24 bits: "qvfetcher_signin_alert.gif".
inline constexpr int kFetcherAlertWidth = 160, kFetcherAlertHeight = 52;

// ---- installer: "InstallerSkin.gif" -------------------------------------
inline constexpr int kInstallerWidth = 800, kInstallerHeight = 530;
inline constexpr Sprite kInstallerWindow{0, 0, 540, 430};
inline constexpr Sprite kInstallerMainButton{542, 352, 140, 26};
inline constexpr Sprite kInstallerProgressTrack{595, 411, 200, 20};
inline constexpr Sprite kInstallerProgressFill{595, 435, 200, 20};
inline constexpr Sprite InstallerEducation(int index) {
    constexpr int kLeft[6] = {2, 96, 196, 292, 388, 476};
    return {kLeft[index < 0 ? 0 : index > 5 ? 5 : index], 432, 92, 92};
}
inline constexpr Sprite kInstallerOkButton{584, 460, 212, 60};
inline constexpr Sprite kInstallerLangButton{543, 0, 126, 22};
inline constexpr Sprite InstallerLangName(int index) { return {547, 25 + 20 * index, 101, 16}; }
inline constexpr Sprite kInstallerLangMenu{543, 22, 126, 224};
inline constexpr Sprite InstallerLangHighlight(int row) { return {671, 22 + 20 * row, 125, 20}; }
inline constexpr Sprite kInstallerButtonStrip{0, 380, 540, 48};

// The interface languages, in the order of the language index.
inline constexpr int kLanguageCount = 11;
inline constexpr const char* kLanguageNames[kLanguageCount] = {
    "English", "日本語", "繁體中文", "简体中文", "한국어", "Français",
    "Deutsch", "Español", "Italiano", "Русский", "Português"};

}  // namespace qvskin
