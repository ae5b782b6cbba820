// The theme and the skin pictures, over the pictures the skin generator drew.
#include "qvpanelskin.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qvanimatedpicture.h"
#include "qvpanel_test_support.h"
#include "qvregistryfile.h"
#include "qvtestpaths.h"

namespace {

// Supplies the two things a reload depends on: picture files in the sandbox's install folder and
// the registry value for the look. A test installs just the files it needs, so the others are
// truly missing.
class QvPanelSkinTest : public QvPanelTest {
protected:
    void InstallSkin(const char* file) {
        // A failed ASSERT leaves only this helper, not the test that called it; the test still
        // counts as failed.
        ASSERT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + file,
                                            std::string(QV_SKINS_FOLDER) + "/" + file));
    }
    void SetAppsUseLightTheme(int value) {
        QvRegistryValue dword;
        dword.type = QvRegistryType::kDword;
        dword.number = static_cast<uint32_t>(value);
        ASSERT_TRUE(QvRegistryFile::WriteValue("HKEY_CURRENT_USER",
                                               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                               "AppsUseLightTheme", dword));
    }
};

// The registry value picks the look: light when it is missing or not 0,
// dark only for 0; each look has its four colours.
TEST_F(QvPanelSkinTest, TheThemeFollowsAppsUseLightTheme) {
    struct Look {
        PanelRgb text, grey, link, buttonBar;
    };
    const Look light = {{0, 0, 0}, {152, 152, 152}, {76, 118, 160}, {240, 240, 240}};
    const Look dark = {{229, 229, 229}, {153, 153, 153}, {47, 115, 214}, {37, 37, 37}};
    const struct {
        const char* name;
        int value;  // -1: no value
        bool isLight;
        Look look;
    } cases[] = {{"missing", -1, true, light}, {"1", 1, true, light}, {"0", 0, false, dark}, {"2", 2, true, light}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No row removes the value again, so the row without one has to come first.
        if (c.value >= 0) SetAppsUseLightTheme(c.value);
        ReloadLocalizationXmlAndSkin();
        EXPECT_EQ(GetPanelTheme().light, c.isLight);
        EXPECT_EQ(GetPanelTheme().text, c.look.text);
        EXPECT_EQ(GetPanelTheme().grey, c.look.grey);
        EXPECT_EQ(GetPanelTheme().link, c.look.link);
        EXPECT_EQ(GetPanelTheme().buttonBar, c.look.buttonBar);
    }
    // The theme is shared by the whole process, so the light look is put back for the tests that
    // follow.
    GetPanelTheme() = PanelThemeFor(true);
}

TEST_F(QvPanelSkinTest, APictureIsRescaledOncePerDpiAndCutClipped) {
    InstallSkin("qvpanel_skin_langmenu_new-4x.gif");
    SkinPicture picture("langmenu");
    ASSERT_TRUE(picture.LoadFromFile("qvpanel_skin_langmenu_new-4x.gif"));
    // The file is drawn at 384 DPI, four times 96, so its 1012 pixels are 253 design units.
    EXPECT_EQ(picture.Width(), 253 * 4);
    SkinPiece piece;
    ASSERT_TRUE(picture.CutPiece(96, {0, 1, 99, 27}, 570, 2, &piece));
    EXPECT_EQ(picture.ScaledWidth(), 253);
    EXPECT_EQ(piece.width, 99);
    EXPECT_EQ(piece.deviceX, 570);
    // The piece asks for 100 by 40 from (200, 240), but the copy ends at 253 both ways: 253 - 200
    // = 53 and 253 - 240 = 13 remain.
    ASSERT_TRUE(picture.CutPiece(96, {200, 240, 100, 40}, 0, 0, &piece));
    EXPECT_EQ(piece.width, 53);   // clipped at the right edge
    EXPECT_EQ(piece.height, 13);  // and at the bottom
    // Two cuts at the same DPI share one scaled copy.
    EXPECT_EQ(picture.RescaleCount(), 1);
    // At 192 DPI everything doubles: 253 becomes 506, and the target x of 570 becomes 1140.
    ASSERT_TRUE(picture.CutPiece(192, {0, 1, 99, 27}, 570, 2, &piece));
    EXPECT_EQ(picture.ScaledWidth(), 506);
    EXPECT_EQ(piece.deviceX, 1140);
    // Only the counter matters here: a repeated cut at 192 DPI must not make a third copy.
    picture.CutPiece(192, {0, 1, 99, 27}, 570, 2, &piece);
    EXPECT_EQ(picture.RescaleCount(), 2);
    EXPECT_FALSE(picture.CutPiece(192, {300, 0, 10, 10}, 0, 0, &piece));  // starts outside
}

TEST_F(QvPanelSkinTest, AMissingFileKeepsThePictureAndABrokenOneEmptiesIt) {
    InstallSkin("qvpanel_skin_logo-4x.gif");
    SkinPicture picture("SkinLogo");
    ASSERT_TRUE(picture.LoadFromFile("qvpanel_skin_logo-4x.gif"));
    // With the file gone the read fails before anything is cleared, so the loaded picture has to
    // survive.
    std::filesystem::remove(sandbox_.HostPath(std::string(kStateInstallDir) + "qvpanel_skin_logo-4x.gif"));
    EXPECT_FALSE(picture.LoadFromFile("qvpanel_skin_logo-4x.gif"));
    EXPECT_TRUE(picture.IsLoaded());
    EXPECT_NE(log_.Text().find("ERROR: could not read "), std::string::npos);
    // The text is 24 bytes long, enough to pass the minimum size, so it is the decoder that
    // refuses it and not the read.
    ASSERT_TRUE(WriteInstall("qvpanel_skin_logo-4x.gif", "not a GIF picture at all"));
    EXPECT_FALSE(picture.LoadFromFile("qvpanel_skin_logo-4x.gif"));
    EXPECT_FALSE(picture.IsLoaded());
    EXPECT_NE(log_.Text().find("ERROR: GetBmpFromGif failed for "), std::string::npos);
    SkinPiece piece;
    // Emptying drops the scaled copy as well, so there is nothing left to cut.
    EXPECT_FALSE(picture.CutPiece(96, {0, 0, 10, 10}, 0, 0, &piece));
}

TEST_F(QvPanelSkinTest, TheReloadTakesTheDarkFilesInTheDarkTheme) {
    // Just two of the dark files are installed; the reload has to get past the missing ones and
    // still load these.
    for (const char* file : {"qvpanel_skin_bg_new-4x_dm.gif", "still_cloud_win_120p_dm.gif"}) InstallSkin(file);
    SetAppsUseLightTheme(0);
    ReloadLocalizationXmlAndSkin();
    EXPECT_TRUE(GetPanelSkins().bg.IsLoaded());
    EXPECT_NE(GetPanelSkins().bg.Path().find("_dm.gif"), std::string::npos);
    EXPECT_TRUE(GetPanelSkins().stillCloud->IsLoaded());
    // The object is created even when its file is missing, so callers can ask it whether it is
    // loaded.
    EXPECT_FALSE(GetPanelSkins().animatedCloud->IsLoaded());
    GetPanelTheme() = PanelThemeFor(true);
}

}  // namespace
