/*
 * Lets the user edit the restore, log and trace sections of the configuration on three pages,
 * working on copies until OK is pressed. The dialog copies the sections when it is constructed and
 * shows the pages in a tab control or beside a navigation list, as the configured style asks. A
 * page fills its controls from the owner's copy, writes an edit back to that copy and then marks
 * the section changed, which enables OK. OK moves the marked copies into the configuration and
 * saves it, and puts the old sections back if saving fails. Each page's loading_ flag tells values
 * set by code from edits by the user, so a fill from code has to run with it set.
 */
#include "settingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>

#include "app/restorepages_rules.h"
#include "config/configmanager.h"
#include "config/configuserinterface.h"
#include "controls/qvmessagebox.h"
#include "qvrecoverwindows.h"
#include "recovercontrols.h"
#include "pagehelpers.h"
#include "recoverlists.h"
#include "texts/uilanguage.h"

namespace {

constexpr int kIdPlaceholder = 1103;
// The up-down ids become Qt object names, and LoadValues finds the spin boxes again by those
// names.
constexpr int kIdThreadsSpin = 1129;
constexpr int kIdMegabytesSpin = 1142;
// The width of the navigation pane in the tree and list looks.
constexpr int kNavigationWidth = 200;

// Pairs the text key of a log level with the number kept in logCopy.currentLevel. The number
// travels as the combo item's data, so the rows can be reordered without changing what is stored.
struct LogLevelItem {
    const char* key;
    int level;
};
constexpr LogLevelItem kLogLevels[] = {
    {"logLevelTrace", 1}, {"logLevelDebug", 2}, {"logLevelInfo", 3}, {"logLevelWarning", 4}, {"logLevelError", 5}};

// Builds the frame shared by the pages, a group box with the defaults check box on its edge, and
// adds the rows of one page. Any id other than 164 and 160 gets the tracing row. The captions here
// are replaced by the page's SetTexts; the folder field and the log level combo are added by the
// page constructors.
QvTemplate PageTemplateOf(int templateId) {
    QvTemplate t{380, 200, "", {}};
    t.rows = {
        {1098, QvControlKind::kGroupBox, 8, 3, 364, 191, 0, ""},
        {kIdSettingsUseDefaults, QvControlKind::kCheckBox, 16, 2, 57, 10, 0,
         templateId == 159 ? "&Use Defautls" : "&Use Defaults"},
    };
    if (templateId == 164) {
        t.rows.insert(t.rows.end(), {
            {1139, QvControlKind::kGroupBox, 16, 18, 121, 37, 0, "Download Threads"},
            {1131, QvControlKind::kLabel, 24, 34, 48, 8, 0, "&Max Number:"},
            {kIdSettingsThreads, QvControlKind::kEdit, 72, 31, 26, 14, 0, ""},
            {1141, QvControlKind::kGroupBox, 206, 18, 158, 37, 0, "Download data per request"},
            {1132, QvControlKind::kLabel, 214, 30, 59, 19, 0, "&Max Combined File Size, MB"},
            {kIdSettingsMegabytes, QvControlKind::kEdit, 278, 31, 42, 14, 0, ""},
            {1137, QvControlKind::kGroupBox, 16, 59, 348, 36, 0, "Download"},
            {1140, QvControlKind::kLabel, 24, 74, 46, 8, 0, "Temp Folder:"},
        });
    } else if (templateId == 160) {
        t.rows.insert(t.rows.end(), {
            {1110, QvControlKind::kLabel, 24, 17, 40, 8, 0, "Log Level:"},
        });
    } else {
        t.rows.insert(t.rows.end(), {
            {kIdSettingsTraceEnabled, QvControlKind::kCheckBox, 24, 17, 62, 11, 0, "Trace &Enabled"},
        });
    }
    return t;
}

// An up-down beside an edit: its arrows step the number in the edit.
void AddUpDown(QvDialog* page, int editId, int spinId, int low, int high, int x, int y, int w, int h) {
    auto* spin = new QSpinBox(page);
    spin->setObjectName(QString::number(spinId));
    spin->setRange(low, high);
    spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    spin->setGeometry(QvDialogUnitsToDesignX(x), QvDialogUnitsToDesignY(y), QvDialogUnitsToDesignX(w),
                      QvDialogUnitsToDesignY(h));
    // Only the arrows show: the edit beside it holds the text.
    spin->findChild<QLineEdit*>()->setVisible(false);
    // The arrows only write text into the edit; the number reaches the settings copy through the
    // edit's change command, as typed text does.
    QObject::connect(spin, &QSpinBox::valueChanged, page, [page, editId](int value) {
        page->SetControlText(editId, std::to_string(value));
    });
}

}  // namespace

