// skingen <output folder> <fonts.conf>: draws every skin picture and icon of
// the suite into the folder, with the pinned fonts, offscreen.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "qvskingen.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: skingen <output folder> <fonts.conf>\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("FONTCONFIG_FILE", argv[2], 1);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    std::string error;
    if (!QvWriteAllSkinFiles(argv[1], &error)) {
        std::fprintf(stderr, "skingen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
