/*
 * Shows one text file of a restore, its log or one of two skipped-file reports, as a resizable
 * one-column list with a row for each entry. OnInitDialog turns the mode into path_, and LoadFile
 * fills the list from that path. A click on the header or a choice in the context menu changes
 * only the order or the mode and path, then runs LoadFile again. Opening the containing folder
 * uses the same path_. The restore is read again on a switch of mode, so it has to stay alive as
 * long as the dialog can be used.
 */
#include "logviewer.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTreeWidget>

#include "app/restorepages_rules.h"
#include "controls/qvpopupmenu.h"
#include "helpers/dialoghelpers.h"
#include "pagehelpers.h"
#include "qvrecoverwindows.h"
#include "recovercontrols.h"
#include "restore_processor/restoreprocessor.h"
#include "texts/uilanguage.h"
#include "utils/fileutils.h"
#include "utils/stringutils.h"

namespace {

// A restore without a folder gives an empty path rather than a bare file name; LoadFile and
// OpenContainingFolder both do nothing on an empty path.
std::string RestoreFile(const restapipp::RestoreProcessor& restore, const char* name) {
    const std::string folder = restapipp::StringUtils::WideToUtf8(restore.RestoreFolder());
    return folder.empty() ? std::string() : restapipp::FileUtils::CombinePath(folder, name);
}

}  // namespace

std::string SkippedFilesSummaryPath(const restapipp::RestoreProcessor& restore) {
    return RestoreFile(restore, "skipped_files.txt");
}

std::string SkippedFilesDetailsPath(const restapipp::RestoreProcessor& restore) {
    return RestoreFile(restore, "skipped_files_detailed_info.json");
}

ViewLogDlg::ViewLogDlg(restapipp::RestoreProcessor* restore, int mode, QWidget* parent)
    : restore_(restore), mode_(mode) {
    // The flags are passed again because setParent with the parent alone would clear them and
    // embed the dialog in its parent as a plain child widget.
    if (parent != nullptr) setParent(parent, windowFlags());
    QvTemplate t{420, 300, "", {}};
    t.rows = {
        {kIdLogTitle, QvControlKind::kLabel, 7, 7, 406, 24, 0, ""},
        {kIdLogDescription, QvControlKind::kLabel, 7, 32, 406, 14, 0, ""},
        {IDCANCEL, QvControlKind::kPushButton, 185, 279, 50, 14, kStyleDefault, "Close"},
    };
    CreateFromTemplate(t);
    // Lifts the size limits in both directions so that the grip can resize the dialog; resizeEvent
    // then lays the controls out.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setSizeGripEnabled(true);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QString::number(kIdLogList));
    list_->setColumnCount(1);
    list_->setRootIsDecorated(false);
    // Lets Qt measure one row instead of each of them, which matters for a long log; it holds only
    // while all rows have the same height.
    list_->setUniformRowHeights(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->header()->setSectionsClickable(true);
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int) { ToggleOrder(); });
}

ViewLogDlg::~ViewLogDlg() = default;

bool ViewLogDlg::OnInitDialog() {
    setWindowIcon(QIcon(RecoverIcon(128, 16, devicePixelRatioF())));
    if (restore_ != nullptr) {
        path_ = mode_ == 0   ? restapipp::StringUtils::WideToUtf8(restore_->restoreLogPath)
                : mode_ == 1 ? SkippedFilesSummaryPath(*restore_)
                             : SkippedFilesDetailsPath(*restore_);
        // The start time is that of the first action, or 0 when there is none yet.
        const int64_t start =
            !restore_->actions.empty() && restore_->actions.front() ? restore_->actions.front()->timeStarted.load() : 0;
        SetControlText(kIdLogDescription, ShownCreatedTimeText(start, restore_->createdTimeText));
    }
    SetControlFont(this, kIdLogTitle, PageFont(26));
    SetControlFont(this, kIdLogDescription, PageFont(14));
    list_->setHeaderLabels({QString::fromStdString(GetUiText("colFileContents"))});
    // Lays the controls out once without a real event; the null keeps the base class from being
    // called with it.
    resizeEvent(nullptr);
    LoadFile();
    ApplyTexts();
    OnThemeChanged();
    return true;
}

void ViewLogDlg::ApplyTexts() {
    SetControlText(kIdLogTitle, GetUiText(mode_ == 0 ? "captionViewRestoreLog" : "captionViewSkippedFiles"));
    SetControlText(IDCANCEL, GetUiText("btnClose"));
    list_->setHeaderLabels({QString::fromStdString(GetUiText("colFileContents"))});
}

