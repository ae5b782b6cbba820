// PaintMainBanner: the main window's whole body on every repaint, in drawing
// order: the skin background, the state icon and the status picture, the
// divider, the account e-mail, the banner, the account and help lines, the
// restore line, the status column, the version-history line and the language
// picker. The status worker provides the texts.
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <string>
#include <utility>

#include "paint/qvfontcache.h"
#include "paint/qvskinsprites.h"
#include "qvanimatedpicture.h"
#include "qvclock.h"
#include "qvdeployment.h"
#include "qvhostchecks.h"
#include "qvmainpanel.h"
#include "qvpanel_rules.h"
#include "qvpanelpaint.h"
#include "qvrestorestatus.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

constexpr uint32_t kDividerLight = 0xE9E4E1, kDividerDark = 0x333333;
constexpr uint32_t kEmailColour = 0x909090;
constexpr uint32_t kValueLight = 0x636363, kValueDark = 0xA6A6A6;

bool Transmitting() { return global_backupIsTransmitting.load(); }

QFont WidgetFont(int points, QFont::Weight weight) {
    QFont font("Segoe UI");
    font.setPixelSize(points * 96 / 72);  // logical pixels are design units
    font.setWeight(weight);
    return font;
}

void DrawPiece(SkinPicture& picture, QvDc& dc, const qvskin::Sprite& sprite, int x, int y) {
    DrawSkinPiece(picture, dc, sprite.left, sprite.top, sprite.width, sprite.height, x, y);
}

// The status picture: the current GIF frame scaled into the picture area.
void DrawStatusPicture(MainPanelDialog& window, QvDc& dc) {
    PanelSkins& skins = GetPanelSkins();
    const bool moving = Transmitting() || window.Animating();
    ImageEx* picture = moving ? skins.animatedCloud.get() : skins.stillCloud.get();
    if (picture == nullptr || !picture->IsLoaded()) return;
    const QvGifPicture& gif = picture->Picture();
    if (gif.frames.empty() || gif.width <= 0 || gif.height <= 0) return;
    int& frame = window.PainterState().animationFrame;
    const int index = moving ? frame % static_cast<int>(gif.frames.size()) : 0;
    if (moving) ++frame;
    const QImage image(gif.frames[index].pixels.data(), gif.width, gif.height, gif.width * 3, QImage::Format_BGR888);
    const QvDesignRect area = window.ControlRect(kIdPictureArea);
    // Centred in the picture area at the cloud's size (file pixels are design units at 120%).
    const int width = qvskin::kCloudWidth, height = qvskin::kCloudHeight;
    const int x = area.left + ((area.right - area.left) - width) / 2;
    const int y = area.top + ((area.bottom - area.top) - height) / 2;
    dc.Painter().drawImage(QRect(dc.ToDevice(x), dc.ToDevice(y), dc.ToDevice(width), dc.ToDevice(height)), image);
}

// A banner line stays one line: its label grows about its centre to the
// text's size (the pinned fonts run wider and taller than the system's).
// A label that already fits is left alone, so that fitting asks for no paint.
void FitBannerLabel(MainPanelDialog& window, int id) {
    auto* label = dynamic_cast<QLabel*>(window.Control(id));
    if (label == nullptr) return;
    if (label->wordWrap()) label->setWordWrap(false);
    const QRect place = label->geometry();
    const QSize text = label->sizeHint();
    const int width = std::min(std::max(place.width(), text.width()), window.width());
    const int centre = place.center().x();
    const int left = std::clamp(centre - width / 2, 0, std::max(0, window.width() - width));
    label->setGeometry(left, place.top(), width, std::max(place.height(), text.height()));
}