// ---------------------------------------------------------------- base page

SettingsBasePage::SettingsBasePage(SettingsDlg* owner, int templateId, int32_t section)
    : owner_(owner), templateId_(templateId), section_(section) {
    // The page is a child inside the tab control or the stack, not a window of its own, and the
    // size limits are lifted below so that its container can stretch it.
    setWindowFlags(Qt::Widget);
    CreateFromTemplate(PageTemplateOf(templateId));
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// The derived pages call this first and LoadValues afterwards, so the controls are set up before
// the values go in.
bool SettingsBasePage::OnInitDialog() {
    ApplyDialogColours(this);
    InitControls();
    SetTexts();
    return false;
}

// Call this after the copy has been written, because the check box is recomputed from the copy. An
// edit that brings the section back to its defaults therefore ticks the box by itself, and
// loading_ keeps that tick from being handled as a click by the user.
void SettingsBasePage::AfterEdit() {
    owner_->MarkSectionChanged(section_);
    loading_ = true;
    SetChecked(kIdSettingsUseDefaults, CopyEqualsDefaults());
    loading_ = false;
}

// Marks the section only if the reset changed its standing: a copy that already equalled the
// defaults gives true before and after, so OK is not enabled for nothing. The fields are reloaded
// in either case.
void SettingsBasePage::OnUseDefaultsTicked() {
    const bool before = CopyEqualsDefaults();
    owner_->ResetSection(section_, true);
    if (before != CopyEqualsDefaults()) owner_->MarkSectionChanged(section_);
    LoadValues();
}

void SettingsBasePage::OnCommand(int id, int code) {
    if (id == kIdSettingsUseDefaults && code == kBnClicked) {
        // Clearing the tick changes no value; the box is worked out again at the next edit or
        // load.
        if (!loading_ && IsChecked(kIdSettingsUseDefaults)) OnUseDefaultsTicked();
        return;
    }
    // Enter and Escape belong to the dialog, not to the page.
    if (id == IDOK || id == IDCANCEL) {
        owner_->SendCommand(id, code);
        return;
    }
    QvDialog::OnCommand(id, code);
}

// ---------------------------------------------------------------- restore page

SettingsRestorePage::SettingsRestorePage(SettingsDlg* owner) : SettingsBasePage(owner, 164, kSectionRestore) {
    // The positions follow the edits in the template: the thread edit starts at 72 and is 26 wide,
    // so its arrows start at 98. The megabytes edit ends at 278 + 42 = 320, and its arrows start
    // two units later.
    AddUpDown(this, kIdSettingsThreads, kIdThreadsSpin, 1, 30, 98, 31, 12, 14);
    AddUpDown(this, kIdSettingsMegabytes, kIdMegabytesSpin, 1, 200, 322, 31, 11, 14);
    auto* folder = new BrowseFolderEditBrowseCtrl(this);
    folder->setObjectName(QString::number(kIdSettingsTempFolder));
    // The path cannot be typed, so a new folder arrives only through the notification. The message
    // number set below must match the one OnUser tests for.
    folder->setReadOnly(true);
    folder->notifyWindow = this;
    folder->notifyMessage = 1;
    folder->setGeometry(QvDialogUnitsToDesignX(72), QvDialogUnitsToDesignY(71), QvDialogUnitsToDesignX(284),
                        QvDialogUnitsToDesignY(14));
}

bool SettingsRestorePage::OnInitDialog() {
    SettingsBasePage::OnInitDialog();
    LoadValues();
    return false;
}

std::string SettingsRestorePage::GetTabCaption() const { return GetUiText("restoreButtonLabel"); }

void SettingsRestorePage::SetTexts() {
    SetControlText(kIdSettingsUseDefaults, GetUiText("settingsDefault"));
    SetControlText(1139, GetUiText("settingsThreads"));
    SetControlText(1131, GetUiText("lblMaxNumberWithColon"));
    SetControlText(1141, GetUiText("settingsDownloadDataPerRequest"));
    SetControlText(1132, GetUiText("lblMaxCombinedFileSizeMB"));
    SetControlText(1137, GetUiText("lblRestoreFileDestination"));
    SetControlText(1140, GetUiText("lblTempFolderWithColon"));
}

bool SettingsRestorePage::CopyEqualsDefaults() const { return owner_->restoreCopy.HasDefaultValues(); }

// Shows the copy as it stands, both on first display and after a reset to defaults. While loading_
// is set, a change command from the edits returns early in OnCommand, so filling them does not
// mark the section changed.
void SettingsRestorePage::LoadValues() {
    restapipp::ConfigRestore& copy = owner_->restoreCopy;
    loading_ = true;
    int threads = 0, megabytes = 0;
    std::string folder;
    {
        // The block limits the lock to the reads; the controls are filled and HasDefaultValues is
        // called after it is released.
        auto lock = copy.Lock();
        threads = copy.GetMaxThreadCount();
        megabytes = copy.GetMaxMBytesPerDlRequest();
        folder = copy.GetDownloadFilesSettings().temp_folder;
    }
    SetControlText(kIdSettingsThreads, std::to_string(threads));
    SetControlText(kIdSettingsMegabytes, std::to_string(megabytes));
    if (auto* spin = findChild<QSpinBox*>(QString::number(kIdThreadsSpin))) {
        // The spin box clamps to its range, and its signal writes to the edit. Without the blocker
        // a stored thread count of 50 would be clamped to 30, and the edit would show 30 instead
        // of the stored value.
        QSignalBlocker block(spin);
        spin->setValue(threads);
    }
    if (auto* spin = findChild<QSpinBox*>(QString::number(kIdMegabytesSpin))) {
        QSignalBlocker block(spin);
        spin->setValue(megabytes);
    }
    if (auto* edit = findChild<QLineEdit*>(QString::number(kIdSettingsTempFolder))) {
        edit->setText(QString::fromStdString(folder));
    }
    SetChecked(kIdSettingsUseDefaults, copy.HasDefaultValues());
    loading_ = false;
}

void SettingsRestorePage::OnCommand(int id, int code) {
    if ((id == kIdSettingsThreads || id == kIdSettingsMegabytes) && code == kEnChange) {
        if (loading_) return;
        int32_t value = 0;
        // Text that is no number keeps the stored value (the field stays as typed).
        if (!ParseSettingsNumber(ControlText(id), &value)) return;
        if (id == kIdSettingsThreads) {
            owner_->restoreCopy.SetMaxThreadCount(value);
        } else {
            owner_->restoreCopy.SetMaxMBytesPerDlRequest(value);
        }
        AfterEdit();
        return;
    }
    SettingsBasePage::OnCommand(id, code);
}

void SettingsRestorePage::OnUser(int n, int64_t /*w*/, int64_t l) {
    if (n != 1 || l == 0) return;
    auto* folder = reinterpret_cast<BrowseFolderEditBrowseCtrl*>(l);
    // The pointer comes from a message parameter, so it is compared with the page's own folder
    // field before anything is read through it.
    if (folder != findChild<BrowseFolderEditBrowseCtrl*>(QString::number(kIdSettingsTempFolder))) return;
    // The restore folder is built from it by the suite: its own path, also
    // for a host path a settings file of an earlier version holds.
    owner_->restoreCopy.GetDownloadFilesSettings().temp_folder = SuitePath(folder->text().toStdString());
    AfterEdit();
}

// ---------------------------------------------------------------- log page

SettingsLogPage::SettingsLogPage(SettingsDlg* owner) : SettingsBasePage(owner, 160, kSectionLog) {
    auto* combo = new ColorComboBox(this);
    combo->setObjectName(QString::number(kIdSettingsLogLevel));
    combo->setGeometry(QvDialogUnitsToDesignX(24), QvDialogUnitsToDesignY(28), QvDialogUnitsToDesignX(76),
                       QvDialogUnitsToDesignY(14));
    // Qt emits activated for a choice by the user, not when code sets the index. It is also
    // emitted when the current item is picked again, and that marks the section as changed too.
    connect(combo, &QComboBox::activated, this, [this](int) { OnCommand(kIdSettingsLogLevel, kCbnSelChange); });
}

bool SettingsLogPage::OnInitDialog() {
    SettingsBasePage::OnInitDialog();
    LoadValues();
    return false;
}

std::string SettingsLogPage::GetTabCaption() const { return GetUiText("captionLog"); }

void SettingsLogPage::SetTexts() {
    SetControlText(kIdSettingsUseDefaults, GetUiText("settingsDefault"));
    SetControlText(1110, GetUiText("lblLogLevel"));
}

void SettingsLogPage::UpdateColors() {
    if (auto* combo = findChild<ColorComboBox*>(QString::number(kIdSettingsLogLevel))) {
        combo->SetNormalColours(CurrentColour(Background), CurrentColour(Text));
    }
}

bool SettingsLogPage::CopyEqualsDefaults() const { return owner_->logCopy.IsDefault(); }

// Rebuilds the list on every load, so clear() must come first or the levels would appear twice
// after a reset to defaults. A level that matches no row shows the first item, while the copy
// keeps its own number until the user picks one.
void SettingsLogPage::LoadValues() {
    auto* combo = findChild<QComboBox*>(QString::number(kIdSettingsLogLevel));
    if (combo == nullptr) return;
    loading_ = true;
    combo->clear();
    int selected = 0;
    for (const LogLevelItem& item : kLogLevels) {
        // The count before the item is added is the index it will get: level 3 is met when two
        // items are in the list, so index 2 is selected.
        if (item.level == owner_->logCopy.currentLevel) selected = combo->count();
        combo->addItem(QString::fromStdString(" " + GetUiText(item.key)), item.level);
    }
    combo->setCurrentIndex(selected);
    SetChecked(kIdSettingsUseDefaults, owner_->logCopy.IsDefault());
    loading_ = false;
}

void SettingsLogPage::OnCommand(int id, int code) {
    if (id == kIdSettingsLogLevel && code == kCbnSelChange) {
        auto* combo = findChild<QComboBox*>(QString::number(kIdSettingsLogLevel));
        if (loading_ || combo == nullptr || combo->currentIndex() < 0) return;
        owner_->logCopy.currentLevel = combo->currentData().toInt();
        AfterEdit();
        return;
    }
    SettingsBasePage::OnCommand(id, code);
}

// ---------------------------------------------------------------- tracing page

SettingsTracePage::SettingsTracePage(SettingsDlg* owner) : SettingsBasePage(owner, 159, kSectionTrace) {}

bool SettingsTracePage::OnInitDialog() {
    SettingsBasePage::OnInitDialog();
    LoadValues();
    return false;
}

std::string SettingsTracePage::GetTabCaption() const { return GetUiText("captionTracing"); }

void SettingsTracePage::SetTexts() {
    SetControlText(kIdSettingsUseDefaults, GetUiText("settingsDefault"));
    SetControlText(kIdSettingsTraceEnabled, GetUiText("lblTraceEnabled"));
}

bool SettingsTracePage::CopyEqualsDefaults() const { return owner_->traceCopy.IsDefault(); }

void SettingsTracePage::LoadValues() {
    loading_ = true;
    SetChecked(kIdSettingsTraceEnabled, owner_->traceCopy.enabled);
    SetChecked(kIdSettingsUseDefaults, owner_->traceCopy.IsDefault());
    loading_ = false;
}

// The check box has already changed when the click arrives, so its new state is read from the
// control and stored in the copy.
void SettingsTracePage::OnCommand(int id, int code) {
    if (id == kIdSettingsTraceEnabled && code == kBnClicked) {
        if (loading_) return;
        owner_->traceCopy.enabled = IsChecked(kIdSettingsTraceEnabled);
        AfterEdit();
        return;
    }
    SettingsBasePage::OnCommand(id, code);
}

// ---------------------------------------------------------------- dialog

SettingsDlg::SettingsDlg(restapipp::ConfigManager* config, QWidget* parent)
    : restoreCopy(config != nullptr ? config->restore : restapipp::ConfigManager::GetInstance().restore),
      logCopy(config != nullptr ? config->log : restapipp::ConfigManager::GetInstance().log),
      traceCopy(config != nullptr ? config->trace : restapipp::ConfigManager::GetInstance().trace),
      config_(config != nullptr ? config : &restapipp::ConfigManager::GetInstance()) {
    // The window flags are passed along because setParent without them would turn the dialog into
    // a plain child widget inside the parent.
    if (parent != nullptr) setParent(parent, windowFlags());
    // Looks 0 and 3 use the navigation pane, 1 and 2 the tab control, with 2 in document mode. An
    // unknown style falls back to plain tabs.
    switch (config_->userInterface.windows.settingsDialogStyle) {
        case restapipp::kSettingsStyleTree: look_ = 0; break;
        case restapipp::kSettingsStyleOneNote: look_ = 2; break;
        case restapipp::kSettingsStyleList: look_ = 3; break;
        default: look_ = 1;
    }
    // The placeholder is never shown; its rectangle gives the margin and the top of the page area
    // to the layout code.
    QvTemplate t{396, 252, "Settings", {}};
    t.rows = {
        {kIdPlaceholder, QvControlKind::kPicture, 8, 8, 380, 200, kStyleHidden | kStyleDisabled, ""},
        {IDOK, QvControlKind::kPushButton, 283, 232, 50, 14, kStyleDefault, "&OK"},
        {IDCANCEL, QvControlKind::kPushButton, 338, 232, 50, 14, 0, "&Cancel"},
    };
    CreateFromTemplate(t);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The order here is the order of the tabs and of the navigation rows, and ShowPage uses the
    // tab or row number as an index into this list.
    pages_.push_back(std::make_unique<SettingsRestorePage>(this));
    pages_.push_back(std::make_unique<SettingsLogPage>(this));
    pages_.push_back(std::make_unique<SettingsTracePage>(this));
}

SettingsDlg::~SettingsDlg() {
    // The pages belong to the dialog's list, not to their Qt parents.
    for (auto& page : pages_) page->setParent(nullptr);
}

// The dialog keeps ownership of the returned page. The result is null for a section without a
// page, so callers have to check it.
SettingsBasePage* SettingsDlg::Page(int32_t section) const {
    for (const auto& page : pages_) {
        if (page->Section() == section) return page.get();
    }
    return nullptr;
}

// With the navigation pane the template's OK button is hidden, so enabling that one would have no
// visible effect.
QWidget* SettingsDlg::OkButton() const { return NavigationLook() ? sheetOk_ : Control(IDOK); }

bool SettingsDlg::OnInitDialog() {
    setWindowIcon(QIcon(RecoverIcon(128, 16, devicePixelRatioF())));
    const QvDesignRect area = ControlRect(kIdPlaceholder);
    QRect sheet(area.left, area.top, area.right - area.left, area.bottom - area.top);
    if (NavigationLook()) {
        navigation_ = new QListWidget(this);
        navigation_->setObjectName("navigation");
        stack_ = new QStackedWidget(this);
        for (auto& page : pages_) stack_->addWidget(page.get());
        // The rows are added empty and get their captions in SetTexts, which expects one row for
        // each page.
        for (size_t i = 0; i < pages_.size(); ++i) navigation_->addItem("");
        connect(navigation_, &QListWidget::currentRowChanged, this, [this](int row) { ShowPage(row); });
        // These buttons send the same command ids as the hidden template buttons, so OnCommand
        // treats both looks alike.
        auto button = [this](int id, const char* name) {
            auto* b = new QPushButton(this);
            b->setObjectName(name);
            connect(b, &QPushButton::clicked, this, [this, id] { SendCommand(id, kBnClicked); });
            return b;
        };
        sheetOk_ = button(IDOK, "sheetOk");
        sheetCancel_ = button(IDCANCEL, "sheetCancel");
        sheetOk_->setEnabled(false);
        ::ShowControl(this, IDOK, false);
        ::ShowControl(this, IDCANCEL, false);
        resize(width() + kNavigationWidth, height());
        // The signal is already connected, so selecting the first row also shows the first page.
        navigation_->setCurrentRow(0);
    } else {
        tabs_ = new QTabWidget(this);
        tabs_->setObjectName("tabs");
        tabs_->setDocumentMode(look_ == 2);
        for (auto& page : pages_) tabs_->addTab(page.get(), "");
        tabs_->setGeometry(sheet);
        connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { ShowPage(index); });
        EnableControl(IDOK, false);
        // Adding the first tab made it current before the signal was connected, so the first page
        // has to be shown by hand.
        ShowPage(0);
    }
    setSizeGripEnabled(true);
    // Runs the layout once without a Qt event; the null pointer skips the base class handler.
    resizeEvent(nullptr);
    OnThemeChanged();
    SetTexts();
    return false;
}

