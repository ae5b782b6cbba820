// The information pages: Security (the private encryption key), the files
// scheduled for backup, the Reports chart of the amounts by file type, and
// the event log. They change no settings.
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>

#include "log/qvlog.h"
#include "paint/qvfontcache.h"
#include "qvmainpanel.h"
#include "qvpanelpaint.h"
#include "qvpreferences.h"
#include "state/qvuiutil.h"

namespace {

// These ids must match the rows and boxes that LayoutOf gives the information pages; a control
// whose id differs would no longer be found or drawn here.
constexpr int kPrivateKeyButton = 1097, kScheduledText = 1113, kEventLogText = 1086, kChart = 1115;
// Amounts are right-aligned to end at 260, and the bars start at 284, which leaves 24 units
// between the two columns.
constexpr int kChartAmountRight = 260, kChartGap = 8;  // design units

const QColor kChartFrame(179, 179, 179), kChartRule(199, 199, 199), kChartRowRule(237, 237, 237);
const QColor kChartAmount(100, 100, 100), kChartBar(171, 196, 221);

std::string WithSeparators(int64_t value) {
    QvString text;
    QvUiUtil::AppendInt64WithLocaleSeparators(&text, value);
    return text.GetCStr();
}

// The height goes through ToDevice first, so the text scales with the display. If Candara is not
// available Tahoma is tried, and that can be null too, which is why the callers test the result.
const QFont* ChartFont(QvDc& dc, bool large) {
    const int height = dc.ToDevice(large ? 22 : 12);
    const QFont* font = GetPnlFonts().GetFont("Candara", height, 1);
    return font != nullptr ? font : GetPnlFonts().GetFont("Tahoma", height, 1);
}

// The width of a one-line chart text (design units, rounded up).
int ChartTextWidth(QvDc& dc, const std::string& text, bool large) {
    const QFont* font = ChartFont(dc, large);
    if (font == nullptr || text.empty()) return 0;
    // The font has a device height, so the text is measured in device pixels and converted back to
    // design units afterwards.
    const int width = QFontMetrics(*font).horizontalAdvance(QString::fromStdString(text));
    return dc.ToDesign(width) + 1;
}

// DrawChartLabel: one text block; *y becomes its bottom (design units).
void DrawChartLabel(QvDc& dc, const std::string& text, int* y, int right, int alignment, QColor colour, bool large) {
    // With an empty text or no font *y stays as it was, so the caller goes on from the same height
    // as if the block took no room.
    if (text.empty()) return;
    const QFont* font = ChartFont(dc, large);
    if (font == nullptr) return;
    QPainter& painter = dc.Painter();
    painter.setFont(*font);
    painter.setPen(colour);
    // The width is the difference of two converted edges, so the right edge falls exactly on
    // ToDevice(right) without a second rounding. The height of 30 is no limit: text that wraps to
    // more lines is measured taller below.
    const QRect box(dc.ToDevice(10), dc.ToDevice(*y), dc.ToDevice(right) - dc.ToDevice(10), dc.ToDevice(30));
    const int flags = Qt::TextWordWrap | alignment;
    const QString string = QString::fromStdString(text);
    QRect measured = painter.boundingRect(box, flags, string);
    *y = dc.ToDesign(measured.bottom() + 1);
    // The measured rectangle is only as wide as the text. For right alignment it is stretched back
    // to the column's full width, otherwise the text would not end at the right edge; the measured
    // top and bottom stay.
    if (alignment != Qt::AlignLeft) {
        measured.setLeft(box.left());
        measured.setRight(box.right());
    }
    painter.drawText(measured, flags, string);
}

}  // namespace

void PreferencesTab::InitInfoPage() {
    // At the page's start its texts; each time pages 5 and 7 are shown
    // (RefreshPreferencesPage) their report texts anew.
    if (filling_) SetPreferencesLabelTexts(this);
    QvString text;
    if (page_ == prefrules::kPageFilesScheduled) {
        QvUiUtil::GetFilesRemainingReportText(&text);
        // setPlainText replaces the whole contents, so showing the page again does not append a
        // second report.
        TextBox(kScheduledText)->setPlainText(QString::fromUtf8(text.GetCStr()));
    } else if (page_ == prefrules::kPageEventLog) {
        QvUiUtil::GetSkippedFilesReportText(&text);
        TextBox(kEventLogText)->setPlainText(QString::fromUtf8(text.GetCStr()));
    }
}

void PreferencesTab::InfoCommand(int id, int /*code*/) {
    if (page_ == prefrules::kPageSecurity && id == kPrivateKeyButton) {
        // The dialog is reached through a hook that may be unset; the button then does nothing but
        // write a log line.
        const auto& hook = GetPreferencesHooks().privateKeyDialog;
        if (hook) {
            hook(this);
        } else {
            QvLog("NOTE: the Private Encryption Key dialog is not part of this build");
        }
    }
}

