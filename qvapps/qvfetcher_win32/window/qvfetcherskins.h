// The restore downloader's skin pictures and the sign-in alert's picture,
// decoded from their GIFs at start and drawn in pieces at the window's DPI.
#pragma once

#include <QImage>
#include <QPixmap>
#include <string>

#include "paint/qvdc.h"
#include "paint/qvskinsprites.h"

enum class FetcherSkin { kTile, kStatus, kLanguages, kLogo, kAlert };

// Decodes the pictures of the folder ("skin_computer.gif",
// "skin_progressBar.gif", "skin_langmenu.gif", "qvfetcher_logo.gif",
// "qvfetcher_signin_alert.gif") of the install folder; a picture that cannot be read or decoded is logged
// and not drawn.
void LoadFetcherSkins();

// Draws the width x height piece at (sourceX, sourceY) of a picture at the
// design point; a missing picture draws nothing.
void DrawFetcherSkin(QvDc& dc, FetcherSkin skin, int sourceX, int sourceY, int width, int height, int x, int y);
void DrawFetcherSkin(QvDc& dc, FetcherSkin skin, const qvskin::Sprite& piece, int x, int y, int width = -1);
// The whole picture at the design point.
void DrawWholeFetcherSkin(QvDc& dc, FetcherSkin skin, int x, int y);
QSize FetcherSkinSize(FetcherSkin skin);
// The whole picture at a device pixel ratio (its size in design units is its
// size at 96 DPI); null when the picture is missing.
QPixmap FetcherSkinPixmap(FetcherSkin skin, qreal devicePixelRatio);