void ViewLogDlg::resizeEvent(QResizeEvent* event) {
    if (event != nullptr) RecoverDialog::resizeEvent(event);
    const int w = width(), h = height();
    const QvDesignRect title = ControlRect(kIdLogTitle);
    if (QWidget* t = Control(kIdLogTitle)) t->setGeometry(title.left, title.top, std::max(1, w - 2 * title.left), t->height());
    if (QWidget* d = Control(kIdLogDescription)) d->setGeometry(title.left, d->y(), std::max(1, w - 2 * title.left), d->height());
    QWidget* close = Control(IDCANCEL);
    const int closeHeight = close != nullptr ? close->height() : 24;
    if (close != nullptr) close->move((w - close->width()) / 2, h - closeHeight - 10);
    const int top = (Control(kIdLogDescription) != nullptr ? Control(kIdLogDescription)->geometry().bottom() : 60) + 8;
    // The 20 is a gap of 10 above the button and 10 below it. With h 400, top 80 and a button 24
    // high, the list is 276 high and ends at 356; the button takes 366 to 390.
    list_->setGeometry(title.left, top, std::max(1, w - 2 * title.left), std::max(1, h - top - closeHeight - 20));
    FitColumn();
}

// With the vertical scroll bar visible, the width comes from the list's outer width, not the
// viewport: 400 wide with a frame of 1 and a bar of 16 gives 382.
void ViewLogDlg::FitColumn() {
    int width = list_->viewport()->width();
    if (list_->verticalScrollBar()->isVisible()) {
        width = list_->width() - 2 * list_->frameWidth() - list_->verticalScrollBar()->sizeHint().width();
    }
    list_->setColumnWidth(0, std::max(1, width));
}

// Reads the file from disk on each call, so changing the order also picks up lines written since.
// An empty path or a failed read returns before the list is cleared.
void ViewLogDlg::LoadFile() {
    if (path_.empty()) return;
    std::string contents;
    if (!restapipp::FileUtils::ReadFile(restapipp::StringUtils::Utf8ToWide(path_), contents, -1)) return;
    CPersistentWaitCursor wait;
    list_->clear();
    QList<QTreeWidgetItem*> items;
    for (const std::string& line : LogViewerLines(contents, newestFirst_)) {
        items.append(new QTreeWidgetItem(QStringList{QString::fromStdString(line)}));
    }
    // The rows are added in one call, and the tree owns them from here; the next clear() deletes
    // them.
    list_->addTopLevelItems(items);
    FitColumn();
}

std::vector<std::string> ViewLogDlg::Rows() const {
    std::vector<std::string> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) rows.push_back(list_->topLevelItem(i)->text(0).toStdString());
    return rows;
}

void ViewLogDlg::ToggleOrder() {
    newestFirst_ = !newestFirst_;
    LoadFile();
}

// Meant for the two skipped-file modes: 1 is the summary, any other value the details. Both share
// one caption, so the texts need no refresh.
void ViewLogDlg::SwitchMode(int mode) {
    if (restore_ == nullptr) return;
    mode_ = mode;
    path_ = mode == 1 ? SkippedFilesSummaryPath(*restore_) : SkippedFilesDetailsPath(*restore_);
    LoadFile();
}

void ViewLogDlg::OnCommand(int id, int code) {
    switch (id) {
        case kCmdOpenContainingFolder: OpenContainingFolder(); return;
        case kCmdShowSkippedSummary: SwitchMode(1); return;
        case kCmdShowSkippedDetails: SwitchMode(2); return;
        default: RecoverDialog::OnCommand(id, code);
    }
}

void ViewLogDlg::OnContextMenu(QPoint designPoint) {
    QvPopupMenu menu;
    // The restore log has no second view, so mode 0 offers only the folder command.
    if (mode_ != 0) {
        menu.AppendItem(kCmdShowSkippedSummary, GetUiText("menuShowSkippedSummary"), mode_ == 1);
        menu.AppendItem(kCmdShowSkippedDetails, GetUiText("menuShowSkippedDetails"), mode_ == 2);
        menu.AppendSeparator();
    }
    menu.AppendItem(kCmdOpenContainingFolder, GetUiText("menuOpenContainingFolder"));
    const int chosen = menu.Track(this, designPoint);
    // The choice goes through OnCommand, so the menu and a sent command take the same path; 0
    // means nothing was chosen.
    if (chosen != 0) OnCommand(chosen, kBnClicked);
}

void ViewLogDlg::contextMenuEvent(QContextMenuEvent* event) { OnContextMenu(event->pos()); }

void ViewLogDlg::OpenContainingFolder() {
    if (path_.empty()) return;
    RevealInFileManager({restapipp::StringUtils::Utf8ToWide(path_)});
}

void ViewLogDlg::OnThemeChanged() {
    RecoverDialog::OnThemeChanged();
    QPalette palette = list_->palette();
    const QColor background = CurrentColour(Background);
    // Makes the list 3% darker than the dialog, rounded down per channel: 240 becomes 232, and
    // black stays black.
    palette.setColor(QPalette::Base, QColor(background.red() * 97 / 100, background.green() * 97 / 100,
                                            background.blue() * 97 / 100));
    palette.setColor(QPalette::Text, CurrentColour(Text));
    list_->setPalette(palette);
    update();
}
