// The skin generator: draws every skin sheet, picture and icon of the
// suite from code (flat shapes, vector glyphs, language names in the pinned
// fonts), so nothing is taken from elsewhere. Sheets follow the sprite
// table of qvskinsprites.h; pictures become GIF files through giflib's
// encoder (qvgifencode.h), icons PNG files and one ICO file.
//
// Rendering needs a QGuiApplication (for the fonts) and gives the same
// bytes on every run with the same fonts (testing/gui/fonts.conf).
#pragma once

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "paint/qvskinsprites.h"

// A sheet and the pieces its painters take from it (for checks).
struct QvSkinSheet {
    std::string file;
    int designWidth = 0;
    int designHeight = 0;
    int scale = 1;  // file pixels per design unit
    std::vector<qvskin::SpriteEntry> sprites;
};

// Every file the generator writes, in a fixed order.
std::vector<std::string> QvSkinFileNames();
// The sheets with named pieces (light and dark forms alike).
std::vector<QvSkinSheet> QvSkinSheets();
// The bytes of one file; false for a name the generator does not know.
bool QvRenderSkinFile(const std::string& name, std::vector<uint8_t>* bytes);
// Writes every file into the folder (made when missing); false on the
// first file that cannot be written.
bool QvWriteAllSkinFiles(const std::string& folder, std::string* error);

// An opaque picture (or the frames of an animation, all of one size) as GIF
// bytes: one palette of the (at most 256) most frequent colours, every other
// colour mapped to its nearest entry.
bool QvEncodeImagesAsGif(const std::vector<QImage>& frames, int delayHundredths, std::vector<uint8_t>* bytes);
