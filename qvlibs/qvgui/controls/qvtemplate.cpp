/*
 * Converts dialog units to design pixels, using base units measured once from the dialog font and
 * kept for the run. The application object must exist before the first call, since measuring needs
 * the font system.
 */
#include "controls/qvtemplate.h"

#include <QFontMetrics>

#include "host/qvguiapp.h"

namespace {

int MulDiv(int value, int numerator, int denominator) {
    const int64_t product = static_cast<int64_t>(value) * numerator;
    // Windows' MulDiv rounds half away from zero.
    const int64_t half = denominator / 2;
    // For example 7 * 6 / 4 is 10.5 and gives 11; -7 gives -11.
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

}  // namespace

QvDialogBaseUnits QvGetDialogBaseUnits() {
    static const QvDialogBaseUnits units = [] {
        const QFontMetrics metrics(QvDialogFont());
        const int width = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // Halves the width per letter pair, rounding up: 338 / 26 is 13 and gives 7.
        return QvDialogBaseUnits{(width / 26 + 1) / 2, metrics.height()};
    }();
    return units;
}

int QvDialogUnitsToDesignX(int dialogUnits) { return MulDiv(dialogUnits, QvGetDialogBaseUnits().x, 4); }
int QvDialogUnitsToDesignY(int dialogUnits) { return MulDiv(dialogUnits, QvGetDialogBaseUnits().y, 8); }
