// QvDc: painting in design units, as the Parts' painters do.
//
// A QvDc owns an image of exactly designWidth x dpi / 96 by designHeight x
// dpi / 96 device pixels (integer division, as the Parts compute). Every
// design-unit coordinate and size given to it becomes device pixels the
// same way (v x dpi / 96, rounded toward zero), so a painter written against
// the Parts' numbers lands on the same pixels at every DPI. The window copies
// the finished image onto itself 1:1 (QvDialog does this after OnPaint).
//
// The QPainter stays open for the QvDc's life and works in device pixels;
// painters that need more than the helpers below may use it directly.
// One thread (the window's) uses a QvDc.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cstdint>

// A rectangle in design units (left, top, right, bottom), as the Parts give them.
struct QvDesignRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool IsEmpty() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Where drawn text ended, in design units.
struct QvTextExtent {
    int right = 0;
    int bottom = 0;
};

class QvDc {
public:
    // A transparent image unless a background is given.
    QvDc(int designWidth, int designHeight, int dpi, QColor background = Qt::transparent);
    ~QvDc();
    QvDc(const QvDc&) = delete;
    QvDc& operator=(const QvDc&) = delete;

    int Dpi() const { return dpi_; }
    int DesignWidth() const { return designWidth_; }
    int DesignHeight() const { return designHeight_; }
    // Design units to device pixels (v x dpi / 96) and back (v x 96 / dpi).
    int ToDevice(int design) const { return static_cast<int>(static_cast<int64_t>(design) * dpi_ / 96); }
    int ToDesign(int device) const { return static_cast<int>(static_cast<int64_t>(device) * 96 / dpi_); }

    QPainter& Painter() { return painter_; }
    // The image so far; call Finish first to end the painting.
    const QImage& Image() const { return image_; }
    // Ends the painting (the painter is closed); the image is final.
    QImage Finish();

    void FillRect(int x, int y, int width, int height, QColor colour);
    // A one-device-pixel line from (x, top) down to (x, bottom), bottom excluded.
    void DrawVerticalLine(int x, int top, int bottom, QColor colour);
    void DrawHorizontalLine(int left, int right, int y, QColor colour);
    // Draws text with its top-left corner at (x, y) in the given font (sized
    // in device pixels, as the font cache makes them). Returns the right and
    // bottom edges of the text in design units.
    QvTextExtent DrawText(int x, int y, const QString& text, const QFont& deviceFont, QColor colour);
    // The size the text would take, in design units (right and bottom as if drawn at 0, 0).
    QvTextExtent MeasureText(const QString& text, const QFont& deviceFont) const;
    // Copies device pixels 1:1 with their top-left at the design point.
    void DrawDeviceImage(int x, int y, const QImage& image);
    // Copies a 24-bit bottom-up bitmap (rows padded to 4 bytes) 1:1 at device
    // pixels (deviceX, deviceY): the stand-in for a DIB blit.
    void DrawBitmap24(int deviceX, int deviceY, const uint8_t* pixels, int width, int height);

private:
    int designWidth_, designHeight_, dpi_;
    QImage image_;
    QPainter painter_;
};