// "label " then a link; returns the link's rectangle (grown by 1 on every side).
QvDesignRect DrawLinkLine(QvDc& dc, const std::string& label, const std::string& link, int x, int row) {
    const PanelTheme& theme = GetPanelTheme();
    int y = row, right = x;
    DrawTextLine(dc, label + " ", "Segoe UI", 13, PanelColour(theme.text), x, &y, &right, 0);
    int linkY = row, linkRight = right;
    DrawTextLine(dc, link, "Segoe UI", 13, PanelColour(theme.link), right, &linkY, &linkRight, kPnlFontUnderline);
    return {right - 1, row - 2, linkRight + 1, linkY + 1};
}

// The column and the rows, kept once from the template's places, before a
// banner line first grows about its centre (when its text is set, or its
// font on the first paint).
void KeepTemplatePlaces(MainPanelDialog& window) {
    MainPainterState& state = window.PainterState();
    if (state.templatePlacesKept) return;
    const QvDesignRect column = window.ControlRect(kIdTextColumn);
    state.columnX = column.left;
    state.rowBase = column.bottom;
    state.headlineX = window.ControlRect(kIdHeadline).left;
    state.templatePlacesKept = true;
}

}  // namespace

void PaintMainBanner(MainPanelDialog& window, QvDc& dc) {
    KeepTemplatePlaces(window);
    MainPainterState& state = window.PainterState();
    const PanelTheme& theme = GetPanelTheme();
    PanelSkins& skins = GetPanelSkins();
    const PanelProcess& panel = Panel();
    const int dpi = dc.Dpi();

    // Fonts of the controls, again when the DPI changes.
    if (dpi != state.paintedDpi) {
        state.dividerKnown = false;
        if (QWidget* headline = window.Control(kIdHeadline)) headline->setFont(WidgetFont(18, QFont::DemiBold));
        if (QWidget* second = window.Control(kIdSecondLine)) second->setFont(WidgetFont(14, QFont::DemiBold));
        for (int id : {kIdBackupNow, kIdRestoreOptions, kIdViewRestores}) {
            if (QWidget* button = window.Control(id)) button->setFont(WidgetFont(13, QFont::Normal));
        }
        state.paintedDpi = dpi;
        FitBannerLabel(window, kIdHeadline);
        FitBannerLabel(window, kIdSecondLine);
    }

    // The background fills the window, then the state icon.
    dc.FillRect(0, 0, dc.DesignWidth(), dc.DesignHeight(), PanelColour(theme.Background()));
    // The sheet keeps the notice pictures inside the body's rectangle: the
    // body is taken around them.
    const qvskin::Sprite body = qvskin::kPanelMainBackground;
    const qvskin::Sprite notices{qvskin::kPanelNoticeDefault.left, qvskin::kPanelNoticeDefault.top, 0,
                                 qvskin::kPanelNoticeKind4.top + qvskin::kPanelNoticeKind4.height -
                                     qvskin::kPanelNoticeDefault.top};
    const int noticeX = notices.left - body.left;
    DrawPiece(skins.bg, dc, {body.left, body.top, body.width, notices.top}, 0, 0);
    DrawPiece(skins.bg, dc, {body.left, notices.top, noticeX, notices.height}, 0, notices.top);
    DrawPiece(skins.bg, dc, {body.left, notices.top + notices.height, body.width,
                             body.height - notices.top - notices.height}, 0, notices.top + notices.height);
    DrawPiece(skins.bg, dc, qvskin::kPanelStateIcon, 12, 40);

    // The status picture.
    DrawStatusPicture(window, dc);

    // The divider.
    if (!state.dividerKnown) {
        state.divider = window.ControlRect(kIdLineAnchor);
        state.dividerKnown = true;
    }
    DrawVerticalLine(dc, state.divider.left, state.divider.top, state.divider.bottom - state.divider.top,
                     PanelColourRef(theme.light ? kDividerLight : kDividerDark));

    // The account e-mail.
    int y = 10, right = 0;
    DrawTextLine(dc, panel.accountEmail, "Segoe UI", panel.isWindowsXp ? 11 : 12, PanelColourRef(kEmailColour), 10, &y,
                 &right, kPnlFontBold);

    // The banner's icon; its texts are the labels' (ShowMainBanner), set
    // when the status worker reports a change, never here: a label changed
    // while painting would ask for the next paint.
    FileIoWorkerThread& worker = GetFileIoWorker();
    std::string banner, second;
    int icon = 0;
    worker.GetBanner(&banner, &second, &icon);
    if (icon == 1) DrawPiece(skins.bg, dc, qvskin::kPanelBannerIconWarning, 12, 40);
    if (icon == 2) DrawPiece(skins.bg, dc, qvskin::kPanelBannerIconError, 12, 40);

    const panelrules::MainRows rows = panelrules::MainRowsFromBase(state.rowBase);

    // The account and help lines, whose links the clicks test.
    PnlLinkRects& links = PnlLinkRectsForLanguage(QvSystem::GetUiLocaleIndex());
    links.manageAccount = DrawLinkLine(dc, InterfaceText("MainDialog_ManageAccountAt"),
                                       std::string("www.") + kQvProductionDomain, state.headlineX, rows.account);
    links.helpCenter = DrawLinkLine(dc, InterfaceText("MainDialog_Questions"), InterfaceText("MainDialog_HelpCenter"),
                                    state.headlineX, rows.help);

    // The restore line and the View button.
    RestoreStatus& restores = RestoreStatus::Instance();
    const int running = restores.Running(), succeeded = restores.Succeeded(), failed = restores.Failed();
    const int restoreKind = panelrules::RestoreLineKind(running, succeeded, failed);
    window.ShowControl(kIdViewRestores, restoreKind != 0);
    if (restoreKind != 0) {
        const std::string format = InterfaceText(restoreKind == 1 ? "MainDialog_RestoresStatusSingleInProgress"
                                                                  : "MainDialog_RestoresStatusMultipleInProgress");
        // The text is a format with two numbers; only %d conversions are taken.
        std::string line;
        int argument = 0;
        const int values[2] = {running, succeeded + failed};
        for (size_t i = 0; i < format.size() && line.size() < 259; ++i) {
            if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd' && argument < 2) {
                line += std::to_string(values[argument++]);
                ++i;
            } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
                line += '%';
                ++i;
            } else {
                line += format[i];
            }
        }
        int restoreY = rows.restores;
        DrawTextLine(dc, line.substr(0, 259), "Segoe UI", 13, PanelColour(theme.text), state.headlineX, &restoreY,
                     &right, 0);
        window.SetControlText(kIdViewRestores, InterfaceText("MainDialog_Button_View_Restore"));
    }

    // The status texts.
    std::string texts[FileIoWorkerThread::kStatusTextCount];
    worker.GetStatusTexts(texts);
    const int language = QvSystem::GetUiLocaleIndex();
    const panelrules::StatusColumnFont font =
        panelrules::StatusColumnFontFor(language, texts[3], panel.isWindowsXp);
    const QColor text = PanelColour(theme.text);
    const QColor value = PanelColourRef(theme.light ? kValueLight : kValueDark);
    const bool transferShown = !panelrules::IsUndrawnText(texts[7]);

    // Old numbers.
    int schedule = QvInfoManager::GetBackupScheduleCode();
    if (schedule == 1) schedule = 0;
    if (panelrules::ShowOldNumbers(schedule, texts[7], window.LastRescanClickMillis(),
                                   qvhost::GetClock()->NowGmtMilliseconds())) {
        int oldY = rows.oldNumbers;
        DrawTextLine(dc, InterfaceText("MainDialog_NumbersBelowAreOld"), "Segoe UI", font.size, text,
                     state.columnX - panelrules::OldNumbersShift(language), &oldY, &right, kPnlFontBold);
    }

    // The labels, then the values.
    int vx = 0;
    const int labelRows[4] = {rows.r1, rows.r2, rows.r3, rows.r4};
    for (int i = 0; i < 4; ++i) {
        if (i == 3 && !transferShown) break;
        int labelY = labelRows[i], labelRight = 0;
        DrawTextLine(dc, texts[2 * i], "Segoe UI", font.size, text, state.columnX, &labelY, &labelRight,
                     kPnlFontMedium);
        vx = std::max(vx, labelRight);
    }
    vx = std::max(vx, 0) + 5;
    int valueY = rows.r1;
    DrawTextLine(dc, texts[1], "Segoe UI", font.size, value, vx, &valueY, &right, kPnlFontMedium);
    if (font.splitAt >= 0) {
        valueY = rows.r2 - 3;
        DrawTextLine(dc, texts[3].substr(0, static_cast<size_t>(font.splitAt)), "Segoe UI", font.scheduleSize, value,
                     vx, &valueY, &right, kPnlFontMedium);
        valueY = rows.scheduleContinuation;
        DrawTextLine(dc, texts[3].substr(static_cast<size_t>(font.splitAt)), "Segoe UI", font.scheduleSize, value, vx,
                     &valueY, &right, kPnlFontMedium);
    } else {
        valueY = rows.r2;
        DrawTextLine(dc, texts[3], "Segoe UI", font.scheduleSize, value, vx, &valueY, &right, kPnlFontMedium);
    }
    valueY = rows.r3;
    DrawTextLine(dc, texts[5], "Segoe UI", font.size, value, vx, &valueY, &right, kPnlFontMedium);
    if (transferShown) {
        valueY = rows.r4;
        DrawWrappedPath(dc, panelrules::ShortenTransferValue(texts[7]), "Segoe UI", font.size, value, vx, 690, &valueY,
                        kPnlFontMedium);
    }

    // The version-history line (decided with the banner, not per paint).
    if (state.versionHistoryShown) {
        DrawVersionHistoryLine(dc, state.headlineX, rows.versionHistory);
    }

    // The language picker, showing the current language's name.
    DrawPiece(skins.langmenu, dc, qvskin::kPanelLangPicker, 570, 2);
    DrawPiece(skins.langmenu, dc, qvskin::PanelLangName(language), 570, 8);
}

