// The restore downloader's painting: the main window (skin, status picture,
// download labels and values, progress bar, finished picture, language
// menu) and the text and bar helpers the unzip dialog shares.
#pragma once

#include <QColor>
#include <string>

#include "paint/qvdc.h"

// Draws a text in bold Calibri of the size (pixels at 96 DPI) as one line
// from (left, top - 1); returns its right edge. "" and "none" draw nothing
// but are still measured.
int DrawFetcherText(QvDc& dc, int size, QColor colour, int left, int top, const std::string& text);
// The progress bar at (42, y) for a value: the empty bar and its fill.
void DrawFetcherProgressBar(QvDc& dc, int y, int value);
// The label size: 13, or 11 on Windows XP.
int FetcherLabelSize();

// Paints the main window from the window state.
void PaintFetcherMainWindow(QvDc& dc);
