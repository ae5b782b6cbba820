// The control panel's look without a window library: the theme (light or
// dark, following the "AppsUseLightTheme" setting of the current user) with
// its colours, and the skin pictures. Each picture is a GIF of the install
// folder drawn at 384 DPI, kept as a 24-bit bitmap and rescaled once per DPI
// in use (the gamma-correct resizer); a piece of it is cut, in design units,
// for drawing. Everything here runs on the interface thread, without locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvpanel_rules.h"

class ImageEx;

struct PanelRgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const PanelRgb&) const = default;
};

struct PanelTheme {
    bool light = true;
    PanelRgb text{0, 0, 0};
    PanelRgb grey{152, 152, 152};
    PanelRgb link{76, 118, 160};
    PanelRgb buttonBar{240, 240, 240};
    // The window background of the look (the main window's brushes).
    PanelRgb Background() const { return light ? PanelRgb{255, 255, 255} : PanelRgb{0, 0, 0}; }
};

// The process-wide theme; changes only at a reload.
PanelTheme& GetPanelTheme();
// The theme's colours for the light or the dark look.
PanelTheme PanelThemeFor(bool light);

// A piece cut from a picture's scaled copy: 24-bit bottom-up rows padded to
// 4 bytes, and where it goes in device pixels.
struct SkinPiece {
    const uint8_t* pixels = nullptr;  // the scratch picture; valid until the next cut
    int width = 0;
    int height = 0;
    int deviceX = 0;
    int deviceY = 0;
};

class SkinPicture {
public:
    explicit SkinPicture(std::string key) : key_(std::move(key)) {}

    // The install folder's file of that name.
    bool LoadFromFile(const char* name);
    // Reads and decodes the file; an unreadable file (or one under 10 bytes)
    // keeps the picture loaded before; one that does not decode leaves the
    // picture empty. Both are logged.
    bool Load(const std::string& path, const char* label = nullptr);
    void Clear();

    // Makes the scaled copy for the DPI unless it has one for it.
    void RescaleForDpi(int dpi);
    // Cuts the piece (design units of the picture) for drawing at the design
    // point; false when nothing is to be drawn.
    bool CutPiece(int dpi, panelrules::Rect piece, int x, int y, SkinPiece* out);

    bool IsLoaded() const { return !bitmap_.empty(); }
    const std::string& Key() const { return key_; }
    const std::string& Path() const { return path_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int ScaledWidth() const { return scaledWidth_; }
    int ScaledHeight() const { return scaledHeight_; }
    int ScaledDpi() const { return scaledDpi_; }
    // Times a scaled copy was made (for tests).
    int RescaleCount() const { return rescales_; }

private:
    std::string key_;
    std::string path_;
    std::vector<uint8_t> bitmap_;  // a whole bitmap file image
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> scaled_;
    int scaledWidth_ = 0, scaledHeight_ = 0, scaledDpi_ = 0;
    int rescales_ = 0;
};

struct PanelSkins {
    SkinPicture bg{"bg"};
    SkinPicture computer{"computer"};
    SkinPicture vault{"vault"};
    SkinPicture langmenu{"langmenu"};
    SkinPicture logo{"SkinLogo"};
    SkinPicture animation{"animation"};
    SkinPicture restore{"restore"};
    SkinPicture optRestoreApp{"opt_restore_app"};
    SkinPicture optDownloadZip{"opt_download_zip"};
    SkinPicture builtin{"builtin"};
    std::unique_ptr<ImageEx> animatedCloud;
    std::unique_ptr<ImageEx> stillCloud;
};

PanelSkins& GetPanelSkins();

// Re-reads the interface texts, the theme and every picture of the reload
// (at start, on a system setting change, on a click with Ctrl or Alt).
void ReloadLocalizationXmlAndSkin();