void ShowMainBanner(MainPanelDialog& window, bool wholly) {
    KeepTemplatePlaces(window);
    std::string banner, second;
    int icon = 0;
    GetFileIoWorker().GetBanner(&banner, &second, &icon);
    bool changed = false;
    const std::pair<int, const std::string*> lines[] = {{kIdHeadline, &banner}, {kIdSecondLine, &second}};
    for (const auto& [id, text] : lines) {
        if (window.ControlText(id) == *text) continue;
        window.SetControlText(id, *text);
        FitBannerLabel(window, id);
        changed = true;
    }
    // The plan is read (and its failure logged) with a new banner, not on
    // every notice of an idle window.
    if (wholly || changed) {
        window.PainterState().versionHistoryShown =
            panelrules::ShowVersionHistory(QvUiUtil::HostIsInGroupAccount(), GetVersionHistoryPlanCode());
    }
}

void PaintHeaderBandBeyondBody(QvDc& dc, int bodyDeviceWidth) {
    // Plain pieces of the band (its 30 rows and the line under them) from
    // the middle of the body picture, where nothing else is drawn.
    constexpr int kBandHeight = 31, kBandPiece = 300, kBandPieceLeft = 100;
    const int deviceWidth = dc.ToDevice(dc.DesignWidth());
    if (bodyDeviceWidth >= deviceWidth) return;
    const qvskin::Sprite body = qvskin::kPanelMainBackground;
    QPainter& painter = dc.Painter();
    painter.save();
    painter.setClipRect(QRect(bodyDeviceWidth, 0, deviceWidth - bodyDeviceWidth, dc.ToDevice(kBandHeight)));
    for (int x = dc.ToDesign(bodyDeviceWidth) - kBandPiece / 2; x < dc.DesignWidth(); x += kBandPiece) {
        DrawPiece(GetPanelSkins().bg, dc, {body.left + kBandPieceLeft, body.top, kBandPiece, kBandHeight}, x, 0);
    }
    painter.restore();
}