void PreferencesTab::DrawItem(const QvDrawItem& item) {
    // The page is tested together with the id because ids repeat between pages: 1117 is the
    // owner-drawn link on Settings but a plain label on Exclusions.
    if (page_ == prefrules::kPageReports && item.id == kChart) {
        PaintFileTypeReport(*item.dc, item.rect.right - item.rect.left, item.rect.bottom - item.rect.top);
    } else if (page_ == prefrules::kPageSettings && item.id == 1117) {
        // DrawExplainSelectFilesLink.
        item.dc->FillRect(0, 0, item.rect.right, item.rect.bottom, PanelColour(GetPanelTheme().Background()));
        int y = 5, right = 0;
        // y and right go in by address and come back as the drawn text's bottom and right edge,
        // which the focus rectangle below is built from.
        DrawLinkLabel(*item.dc, InterfaceText("SettingsTab_ExplainHowToSelectFilesForBackup"), 2, &y, &right, true);
        if (item.focus) {
            // The keyboard is on the link (Enter or Space opens it): the
            // focus rectangle around its text.
            QStyleOptionFocusRect focus;
            // A QRect made from two points includes both corners, so the limits are right - 1 and
            // bottom - 1; the frame then stays inside the item even when the text fills it.
            focus.rect = QRect(QPoint(0, 3), QPoint(std::min(right + 1, item.rect.right - 1), std::min(y, item.rect.bottom - 1)));
            focus.palette = QApplication::palette();
            // Qt's Windows style can leave the focus frame out when this state is not set.
            focus.state = QStyle::State_KeyboardFocusChange;
            QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &item.dc->Painter());
        }
    }
}

void PreferencesTab::PaintFileTypeReport(QvDc& dc, int clientWidth, int clientHeight) {
    const int w = clientWidth + 1;
    dc.FillRect(0, 0, clientWidth, clientHeight, kChartFrame);
    const int line = 1;
    // The whole area was filled with the frame colour, and the white fill inset by one unit on
    // each side leaves a one-unit border.
    dc.FillRect(line, line, clientWidth - 2 * line, clientHeight - 2 * line, Qt::white);
    int32_t total = 0, largest = 0;
    int32_t values[prefrules::kChartCategories] = {};
    // The totals arrive in the order of kChartLabelKeys, since the loop below uses one index for
    // both. Nine elements are passed, so kChartCategories must not fall below nine.
    QvUiUtil::GetFileTypeTotalsFromFileStats(&total, &values[0], &values[1], &values[2], &values[3], &values[4],
                                             &values[5], &values[6], &values[7], &values[8], &largest);
    int y = 10;
    QvString header(InterfaceText("ReportsTab_TotalMB").c_str());
    header.ReplaceAll(0, "%NUMBER%", WithSeparators(total).c_str());
    DrawChartLabel(dc, header.GetCStr(), &y, 410, Qt::AlignLeft, Qt::black, true);
    const int c = y;
    DrawHorizontalLine(dc, 10, c + 5, w - 20, kChartRule);
    int top = c + 11;
    int e = top;
    for (int row = 0; row < prefrules::kChartCategories; ++row) {
        // The label ends before its amount begins (a longer label breaks
        // into lines and the row grows with it).
        const std::string amount = WithSeparators(values[row]) + " MB";
        // An amount 50 units wide gives a label edge of 260 - 50 - 8 = 202.
        const int labelRight = std::min(410, kChartAmountRight - ChartTextWidth(dc, amount, false) - kChartGap);
        int labelY = top;
        DrawChartLabel(dc, InterfaceText(prefrules::kChartLabelKeys[row]), &labelY, labelRight, Qt::AlignLeft,
                       Qt::black, false);
        e = top;
        DrawChartLabel(dc, amount, &e, kChartAmountRight, Qt::AlignRight, kChartAmount, false);
        // The row ends at the lower of the two texts, so a wrapped label pushes the next row down.
        e = std::max(e, labelY);
        // Each bar is scaled against the largest category, not the total.
        const int bar = prefrules::ChartBarWidth(values[row], largest, w);
        if (bar > 0) dc.FillRect(284, top + 3, bar, 12, kChartBar);
        DrawHorizontalLine(dc, 10, e + 8, w - 20, kChartRowRule);
        // With a row bottom of 64 the rule lies at 72 and the next row starts at 78.
        top = e + 14;
    }
    // e still holds the last row's bottom, so the line runs from the header rule to e + 8, the
    // last row's rule. It is drawn after the bars because they start at the same x and would cover
    // it.
    DrawVerticalLine(dc, 284, c + 5, e - (c + 5) + 8, kChartRowRule);
}