// Lays out whichever look is in use; the null checks cover the widgets of the other look and a
// resize that comes before they are made. The hidden template buttons are still moved and
// measured, since the navigation look takes its button sizes from them.
void SettingsDlg::resizeEvent(QResizeEvent* event) {
    if (event != nullptr) RecoverDialog::resizeEvent(event);
    const QvDesignRect area = ControlRect(kIdPlaceholder);
    const int margin = area.left;
    QWidget* ok = Control(IDOK);
    QWidget* cancel = Control(IDCANCEL);
    const int buttonHeight = ok != nullptr ? ok->height() : 24;
    const int buttonTop = height() - buttonHeight - margin;
    // Cancel is placed first because OK takes its position from it.
    if (cancel != nullptr) cancel->move(width() - margin - cancel->width(), buttonTop);
    if (ok != nullptr && cancel != nullptr) ok->move(cancel->x() - 6 - ok->width(), buttonTop);
    const int sheetBottom = buttonTop - margin;
    if (tabs_ != nullptr) {
        tabs_->setGeometry(margin, area.top, width() - 2 * margin, sheetBottom - area.top);
    }
    if (navigation_ != nullptr && stack_ != nullptr && sheetOk_ != nullptr && sheetCancel_ != nullptr && ok != nullptr) {
        // For example, with a margin of 12 and a window 800 wide, the pane runs from 12 to 200,
        // and the stack starts at 212 and is 576 wide, ending at 788, one margin from the right
        // edge.
        navigation_->setGeometry(margin, area.top, kNavigationWidth - margin, sheetBottom - area.top);
        stack_->setGeometry(kNavigationWidth + margin, area.top, width() - kNavigationWidth - 2 * margin,
                            sheetBottom - area.top);
        sheetCancel_->setGeometry(width() - margin - ok->width(), buttonTop, ok->width(), buttonHeight);
        sheetOk_->setGeometry(sheetCancel_->x() - 6 - ok->width(), buttonTop, ok->width(), buttonHeight);
    }
}

