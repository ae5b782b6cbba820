/*
 * Chooses the panel's light or dark look from the registry and turns the GIF files of the install
 * folder into bitmaps that can be drawn piece by piece. A reload sets the shared theme first and
 * then loads the matching file of each picture. Load decodes and keeps the full-size bitmap;
 * CutPiece asks RescaleForDpi for a copy at the wanted DPI and copies the requested part out of
 * it. The cut pixels land in one buffer shared by all pictures, so a piece has to be drawn before
 * the next one is cut.
 */
#include "qvpanelskin.h"

#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvanimatedpicture.h"
#include "qvbmpformat.h"
#include "qvgifdecode.h"
#include "qvimageresizer.h"
#include "state/qvinterfacetexts.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

constexpr int kMinimumFileBytes = 10;

// The name is appended as it is, so the folder has to end with its separator.
std::string InstallPath(const char* name) {
    QvString folder;
    QvFile::GetInstallDir(&folder);
    return std::string(folder.GetCStr()) + name;
}

// The scratch picture: grown when a piece needs more room, never shrunk.
std::vector<uint8_t>& Scratch() {
    static std::vector<uint8_t> scratch;
    return scratch;
}

}  // namespace

PanelTheme PanelThemeFor(bool light) {
    PanelTheme theme;
    // The light colours are the defaults of PanelTheme, so only the dark look has to set any.
    theme.light = light;
    if (!light) {
        theme.text = {229, 229, 229};
        theme.grey = {153, 153, 153};
        theme.link = {47, 115, 214};
        theme.buttonBar = {37, 37, 37};
    }
    return theme;
}

PanelTheme& GetPanelTheme() {
    static PanelTheme theme;
    return theme;
}

PanelSkins& GetPanelSkins() {
    static PanelSkins* skins = new PanelSkins();  // lives until the program ends
    return *skins;
}

bool SkinPicture::LoadFromFile(const char* name) { return Load(InstallPath(name)); }

bool SkinPicture::Load(const std::string& path, const char* label) {
    const std::string name = label != nullptr ? label : path;
    int32_t length = 0;
    char* data = QvFile::ReadFileIntoBuf(path.c_str(), &length);
    if (data == nullptr || length < kMinimumFileBytes) {
        QvLogPrintf("ERROR: could not read %s from file: %s", name.c_str(), path.c_str());
        // The buffer may be null here, which free accepts; a file that was read but is too short
        // is released.
        free(data);
        return false;
    }
    // The old picture is dropped only now that the new file has been read. Clearing earlier would
    // lose it on a failed read; path_ likewise keeps naming the picture actually held.
    Clear();
    path_ = path;
    uint8_t* bitmap = nullptr;
    int32_t size = 0;
    if (GetBmpFromGif(reinterpret_cast<const uint8_t*>(data), length, &bitmap, &size) && bitmap != nullptr &&
        size > kBmpPixelOffset) {
        bitmap_.assign(bitmap, bitmap + size);
        QvBitmapInfoHeader header;
        // The header is copied out because its place inside the byte vector need not be aligned
        // for the struct.
        std::memcpy(&header, bitmap_.data() + kBmpInfoHeaderOffset, sizeof header);
        width_ = header.biWidth;
        // A negative height marks a bitmap stored from the top row down; the size kept here is
        // always positive.
        height_ = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    } else {
        QvLogPrintf("ERROR: GetBmpFromGif failed for %s\n", name.c_str());
    }
    free(bitmap);
    free(data);
    return IsLoaded();
}

void SkinPicture::Clear() {
    bitmap_.clear();
    scaled_.clear();
    width_ = height_ = 0;
    scaledWidth_ = scaledHeight_ = scaledDpi_ = 0;
}

void SkinPicture::RescaleForDpi(int dpi) {
    // The DPI is noted before the early exits below, so a picture that yields no copy is not tried
    // again at each drawing. Clear sets it back to 0, which makes a newly loaded picture scale
    // afresh.
    if (scaledDpi_ == dpi) return;
    scaled_.clear();
    scaledDpi_ = dpi;
    scaledWidth_ = scaledHeight_ = 0;
    if (!IsLoaded()) return;
    const panelrules::Size box = panelrules::SkinCopySize({width_, height_}, dpi);
    if (box.width <= 0 || box.height <= 0) return;
    QvBitmapInfoHeader target = GetResizedImageInfo(width_, height_, box.width, box.height);
    if (target.biWidth <= 0 || target.biHeight == 0) return;
    const int height = target.biHeight < 0 ? -target.biHeight : target.biHeight;
    // Room for one row more than the picture has, plus 40 bytes.
    const size_t bytes = static_cast<size_t>(BmpRowBytes24(target.biWidth)) * (height + 1) + 40;
    scaled_.assign(bytes, 0);
    QvBitmapInfoHeader source;
    std::memcpy(&source, bitmap_.data() + kBmpInfoHeaderOffset, sizeof source);
    target.biBitCount = 24;
    ResizeImage(bitmap_.data() + kBmpPixelOffset, source, scaled_.data(), target);
    scaledWidth_ = target.biWidth;
    scaledHeight_ = height;
    ++rescales_;
}

