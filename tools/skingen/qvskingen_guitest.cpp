// The generated skins: every file the suite names is there, every sheet has
// its size and every piece lies inside its sheet and shows something, and a
// second rendering gives the same bytes as the build's.
#include "qvskingen.h"

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <set>

#include "qvbmpformat.h"
#include "qvgifdecode.h"
#include "testing/qvguitest.h"

namespace {

// The fixture for checks on the finished skin files: the tests read what the build wrote and hold
// it against the generator's own tables, name list and renderer. No picture is kept between tests;
// each one reads its files again.
class QvSkinGenTest : public ::testing::Test {
protected:
    // Runs once, before the first test here, because rendering needs the application for its
    // fonts.
    static void SetUpTestSuite() { QvGuiTestApplication(); }

    // A file that cannot be opened gives an empty vector, just as an empty file does, so callers
    // need only one check for both.
    static std::vector<uint8_t> ReadBuilt(const std::string& name) {
        QFile file(QString::fromStdString(std::string(QV_SKINS_DIR) + "/" + name));
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray bytes = file.readAll();
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
};

TEST_F(QvSkinGenTest, EveryPictureThePartsNameIsBuilt) {
    // The set makes lookup simple but folds repeats together: a name listed twice by the generator
    // still counts as 1 below.
    const std::set<std::string> names = [] {
        const std::vector<std::string> all = QvSkinFileNames();
        return std::set<std::string>(all.begin(), all.end());
    }();
    const char* required[] = {
        // The control panel's reload, its dialogs and the installer's copy list.
        "qvpanel_skin_bg_new-4x.gif", "qvpanel_skin_bg_new-4x_dm.gif", "windows-computer-4x.gif",
        "windows-computer-4x_dm.gif", "windows-cloud-4x.gif", "windows-cloud-4x_dm.gif",
        "qvpanel_skin_langmenu_new-4x.gif", "qvpanel_skin_langmenu_new-4x_dm.gif", "qvpanel_skin_logo-4x.gif",
        "qvpanel_skin_logo-4x_dm.gif", "qvpanel_animation-4x.gif", "qvpanel_animation-4x_dm.gif",
        "qvpanel_restore_arrow.gif", "qvpanel_restore_arrow_dm.gif", "qvpanel_restore_opt_app.gif",
        "qvpanel_restore_opt_app_dm.gif", "qvpanel_restore_opt_zip.gif", "qvpanel_restore_opt_zip_dm.gif",
        "animated_cloud_win_120p.gif", "animated_cloud_win_120p_dm.gif", "still_cloud_win_120p.gif",
        "still_cloud_win_120p_dm.gif", "qvpanel_skin_logo.gif", "qvpanel_skin_bg.gif", "qvpanel_skin_langmenu.gif",
        "qvpanel_skin_computer.gif", "qvpanel_skin_vault.gif", "qvpanel_animation.gif", "qvpanel_restore.gif",
        "qvpanel_skin_bg-4x.gif", "qvpanel_skin_langmenu-4x.gif", "qvpanel_restore-4x.gif",
        "qvpanel_skin_bg-4x_dm.gif", "qvpanel_skin_langmenu-4x_dm.gif", "qvpanel_restore-4x_dm.gif", "qvlogo.ico",
        // The restore downloader's and the installer's.
        "skin_computer.gif", "skin_progressBar.gif", "skin_langmenu.gif", "qvfetcher_signin_alert.gif",
        "InstallerSkin.gif"};
    for (const char* name : required) {
        // Two separate conditions: the generator must list the name, and the build must have left
        // a non-empty file for it.
        EXPECT_EQ(names.count(name), 1u) << name;
        EXPECT_FALSE(ReadBuilt(name).empty()) << name << " is missing from the build";
    }
}

TEST_F(QvSkinGenTest, SpritesLieInsideTheirSheetsAndAreNotBlank) {
    for (const QvSkinSheet& sheet : QvSkinSheets()) {
        const std::vector<uint8_t> gif = ReadBuilt(sheet.file);
        uint8_t* bitmap = nullptr;
        int32_t size = 0;
        // Asserted, not just expected, because the header and pixels are read through this pointer
        // next.
        ASSERT_TRUE(GetBmpFromGif(gif.data(), static_cast<int32_t>(gif.size()), &bitmap, &size)) << sheet.file;
        QvBitmapInfoHeader header;
        // Copied out because a byte buffer need not be aligned for the header's fields.
        std::memcpy(&header, bitmap + kBmpInfoHeaderOffset, sizeof header);
        EXPECT_EQ(header.biWidth, sheet.designWidth * sheet.scale) << sheet.file;
        EXPECT_EQ(header.biHeight, sheet.designHeight * sheet.scale) << sheet.file;
        // Rows of a 24-bit BMP are padded to a multiple of four bytes: 5 pixels take 15 bytes but
        // the row is 16 long.
        const int32_t rowBytes = BmpRowBytes24(header.biWidth);
        for (const qvskin::SpriteEntry& entry : sheet.sprites) {
            const qvskin::Sprite& s = entry.sprite;
            EXPECT_GE(s.left, 0) << sheet.file << " " << entry.name;
            EXPECT_GE(s.top, 0) << sheet.file << " " << entry.name;
            // The right edge is exclusive, so left 90 with width 10 still fits a sheet 100 wide. A
            // piece beyond it ends the test before the pixel loop uses its bounds.
            ASSERT_LE(s.left + s.width, sheet.designWidth) << sheet.file << " " << entry.name;
            ASSERT_LE(s.top + s.height, sheet.designHeight) << sheet.file << " " << entry.name;
            std::set<uint32_t> colours;
            // Design units become file pixels here: top 5 and height 3 at scale 4 cover rows 20 to
            // 31. Two colours settle the question, so the scan stops after the row that brings the
            // second.
            for (int y = s.top * sheet.scale; y < (s.top + s.height) * sheet.scale && colours.size() < 2; ++y) {
                // The bitmap is stored bottom row first: in a sheet 40 pixels high, y 0 is stored
                // row 39.
                const uint8_t* row = bitmap + kBmpPixelOffset + static_cast<size_t>(header.biHeight - 1 - y) * rowBytes;
                for (int x = s.left * sheet.scale; x < (s.left + s.width) * sheet.scale; ++x) {
                    // Three bytes packed into one number. Channel order does not matter, as
                    // colours are only told apart.
                    colours.insert(row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16));
                }
            }
            // Blank means one flat colour, whichever it is.
            EXPECT_GE(colours.size(), 2u) << sheet.file << " " << entry.name << " is blank";
        }
        // The decoder hands over a new buffer for each sheet, released here with free.
        std::free(bitmap);
    }
}

TEST_F(QvSkinGenTest, RenderingIsByteStable) {
    // Text in the pinned fonts (the language sheet), shapes, frames and icons.
    for (const char* name : {"skin_langmenu.gif", "qvpanel_skin_logo-4x_dm.gif", "animated_cloud_win_120p.gif",
                             "skin_progressBar.gif", "qvlogo.ico"}) {
        std::vector<uint8_t> again;
        ASSERT_TRUE(QvRenderSkinFile(name, &again)) << name;
        // Compares whole files, so this process must use the same pinned fonts as the build did.
        EXPECT_EQ(again, ReadBuilt(name)) << name << " differs from the build's";
    }
    std::vector<uint8_t> none;
    EXPECT_FALSE(QvRenderSkinFile("no_such_picture.gif", &none));
}

TEST_F(QvSkinGenTest, AnimatedCloudHasItsFramesAndDelays) {
    const std::vector<uint8_t> gif = ReadBuilt("animated_cloud_win_120p.gif");
    QvGifPicture picture;
    ASSERT_TRUE(ReadGifIntoPixelBuffer(gif.data(), static_cast<int32_t>(gif.size()), &picture));
    // Asserted because frames 0 and 4 are indexed below; kCloudFrames must therefore stay at 5 or
    // more.
    ASSERT_EQ(picture.frames.size(), static_cast<size_t>(qvskin::kCloudFrames));
    EXPECT_EQ(picture.width, qvskin::kCloudWidth);
    for (const QvGifFrame& frame : picture.frames) EXPECT_EQ(frame.delayHundredths, qvskin::kCloudFrameDelayHundredths);
    // Guards against an animation that repeats one still picture; only this pair is compared.
    EXPECT_NE(picture.frames[0].pixels, picture.frames[4].pixels);
}

// The language pickers: the painters lay the current language's name over
// the picker, so nothing drawn on the picker may run under the name's edge
// (a shape half covered shows as a stray glyph beside the name).
TEST_F(QvSkinGenTest, NothingOnALanguagePickerRunsUnderTheName) {
    struct Picker {
        const char* file;
        // Both are in design units. Only the width and height of name are used, since its own
        // position is elsewhere on the sheet.
        qvskin::Sprite picker, name;
        int nameX, nameY;  // where the painter lays the name, relative to the picker
    };
    // The offsets are written out by hand, so moving the name in a painter means changing them
    // here too.
    const Picker pickers[] = {
        {"qvpanel_skin_langmenu_new-4x.gif", qvskin::kPanelLangPicker, qvskin::PanelLangName(0), 0, 6},
        {"qvpanel_skin_langmenu_new-4x_dm.gif", qvskin::kPanelLangPicker, qvskin::PanelLangName(0), 0, 6},
        {"skin_langmenu.gif", qvskin::kFetcherLangButton, qvskin::FetcherLangName(0), 3, 7},
    };
    for (const Picker& p : pickers) {
        // Stays 0 when no sheet has this file name, which the assertion after the loop catches.
        int scale = 0;
        for (const QvSkinSheet& sheet : QvSkinSheets()) {
            if (sheet.file == p.file) scale = sheet.scale;
        }
        ASSERT_GT(scale, 0) << p.file;
        const std::vector<uint8_t> gif = ReadBuilt(p.file);
        QvGifPicture picture;
        ASSERT_TRUE(ReadGifIntoPixelBuffer(gif.data(), static_cast<int32_t>(gif.size()), &picture)) << p.file;
        ASSERT_FALSE(picture.frames.empty());
        const std::vector<uint8_t>& pixels = picture.frames[0].pixels;
        // The two design columns right of the name, over the name's rows.
        std::set<uint32_t> colours;
        // With picker left 10, nameX 3, name width 50 and scale 4, this is 63 * 4 = 252, and
        // columns 252 to 259 are scanned.
        const int left = (p.picker.left + p.nameX + p.name.width) * scale;
        for (int y = (p.picker.top + p.nameY) * scale; y < (p.picker.top + p.nameY + p.name.height) * scale; ++y) {
            for (int x = left; x < left + 2 * scale; ++x) {
                // Unlike the BMP above, these pixels run from the top row down with no padding, so
                // width alone gives the stride.
                const size_t at = (static_cast<size_t>(y) * picture.width + x) * 3;
                colours.insert(pixels[at] | (pixels[at + 1] << 8) | (pixels[at + 2] << 16));
            }
        }
        // Exactly one colour means plain background; even a gentle gradient here would fail.
        EXPECT_EQ(colours.size(), 1u) << p.file << ": something is drawn across the name's right edge";
    }
}

}  // namespace