void SettingsDlg::ShowPage(int index) {
    // Qt reports index -1 when nothing is current, and that is ignored here.
    if (index < 0 || index >= static_cast<int>(pages_.size())) return;
    SettingsBasePage* page = pages_[static_cast<size_t>(index)].get();
    page->Create();
    if (stack_ != nullptr) stack_->setCurrentWidget(page);
    // When the call comes from the tab control's own signal the page is already current, so
    // nothing is switched again.
    if (tabs_ != nullptr && tabs_->currentWidget() != page) tabs_->setCurrentWidget(page);
    page->show();
}

void SettingsDlg::SetTexts() {
    setWindowTitle(QString::fromStdString(GetUiText("settingsWindowTitle")));
    SetControlText(IDOK, GetUiText("btnOk"));
    SetControlText(IDCANCEL, GetUiText("btnCancel"));
    if (auto* ok = dynamic_cast<QPushButton*>(sheetOk_)) ok->setText(QString::fromStdString(GetUiText("btnOk")));
    if (auto* cancel = dynamic_cast<QPushButton*>(sheetCancel_)) {
        cancel->setText(QString::fromStdString(GetUiText("btnCancel")));
    }
    for (size_t i = 0; i < pages_.size(); ++i) {
        const QString caption = QString::fromStdString(pages_[i]->GetTabCaption());
        if (tabs_ != nullptr) tabs_->setTabText(static_cast<int>(i), caption);
        if (navigation_ != nullptr) navigation_->item(static_cast<int>(i))->setText(caption);
        // In the tab look only a visible page is given its texts here, in the navigation look each
        // page is. A page also sets them in its own OnInitDialog.
        if (pages_[i]->isVisible() || tabs_ == nullptr) pages_[i]->SetTexts();
    }
}

