/*
 * Loads the GIF pictures into one table indexed by FetcherSkin and draws pieces of them at the
 * window's DPI. LoadFetcherSkins must run first; until then, or after a failed load, a picture is
 * null and the drawing functions skip it. Drawing asks Scaled for the picture at the wanted DPI,
 * which is made on first use and then kept. Callers give positions and sizes in design units,
 * which are pixels at 96 DPI.
 */
#include "qvfetcherskins.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvgifdecode.h"
#include "text/qvstring.h"

namespace {

struct Picture {
    QImage image;            // at 96 DPI
    std::map<int, QImage> scaled;  // by DPI
};

// Indexed by the enum's value, so a new FetcherSkin needs a larger array as well as a name in
// FileName.
Picture g_pictures[5];

const char* FileName(FetcherSkin skin) {
    switch (skin) {
        case FetcherSkin::kTile: return "skin_computer.gif";
        case FetcherSkin::kStatus: return "skin_progressBar.gif";
        case FetcherSkin::kLanguages: return "skin_langmenu.gif";
        case FetcherSkin::kLogo: return "qvfetcher_logo.gif";
        case FetcherSkin::kAlert: return "qvfetcher_signin_alert.gif";
    }
    return "";
}

// The picture of a 24-bit bottom-up bitmap with its 54-byte header.
QImage ImageOfBitmap(const uint8_t* bitmap, int32_t size) {
    if (size < 54)
        return QImage();
    const int width = bitmap[18] | bitmap[19] << 8 | bitmap[20] << 16 | bitmap[21] << 24;
    const int height = bitmap[22] | bitmap[23] << 8 | bitmap[24] << 16 | bitmap[25] << 24;
    // Rows of a bitmap are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes
    // 16.
    const int64_t stride = (static_cast<int64_t>(width) * 3 + 3) / 4 * 4;
    if (width <= 0 || height <= 0 || 54 + stride * height > size)
        return QImage();
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // The first stored row is the bottom one, so the picture's row y is read from stored row
        // height - 1 - y. Each pixel is stored as blue, green, red.
        const uint8_t* row = bitmap + 54 + static_cast<size_t>(height - 1 - y) * stride;
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
    return picture;
}

const QImage& Scaled(FetcherSkin skin, int dpi) {
    Picture& picture = g_pictures[static_cast<int>(skin)];
    if (dpi == 96 || picture.image.isNull())
        return picture.image;
    // The reference stays valid when other sizes are added, since std::map does not move its
    // elements; LoadFetcherSkins clears them.
    QImage& scaled = picture.scaled[dpi];
    if (scaled.isNull())
        scaled = picture.image.scaled(picture.image.width() * dpi / 96, picture.image.height() * dpi / 96,
                                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled;
}

}  // namespace

void LoadFetcherSkins() {
    QvString folder;
    QvFile::GetInstallDir(&folder);
    if (!folder.IsEmpty() && !folder.EndsWith("\\") && !folder.EndsWith("/"))
        folder.AppendChar('\\');
    for (FetcherSkin skin : {FetcherSkin::kTile, FetcherSkin::kStatus, FetcherSkin::kLanguages, FetcherSkin::kLogo,
                             FetcherSkin::kAlert}) {
        Picture& picture = g_pictures[static_cast<int>(skin)];
        // Old scaled copies go together with the picture, or a second load would keep drawing
        // them.
        picture.scaled.clear();
        picture.image = QImage();
        QvString path(&folder);
        path.Append(FileName(skin));
        QvString bytes;
        uint8_t* bitmap = nullptr;
        int32_t size = 0;
        if (QvFile::ReadFileIntoQvString(path.GetCStr(), &bytes) &&
            GetBmpFromGif(reinterpret_cast<const uint8_t*>(bytes.GetCStr()), bytes.GetLength(), &bitmap, &size)) {
            picture.image = ImageOfBitmap(bitmap, size);
            // ImageOfBitmap has copied the pixels, so the decoder's buffer can be released here.
            std::free(bitmap);
        }
        if (picture.image.isNull()) {
            // the logo has always logged as the first picture
            QvLogPrintf("ERROR: GetBmpFromGif failed for %s\n",
                        skin == FetcherSkin::kLogo ? FileName(FetcherSkin::kTile) : FileName(skin));
        }
    }
}

QSize FetcherSkinSize(FetcherSkin skin) { return g_pictures[static_cast<int>(skin)].image.size(); }

void DrawFetcherSkin(QvDc& dc, FetcherSkin skin, int sourceX, int sourceY, int width, int height, int x, int y) {
    const QImage& image = Scaled(skin, dc.Dpi());
    if (image.isNull() || width <= 0 || height <= 0)
        return;
    // Width and height are differences of converted edges, so pieces that touch in design units
    // also touch on the device.
    const QRect target(dc.ToDevice(x), dc.ToDevice(y), dc.ToDevice(x + width) - dc.ToDevice(x),
                       dc.ToDevice(y + height) - dc.ToDevice(y));
    // The source has the target's size because the picture is already scaled, so nothing is
    // stretched a second time.
    const QRect from(dc.ToDevice(sourceX), dc.ToDevice(sourceY), target.width(), target.height());
    dc.Painter().drawImage(target, image, from);
}

void DrawFetcherSkin(QvDc& dc, FetcherSkin skin, const qvskin::Sprite& piece, int x, int y, int width) {
    DrawFetcherSkin(dc, skin, piece.left, piece.top, width < 0 ? piece.width : width, piece.height, x, y);
}

void DrawWholeFetcherSkin(QvDc& dc, FetcherSkin skin, int x, int y) {
    const QSize size = FetcherSkinSize(skin);
    DrawFetcherSkin(dc, skin, 0, 0, size.width(), size.height(), x, y);
}

QPixmap FetcherSkinPixmap(FetcherSkin skin, qreal devicePixelRatio) {
    // A ratio of 1.5 gives 144 DPI, and ratios below 1 use 96. Setting the ratio on the pixmap
    // keeps its design size: 240 x 78 pixels at 1.5 still show as 160 x 52.
    const int dpi = std::max(96, static_cast<int>(std::lround(devicePixelRatio * 96)));
    const QImage& image = Scaled(skin, dpi);
    if (image.isNull())
        return QPixmap();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(static_cast<qreal>(dpi) / 96);
    return pixmap;
}
