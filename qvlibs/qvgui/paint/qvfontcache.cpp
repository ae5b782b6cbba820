/*
 * Makes fonts on request and keeps them, and holds the table of link rectangles. GetFont looks a
 * request up by flags, height and face, and on a miss builds a PnlFont, whose constructor tries
 * the face and then the fallbacks of the process-wide cache. The smoothing type is read at that
 * moment, so a later change leaves fonts already made as they are.
 */
#include "paint/qvfontcache.h"

#include <QFontDatabase>
#include <atomic>

namespace {

constexpr char kDefaultFace[] = "Segoe UI";
// -2 means no override is set, which leaves -1 free to stand for a failed query.
std::atomic<int> g_smoothingForTesting{-2};

bool FaceCanBeProvided(const QString& face) {
    if (QFontDatabase::hasFamily(face)) return true;
    for (const QString& standIn : QFont::substitutes(face)) {
        if (QFontDatabase::hasFamily(standIn)) return true;
    }
    return false;
}

PnlLinkRects g_linkRects[kPnlLanguageCount];

}  // namespace

int QvSystemFontSmoothingType() {
    const int forced = g_smoothingForTesting.load();
    return forced != -2 ? forced : 2;
}

void QvSetSystemFontSmoothingTypeForTesting(int type) { g_smoothingForTesting.store(type); }

// face_ keeps the name asked for even when a fallback is used, so GetFont finds the entry again
// under that name. If no attempt succeeds, font_ stays null.
PnlFont::PnlFont(const std::string& face, int height, int flags) : face_(face), height_(height), flags_(flags) {
    std::vector<std::string> attempts = {face};
    for (const std::string& fallback : GetPnlFonts().FallbackFaces()) attempts.push_back(fallback);
    for (const std::string& attempt : attempts) {
        const QString family = QString::fromUtf8(attempt.c_str());
        if (!FaceCanBeProvided(family)) continue;
        auto font = std::make_unique<QFont>(family);
        // Qt accepts only pixel sizes above 0, so smaller heights become 1.
        font->setPixelSize(height > 0 ? height : 1);
        // One weight is chosen when several flags are set: bold wins over semibold, and semibold
        // over medium.
        font->setWeight((flags & kPnlFontBold)       ? QFont::Bold
                        : (flags & kPnlFontSemibold) ? QFont::DemiBold
                        : (flags & kPnlFontMedium)   ? QFont::Medium
                                                     : QFont::Normal);
        font->setItalic((flags & kPnlFontItalic) != 0);
        font->setUnderline((flags & kPnlFontUnderline) != 0);
        const int smoothing = QvSystemFontSmoothingType();
        font->setStyleStrategy(smoothing == 2   ? QFont::PreferAntialias
                               : smoothing < 0 ? QFont::PreferDefault
                                               : QFont::NoAntialias);
        font_ = std::move(font);
        return;
    }
}

PnlFonts::PnlFonts() : fallbacks_{"Tahoma", "Arial", "Helvetica"} {}

const QFont* PnlFonts::GetFont(const char* face, int height, int flags) {
    const std::string name = face != nullptr ? face : kDefaultFace;
    // Flags go in the upper half and height in the lower: bold at 16 gives 0x00010010. The face is
    // not in the key, so the list below is searched by name.
    const uint32_t key = (static_cast<uint32_t>(flags) << 16) | (static_cast<uint32_t>(height) & 0xFFFFu);
    std::vector<std::unique_ptr<PnlFont>>& list = fonts_[key];
    for (const auto& font : list) {
        if (font->Face() == name) return font->Font();
    }
    // Each entry is held by pointer, so fonts already handed out stay where they are when the list
    // grows.
    list.push_back(std::make_unique<PnlFont>(name, height, flags));
    ++created_;
    return list.back()->Font();
}

PnlFonts& GetPnlFonts() {
    static PnlFonts* fonts = new PnlFonts();  // lives to the program's end
    return *fonts;
}

PnlLinkRects& PnlLinkRectsForLanguage(int languageIndex) {
    if (languageIndex < 0 || languageIndex >= kPnlLanguageCount) languageIndex = 0;
    return g_linkRects[languageIndex];
}