// Replaces the dialog's copy with a newly built section, or with the one the configuration holds
// now. Marking the section and refreshing the page are left to the caller, and an unknown section
// is ignored.
void SettingsDlg::ResetSection(int32_t section, bool defaults) {
    switch (section) {
        case kSectionRestore:
            restoreCopy = defaults ? restapipp::ConfigRestore(config_) : config_->restore;
            break;
        case kSectionLog:
            logCopy = defaults ? restapipp::ConfigLog(config_) : config_->log;
            break;
        case kSectionTrace:
            traceCopy = defaults ? restapipp::ConfigTrace(config_) : config_->trace;
            break;
        default: break;
    }
}

// A section is listed once however often it is edited. Returning to the old value does not remove
// the mark, so OK stays enabled and the section is still saved.
void SettingsDlg::MarkSectionChanged(int32_t section) {
    if (std::find(changed_.begin(), changed_.end(), section) == changed_.end()) changed_.push_back(section);
    if (QWidget* ok = OkButton()) ok->setEnabled(true);
}

// Returns true when the dialog may close: either nothing was changed, and then no file is written,
// or the save succeeded.
bool SettingsDlg::ApplyChanges() {
    if (changed_.empty()) return true;
    for (int32_t section : changed_) {
        if (SettingsBasePage* page = Page(section)) page->ValidateSettings(false);
    }
    // The sections as they stand, for when the file cannot take the new ones.
    const restapipp::ConfigRestore restoreBefore = config_->restore;
    const restapipp::ConfigLog logBefore = config_->log;
    const restapipp::ConfigTrace traceBefore = config_->trace;
    // Only marked sections are copied, so a section the user did not touch is not overwritten with
    // the copy taken when the dialog was constructed.
    for (int32_t section : changed_) {
        switch (section) {
            case kSectionRestore: config_->restore = restoreCopy; break;
            case kSectionLog: config_->log = logCopy; break;
            case kSectionTrace: config_->trace = traceCopy; break;
            default: break;
        }
    }
    if (config_->SaveConfig()) return true;
    // Not saved (SaveConfig logged why): the sections taken from the dialog
    // go back to what the file holds, so Cancel leaves everything as it was;
    // the edits stay in the dialog for another OK, and the user is told.
    for (int32_t section : changed_) {
        switch (section) {
            case kSectionRestore: config_->restore = restoreBefore; break;
            case kSectionLog: config_->log = logBefore; break;
            case kSectionTrace: config_->trace = traceBefore; break;
            default: break;
        }
    }
    // This has to follow the loop above so that it applies the restored trace section and not the
    // one that could not be saved.
    config_->trace.ApplyToTraceUtils();
    QvMessageBox::Show(this, GetUiText("restoreAppWindowTitle"), GetUiText("errorSettingsNotSaved"),
                       MB_OK | MB_ICONERROR);
    // The list of changed sections is kept, so another OK tries the same sections again.
    return false;
}

void SettingsDlg::OnCommand(int id, int code) {
    // Both OK buttons and an IDOK forwarded by a page end here, and a failed save keeps the dialog
    // open. Cancel goes to the base class without touching the configuration, so the edited copies
    // are dropped with the dialog.
    if (id == IDOK) {
        if (ApplyChanges()) EndDialog(IDOK);
        return;
    }
    RecoverDialog::OnCommand(id, code);
}