bool SkinPicture::CutPiece(int dpi, panelrules::Rect piece, int x, int y, SkinPiece* out) {
    RescaleForDpi(dpi);
    if (scaled_.empty() || scaledWidth_ <= 0 || scaledHeight_ <= 0) return false;
    // In this rectangle right and bottom carry the width and height, not the far edges. A piece of
    // 100 by 40 at (200, 240) in a copy of 253 by 253 is clipped to 53 by 13.
    const panelrules::Rect device = panelrules::ScaleAndClipPiece(piece, dpi, {scaledWidth_, scaledHeight_});
    const int width = device.right, height = device.bottom;
    if (width <= 0 || height <= 0) return false;
    const int sourceRow = BmpRowBytes24(scaledWidth_);
    const int row = BmpRowBytes24(width);
    std::vector<uint8_t>& scratch = Scratch();
    // The margins go beyond the padded rows: a piece of 99 by 27 has rows of 300 bytes and needs
    // 8100, while 37 * 310 + 500 = 11970 are reserved.
    const size_t needed = static_cast<size_t>(height + 10) * (row + 10) + 500;
    if (scratch.size() < needed) scratch.resize(needed);
    // Both are bottom-up: the piece's top row is the copy's row (height - 1 - top).
    for (int r = 0; r < height; ++r) {
        // With a copy 253 high and a piece starting at row 1, the first pass reads stored row 253
        // - 1 - 1 = 251 and writes the last row of the piece.
        const int sourceY = scaledHeight_ - 1 - (device.top + r);
        std::memcpy(scratch.data() + static_cast<size_t>(height - 1 - r) * row,
                    scaled_.data() + static_cast<size_t>(sourceY) * sourceRow + device.left * 3,
                    static_cast<size_t>(width) * 3);
    }
    out->pixels = scratch.data();
    out->width = width;
    out->height = height;
    out->deviceX = panelrules::ToDevice(x, dpi);
    out->deviceY = panelrules::ToDevice(y, dpi);
    return true;
}

void ReloadLocalizationXmlAndSkin() {
    ReloadInterfaceTexts();
    uint32_t value = 0;
    const bool read = QvSystem::RegistryReadDword(
        "HKEY_CURRENT_USER/SOFTWARE/Microsoft/Windows/CurrentVersion/Themes/Personalize/AppsUseLightTheme", &value);
    // A value that cannot be read means light; only a stored 0 selects dark.
    const bool light = !read || value != 0;
    GetPanelTheme() = PanelThemeFor(light);

    PanelSkins& skins = GetPanelSkins();
    struct Entry {
        SkinPicture* picture;
        const char* lightFile;
        const char* darkFile;
    } const entries[] = {
        {&skins.bg, "qvpanel_skin_bg_new-4x.gif", "qvpanel_skin_bg_new-4x_dm.gif"},
        {&skins.computer, "windows-computer-4x.gif", "windows-computer-4x_dm.gif"},
        {&skins.vault, "windows-cloud-4x.gif", "windows-cloud-4x_dm.gif"},
        {&skins.langmenu, "qvpanel_skin_langmenu_new-4x.gif", "qvpanel_skin_langmenu_new-4x_dm.gif"},
        {&skins.logo, "qvpanel_skin_logo-4x.gif", "qvpanel_skin_logo-4x_dm.gif"},
        {&skins.animation, "qvpanel_animation-4x.gif", "qvpanel_animation-4x_dm.gif"},
        {&skins.restore, "qvpanel_restore_arrow.gif", "qvpanel_restore_arrow_dm.gif"},
    };
    // The results are not checked, so one missing file does not stop the remaining pictures from
    // loading.
    for (const Entry& entry : entries) entry.picture->LoadFromFile(light ? entry.lightFile : entry.darkFile);
    // The old animation objects are destroyed by the assignment, so a pointer to one must not be
    // kept across a reload.
    skins.animatedCloud = std::make_unique<ImageEx>(
        InstallPath(light ? "animated_cloud_win_120p.gif" : "animated_cloud_win_120p_dm.gif"));
    skins.stillCloud =
        std::make_unique<ImageEx>(InstallPath(light ? "still_cloud_win_120p.gif" : "still_cloud_win_120p_dm.gif"));
    // The notice's built-in picture ships beside the program.
    skins.builtin.Load(InstallPath("qvpanel_builtin_picture.gif"), "someQvRawData");
}
