/*
 * Paints design-unit coordinates onto an image held in device pixels. The constructor sizes and
 * fills the image and opens one painter on it, the drawing methods scale what they are given and
 * paint through it, and Finish closes it and returns the image. Drawing has to come before Finish,
 * as nothing reopens the painter.
 */
#include "paint/qvdc.h"

#include <QFontMetrics>

// The sizes and dpi_ are declared before image_, so ToDevice can already use them here. A size of
// 0 still gets one pixel, because a painter cannot open on a null image.
QvDc::QvDc(int designWidth, int designHeight, int dpi, QColor background)
    : designWidth_(designWidth < 0 ? 0 : designWidth),
      designHeight_(designHeight < 0 ? 0 : designHeight),
      dpi_(dpi < 96 ? 96 : dpi),
      image_(ToDevice(designWidth_) > 0 ? ToDevice(designWidth_) : 1,
             ToDevice(designHeight_) > 0 ? ToDevice(designHeight_) : 1, QImage::Format_ARGB32_Premultiplied) {
    image_.fill(background);
    painter_.begin(&image_);
}

QvDc::~QvDc() {
    if (painter_.isActive()) painter_.end();
}

QImage QvDc::Finish() {
    if (painter_.isActive()) painter_.end();
    return image_;
}

// Position and size are scaled apart: 3 units at 144 DPI are 4 pixels wide wherever they start.
void QvDc::FillRect(int x, int y, int width, int height, QColor colour) {
    painter_.fillRect(ToDevice(x), ToDevice(y), ToDevice(width), ToDevice(height), colour);
}

// Both ends are scaled, not the length, so at 144 DPI a line from 1 to 3 fills rows 1 to 3 and one
// starting at 3 continues at row 4.
void QvDc::DrawVerticalLine(int x, int top, int bottom, QColor colour) {
    const int deviceTop = ToDevice(top), deviceBottom = ToDevice(bottom);
    if (deviceBottom > deviceTop) painter_.fillRect(ToDevice(x), deviceTop, 1, deviceBottom - deviceTop, colour);
}

void QvDc::DrawHorizontalLine(int left, int right, int y, QColor colour) {
    const int deviceLeft = ToDevice(left), deviceRight = ToDevice(right);
    if (deviceRight > deviceLeft) painter_.fillRect(deviceLeft, ToDevice(y), deviceRight - deviceLeft, 1, colour);
}

QvTextExtent QvDc::MeasureText(const QString& text, const QFont& deviceFont) const {
    const QFontMetrics metrics(deviceFont, &image_);
    return {ToDesign(metrics.horizontalAdvance(text)), ToDesign(metrics.height())};
}

QvTextExtent QvDc::DrawText(int x, int y, const QString& text, const QFont& deviceFont, QColor colour) {
    const int deviceX = ToDevice(x), deviceY = ToDevice(y);
    painter_.setFont(deviceFont);
    painter_.setPen(colour);
    const QFontMetrics metrics(deviceFont, &image_);
    // drawText places the baseline, so the ascent is added to keep y the top of the text.
    painter_.drawText(deviceX, deviceY + metrics.ascent(), text);
    // The sum is converted once, in device pixels: x 1 at 144 DPI with an advance of 9 ends at 10,
    // which gives 6, not 1 + 6.
    return {ToDesign(deviceX + metrics.horizontalAdvance(text)), ToDesign(deviceY + metrics.height())};
}

void QvDc::DrawDeviceImage(int x, int y, const QImage& image) {
    painter_.drawImage(ToDevice(x), ToDevice(y), image);
}

void QvDc::DrawBitmap24(int deviceX, int deviceY, const uint8_t* pixels, int width, int height) {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    // Rounds up to a multiple of 4: width 2 gives (6 + 3) & ~3 = 8.
    const int rowBytes = (width * 3 + 3) & ~3;
    QImage picture(width, height, QImage::Format_RGB32);
    for (int row = 0; row < height; ++row) {
        const uint8_t* source = pixels + static_cast<size_t>(height - 1 - row) * static_cast<size_t>(rowBytes);
        auto* target = reinterpret_cast<QRgb*>(picture.scanLine(row));
        for (int column = 0; column < width; ++column) {
            // The bytes lie in memory as blue, green, red.
            target[column] = qRgb(source[2], source[1], source[0]);
            source += 3;
        }
    }
    painter_.drawImage(deviceX, deviceY, picture);
}
