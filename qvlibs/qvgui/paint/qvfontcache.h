// The control panel's font cache (PnlFonts) and the per-language table of
// the main window's link rectangles.
//
// Every text the panel paints itself uses a font from one process-wide
// cache. Each distinct (face, height in device pixels, style flags) is made
// once and kept until the program ends; callers get a pointer that stays
// owned by the cache and valid for the program's life. A face the system
// cannot provide falls back to "Tahoma", "Arial", "Helvetica" in turn; when
// none can be had the pointer is null, and stays null for later requests of
// the same font (no retry).
//
// A face "can be provided" when the font database has that family, or one
// of the stand-ins the application set-up maps it to (Calibri to Carlito,
// Arial to Liberation Sans, ...; qvguiapp.h).
//
// The cache has no lock: fonts are requested on the interface thread only.
#pragma once

#include <QFont>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "paint/qvdc.h"

// Style flags of a font request.
inline constexpr int kPnlFontBold = 1;
inline constexpr int kPnlFontItalic = 2;
inline constexpr int kPnlFontUnderline = 4;
inline constexpr int kPnlFontMedium = 16;
inline constexpr int kPnlFontSemibold = 32;

// The system's font smoothing, as the font cache asks for it: 2 is ClearType
// (fonts are antialiased), any other value plain (no antialiasing), and -1
// means the question failed (the default quality). The Linux desktop has no
// such switch: the answer is 2 unless a test sets another.
int QvSystemFontSmoothingType();
void QvSetSystemFontSmoothingTypeForTesting(int type);  // -2 puts back the default

// One created font.
class PnlFont {
public:
    // Stores the request and makes the font at once (see the file comment).
    PnlFont(const std::string& face, int height, int flags);
    virtual ~PnlFont() = default;

    const std::string& Face() const { return face_; }
    int Height() const { return height_; }
    int Flags() const { return flags_; }
    // The font, or null when neither the face nor a fallback could be had.
    const QFont* Font() const { return font_.get(); }

private:
    std::string face_;
    int height_;
    int flags_;
    std::unique_ptr<QFont> font_;
};

class PnlFonts {
public:
    PnlFonts();
    virtual ~PnlFonts() = default;

    // The font for face (null means "Segoe UI"), height in device pixels
    // and style flags; faces are compared byte for byte (case matters).
    // May be null (see the file comment).
    const QFont* GetFont(const char* face, int height, int flags);

    // How many fonts have been made (for tests).
    int CreatedCount() const { return created_; }

    // The fallback faces, in order.
    const std::vector<std::string>& FallbackFaces() const { return fallbacks_; }

private:
    std::unordered_map<uint32_t, std::vector<std::unique_ptr<PnlFont>>> fonts_;
    std::vector<std::string> fallbacks_;
    int created_ = 0;
};

// The process-wide cache.
PnlFonts& GetPnlFonts();

// ---- link rectangles ------------------------------------------------------

inline constexpr int kPnlLanguageCount = 11;  // en_US ... pt_BR, as the language index counts

struct PnlLinkRects {
    QvDesignRect manageAccount;  // all zero: the link is not drawn
    QvDesignRect helpCenter;
};

// The row of a language index, read and written in place by the main
// window's painter and click handler; an index outside 0 to 10 gives row 0.
PnlLinkRects& PnlLinkRectsForLanguage(int languageIndex);
