/*
 * Paints the main window from the shared window state, back to front, so that later pieces cover
 * earlier ones: background, header band, status picture, labels and values, progress bar, finished
 * picture and language menu. Pictures are copied piece by piece with DrawFetcherSkin. Text goes
 * through DrawFetcherText, whose returned right edge decides where the value column starts.
 * Painting reads the state and changes nothing in it, so a change shows at the next repaint.
 */
#include "qvfetcherpainter.h"

#include <algorithm>

#include "log/qvlog.h"
#include "paint/qvfontcache.h"
#include "paint/qvskinsprites.h"
#include "qvfetcherskins.h"
#include "qvfetcherstate.h"
#include "startup/qvfetcherentry.h"
#include "system/qvsystem.h"

namespace {
const QColor kValueGrey(99, 99, 99);
}  // namespace

int FetcherLabelSize() { return global_qvfetcherIsWindowsXp ? 11 : 13; }

int DrawFetcherText(QvDc& dc, int size, QColor colour, int left, int top, const std::string& text) {
    // The pixel size follows the DPI with integer division: 13 at 120 DPI gives 1560 / 96 = 16,
    // the fraction dropped.
    const QFont* font = GetPnlFonts().GetFont("Calibri", size * dc.Dpi() / 96, kPnlFontBold);
    if (font == nullptr) {
        QvLog("ERROR: QvpanelDrawUtf8Text, could not allocate font");
        // Without a font the text counts as having no width, so callers that take the widest label
        // still get a usable edge.
        return left;
    }
    const QString qtext = QString::fromStdString(text);
    if (text.empty() || text == "none")
        return left + dc.MeasureText(qtext, *font).right;
    return dc.DrawText(left, top - 1, qtext, *font, colour).right;
}

void DrawFetcherProgressBar(QvDc& dc, int y, int value) {
    using namespace qvskin;
    // The order matters: the white rectangle cuts off whatever the last middle piece shows beyond
    // x = 338, and the end piece then goes on top. The fill comes last, over the finished empty
    // bar.
    DrawFetcherSkin(dc, FetcherSkin::kStatus, kFetcherBarFirst, 42, y);
    for (int x : {94, 146, 198, 250, 302}) DrawFetcherSkin(dc, FetcherSkin::kStatus, kFetcherBarMiddle, x, y);
    dc.FillRect(338, y, 80, 24, Qt::white);
    DrawFetcherSkin(dc, FetcherSkin::kStatus, kFetcherBarEnd, 290, y);
    for (const qvfetch::BarPiece& piece : qvfetch::FilledBarPieces(value)) {
        DrawFetcherSkin(dc, FetcherSkin::kStatus, piece.sourceX, kFetcherFillFirst.top, piece.width,
                        kFetcherFillFirst.height, piece.x, y);
    }
}

void PaintFetcherMainWindow(QvDc& dc) {
    using namespace qvskin;
    const FetcherWindowState& state = FetcherState();
    // background
    dc.FillRect(0, 0, 580, 440, Qt::white);
    // header: the strip across the whole background, so the band reaches the
    // window's right edge
    for (int x = 0; x < 580; x += 40)
        DrawFetcherSkin(dc, FetcherSkin::kTile, kFetcherTileStrip, x, 1);
    DrawWholeFetcherSkin(dc, FetcherSkin::kTile, 105, 1);
    DrawWholeFetcherSkin(dc, FetcherSkin::kLogo, 5, 1);
    // status picture
    if (state.screen == kScreenDownloading)
        DrawFetcherSkin(dc, FetcherSkin::kStatus, kFetcherStatusDownloading, 183, 24);
    else
        DrawFetcherSkin(dc, FetcherSkin::kStatus, kFetcherStatusWaiting, 184, 26);
    // labels and values
    if (state.screen == kScreenDownloading || state.screen == kScreenFinished) {
        const int size = FetcherLabelSize();
        const int left = qvfetch::LabelLeft(state.longName, QvSystem::GetUiLocaleIndex());
        const bool downloading = state.screen == kScreenDownloading;
        // Each label's right edge feeds the maximum, so the values line up behind the longest
        // label of the current language. With a widest edge of 120 they start at 129.
        int widest = DrawFetcherText(dc, size, Qt::black, left, 110, qvfetch::Text("restore_file"));
        widest = std::max(widest, DrawFetcherText(dc, size, Qt::black, left, 130, qvfetch::Text("progress")));
        if (downloading)
            widest = std::max(widest, DrawFetcherText(dc, size, Qt::black, left, 150, qvfetch::Text("transfer")));
        const int valueLeft = widest + 9;
        DrawFetcherText(dc, size, kValueGrey, valueLeft, 110, state.archiveName);
        DrawFetcherText(dc, size, kValueGrey, valueLeft, 130, state.progressSentence);
        if (downloading) {
            DrawFetcherText(dc, size, kValueGrey, valueLeft, 150, state.rateSentence);
            // the progress bar
            DrawFetcherProgressBar(dc, 180, state.progressValue);
        }
    }
    // finished
    if (state.screen == kScreenFinished) {
        DrawFetcherSkin(dc, FetcherSkin::kStatus, kFetcherFinished, 183, 154);
        DrawFetcherText(dc, FetcherLabelSize(), Qt::black, 189, 203, qvfetch::Text("happy_done"));
    }
    // language menu
    DrawFetcherSkin(dc, FetcherSkin::kLanguages, kFetcherLangButton, 340, 1);
    DrawFetcherSkin(dc, FetcherSkin::kLanguages, FetcherLangName(QvSystem::GetUiLocaleIndex()), 343, 8);
    if (state.languageMenuOpen) {
        DrawFetcherSkin(dc, FetcherSkin::kLanguages, kFetcherLangList, 339, 30);
        // Eleven rows of 20 units start at y = 31, so row 3 is highlighted at 91 and row 10 at
        // 231. A hover row of -1 means no highlight.
        if (state.hoverRow >= 0 && state.hoverRow <= 10)
            DrawFetcherSkin(dc, FetcherSkin::kLanguages, FetcherLangHighlight(state.hoverRow), 339,
                            31 + 20 * state.hoverRow);
    }
}
