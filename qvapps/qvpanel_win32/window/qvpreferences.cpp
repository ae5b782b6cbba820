// The Preferences dialog and the page framework all its pages share.
#include "qvpreferences.h"

#include <QComboBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSlider>
#include <QTreeWidget>
#include <algorithm>
#include <limits>

#include "controls/qvpickers.h"
#include "controls/qvtabrows.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvmainpanel.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "qvpaths.h"
#include "qvsettingswriters.h"
#include "settings/qvinfomanager.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Dialog 139 in dialog units: the tab control and the three buttons.
constexpr int kDialogWidth = 340, kDialogHeight = 268;
// In dialog units the tab control ends at 6 + 236 = 242, six above the button row at 248, and its
// right edge, 6 + 328 = 334, lines up with that of Apply, 282 + 52. Moving one of these means
// moving the others.
constexpr int kTabX = 6, kTabY = 6, kTabWidth = 328, kTabHeight = 236;

// The page now shown. It is -1 while no dialog is set up and again once OK or Cancel has begun to
// close one; the code that updates Apply does nothing then.
int g_currentTab = -1;
// Not an owner: it points at the dialog from its OnInitDialog until the dialog ends or is
// destroyed.
PreferencesDialog* g_window = nullptr;

// The template holds the three buttons alone; the tabs and pages are made in code. The English
// captions stand in until OnInitDialog sets the texts of the interface language.
QvTemplate DialogTemplate() {
    QvTemplate t;
    t.width = kDialogWidth;
    t.height = kDialogHeight;
    t.rows = {
        {IDOK, QvControlKind::kPushButton, 168, 248, 52, 14, kStyleDefault, "OK"},
        {IDCANCEL, QvControlKind::kPushButton, 225, 248, 52, 14, 0, "Cancel"},
        {kIdPrefApply, QvControlKind::kPushButton, 282, 248, 52, 14, 0, "Apply"},
    };
    return t;
}

}  // namespace

// One shared object, made at the first call. Callers get a reference, so what they set stays in
// force until somebody sets it again.
PreferencesHooks& GetPreferencesHooks() {
    static PreferencesHooks hooks;
    return hooks;
}

int PreferencesCurrentTab() {
    return g_currentTab;
}
// Null when no Preferences dialog is open, so callers must check it.
PreferencesDialog* PreferencesWindow() {
    return g_window;
}

// Starts from the window's own palette and replaces only the roles set below, so the rest of its
// look is kept.
void ApplyPreferencesTheme(QWidget* window) {
    const PanelTheme& theme = GetPanelTheme();
    QPalette palette = window->palette();
    const QColor background = PanelColour(theme.Background());
    const QColor text = PanelColour(theme.text);
    const QColor base = theme.light ? QColor(Qt::white) : QColor(32, 32, 32);
    const QColor button = theme.light ? QColor(240, 240, 240) : QColor(51, 51, 51);
    const QColor foreground = theme.light ? QColor(Qt::black) : QColor(Qt::white);
    // Both groups get the same colours, so the dialog looks alike with and without the focus. The
    // Disabled group is left as it was, which keeps disabled controls distinct.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, background);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, base);
        palette.setColor(group, QPalette::Text, foreground);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, foreground);
    }
    window->setPalette(palette);
}

// ---- the dialog ----------------------------------------------------------------------

PreferencesDialog::PreferencesDialog(QWidget* owner) : QvDialog(owner) {
    CreateFromTemplate(DialogTemplate());
    // The tabs wrap into rows when one row cannot hold them all.
    tabs_ = new QvTabRows(this);
    // No tab exists yet, so this height is provisional; OnInitDialog measures again once the tabs
    // are added.
    tabs_->setGeometry(QvDialogUnitsToDesignX(kTabX), QvDialogUnitsToDesignY(kTabY),
                       QvDialogUnitsToDesignX(kTabWidth),
                       tabs_->HeightForWidth(QvDialogUnitsToDesignX(kTabWidth)));
}

PreferencesDialog::~PreferencesDialog() {
    // Only the dialog that is still the registered one clears the shared state, so destroying
    // another instance leaves the current one's entries alone.
    if (g_window == this) {
        g_window = nullptr;
        g_currentTab = -1;
    }
}

bool PreferencesDialog::OnInitDialog() {
    g_window = this;
    SetDialogSmallIcon(this, 272);
    ApplyPreferencesTheme(this);
    SetColours(PanelColour(GetPanelTheme().Background()), PanelColour(GetPanelTheme().text));
    for (const prefrules::PageInfo& page : prefrules::kPages)
        tabs_->AddTab(QString::fromStdString(InterfaceText(page.labelKey)));
    // The height depends on how the captions wrap at this width, and they differ in length from
    // language to language, so it can be measured only after the tabs are in.
    tabs_->setGeometry(QvDialogUnitsToDesignX(kTabX), QvDialogUnitsToDesignY(kTabY),
                       QvDialogUnitsToDesignX(kTabWidth),
                       tabs_->HeightForWidth(QvDialogUnitsToDesignX(kTabWidth)));
    // The display area: the tab control's rectangle below its tabs. When the
    // tabs take more than one row, the dialog grows by the rows added (its
    // buttons move down), so that every page keeps the room it is laid out for.
    const int extraRows =
        tabs_->height() - tabs_->HeightForWidth(std::numeric_limits<int>::max() / 2);
    if (extraRows > 0) {
        SetDesignSize(this->width(), this->height() + extraRows);
        for (int id : {IDOK, IDCANCEL, kIdPrefApply}) {
            if (QWidget* button = Control(id))
                button->move(button->x(), button->y() + extraRows);
        }
    }
    const int left = QvDialogUnitsToDesignX(kTabX);
    const int top = QvDialogUnitsToDesignY(kTabY) + tabs_->height();
    const int width = QvDialogUnitsToDesignX(kTabWidth);
    // Extra rows push the top down and the bottom down by the same amount, so the page height
    // stays the same. If one row is 20 high and a second adds 20, top grows by 20 and so does the
    // bottom edge, and their difference is unchanged.
    const int height = QvDialogUnitsToDesignY(kTabY + kTabHeight) + std::max(0, extraRows) - top;
    // Must come before the pages are created: each page enters itself in pages_ from its own
    // OnInitDialog, and clearing the slots later would lose it.
    for (int i = 0; i < prefrules::kPageSlots; ++i) {
        pages_[i] = nullptr;
        changed_[i] = false;
    }
    for (int index = 0; index < prefrules::kPageCount; ++index) {
        auto* page = new PreferencesTab(this, index);
        page->Create();
        page->setGeometry(left - 2, top, width + 2, height);
        // Only the first page starts visible, which has to agree with the tab index and
        // g_currentTab set to 0 further down.
        page->setVisible(index == 0);
    }
    if (Panel().mainWindow != nullptr) {
        int x = 0, y = 0;
        const QPoint main = Panel().mainWindow->pos();
        prefrules::DialogOrigin(main.x(), main.y(), &x, &y);
        move(x, y);
    }
    SetControlText(IDOK, InterfaceText("ok_button_text"));
    SetControlText(IDCANCEL, InterfaceText("cancel_button_text"));
    SetControlText(kIdPrefApply, InterfaceText("apply_button_text"));
    setWindowTitle(QString::fromStdString(
        prefrules::TrimCaption(InterfaceText("MenuBarItem_QuorvanePreferences"))));
    // The first tab is chosen before the change handler is attached: page 0 is already filled and
    // visible, so no page switch has to run, and g_currentTab is set by hand.
    tabs_->SetCurrentIndex(0);
    g_currentTab = 0;
    // The order matters: the first call hides the page g_currentTab still names, and the second
    // shows the new page and moves g_currentTab on. The other way round, the page just shown would
    // be hidden.
    tabs_->SetOnChanged([this](int index) {
        TabAboutToChange();
        TabChanged(index);
    });
    // Ctrl+Tab and Ctrl+Shift+Tab go to the next and the previous page from
    // wherever the keyboard is in the dialog, round from the last to the
    // first, as in a property sheet.
    if (findChild<QShortcut*>(QStringLiteral("next_page")) == nullptr) {
        // The search by name above keeps a second run from adding the same keys twice. Qt treats
        // equal shortcuts in one window as ambiguous and then does not emit activated. Shift+Tab
        // usually reaches Qt as Key_Backtab, but may come as Key_Tab with Shift, so the way back
        // has two sequences; the empty one for the way forward only fills the array.
        const struct {
            const char* name;
            int step;
            QKeySequence keys[2];
        } roads[] = {
            {"next_page", 1, {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence()}},
            {"previous_page",
             -1,
             {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)}},
        };
        for (const auto& road : roads) {
            for (const QKeySequence& keys : road.keys) {
                if (keys.isEmpty())
                    continue;
                auto* shortcut = new QShortcut(keys, this);
                shortcut->setObjectName(QString::fromLatin1(road.name));
                shortcut->setContext(Qt::WindowShortcut);
                QObject::connect(shortcut, &QShortcut::activated, this, [this, step = road.step] {
                    // Adding count keeps the left side of % from going negative. With 5 tabs, back
                    // from the first gives (0 - 1 + 5) % 5 = 4, the last; forward from the last
                    // gives (4 + 1 + 5) % 5 = 0. The check below avoids a division by zero.
                    const int count = tabs_->Count();
                    if (count > 0)
                        SelectTab((tabs_->CurrentIndex() + step + count) % count);
                });
            }
        }
    }
    // A property sheet opens with the keyboard on its tabs (its buttons come
    // first in the template, but a user meets the tabs first); Tab goes on
    // through the page and then to OK, Cancel and Apply.
    tabs_->setFocus();
    // False, as from a WM_INITDIALOG handler that has placed the focus itself.
    return false;
}

// With g_currentTab at -1, Tab gives null and nothing is hidden.
void PreferencesDialog::TabAboutToChange() {
    if (PreferencesTab* page = Tab(g_currentTab))
        page->hide();
}

void PreferencesDialog::TabChanged(int index) {
    PreferencesTab* page = Tab(index);
    if (page == nullptr)
        return;
    // Refreshed while still hidden, so the user does not see the old contents first.
    page->Refresh();
    page->show();
    g_currentTab = index;
}

// Only moves the tab control; its change handler then swaps the pages, so code, shortcuts and
// clicks all take the same road.
void PreferencesDialog::SelectTab(int index) {
    tabs_->SetCurrentIndex(index);
}

// Asks the tab control itself, so unlike g_currentTab it does not turn to -1 when the dialog is
// closing.
int PreferencesDialog::CurrentTab() const {
    return tabs_->CurrentIndex();
}

// An index outside the slots, -1 included, gives null, as does a slot no page has entered; callers
// must check.
PreferencesTab* PreferencesDialog::Tab(int index) const {
    return index >= 0 && index < prefrules::kPageSlots ? pages_[index] : nullptr;
}

void PreferencesDialog::SetChanged(int index, bool changed) {
    if (index >= 0 && index < prefrules::kPageSlots)
        changed_[index] = changed;
}

// Apply is enabled as long as at least one page has an unsaved change, not just the page in view.
void PreferencesDialog::UpdateApplyButton() {
    if (g_currentTab == -1)
        return;
    bool any = false;
    for (bool changed : changed_)
        any = any || changed;
    EnableControl(kIdPrefApply, any);
}

// Writes the changed pages among the four that hold settings. A page that fails does not stop the
// ones after it: its flag stays set, while the pages written are cleared. So if Performance fails
// and Schedule succeeds, the next Apply writes Performance alone. Returns false if one or more
// pages failed.
bool PreferencesDialog::RunWriteSteps() {
    bool stored = true;
    for (int index : {prefrules::kPageSettings, prefrules::kPagePerformance,
                      prefrules::kPageSchedule, prefrules::kPageExclusions}) {
        if (!changed_[index])
            continue;
        if (pages_[index] != nullptr && !pages_[index]->WriteStep()) {
            stored = false;
            continue;
        }
        changed_[index] = false;
    }
    // Runs on every OK or Apply, whether or not a page was written.
    DeleteQvInfoXmlSideCopy();
    if (!stored) {
        // The writers keep each value in the settings record before they
        // write it: the record goes back to what the file holds, so the
        // next Apply sees the change again.
        // The record back to the file; a refused read keeps the values read before.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        QvLog("ERROR: Preferences, a change could not be written to the settings file");
        // The pages are not filled again here, so their controls still show what the user entered
        // and can be applied once more.
        SayNotSaved(this);
    }
    return stored;
}

void PreferencesDialog::SayNotSaved(QWidget* owner) {
    ShowLocalizedMessageBox(owner, "ControlPanelDialog_Caption", "Preferences_NotSaved", "");
}

void PreferencesDialog::OnCommand(int id, int code) {
    switch (id) {
        case IDOK:
            // A failed write keeps the dialog open, so the user's entries are not lost; Apply is
            // set anew from the flags that remain.
            if (!RunWriteSteps()) {
                UpdateApplyButton();
                return;
            }
            // Set before EndDialog, so that a page command arriving while the dialog closes leaves
            // the Apply button alone.
            g_currentTab = -1;
            EndDialog(IDOK);
            return;
        case kIdPrefApply:
            // The result can be ignored: the changed flags already record which pages failed, and
            // the next line reads them.
            RunWriteSteps();
            UpdateApplyButton();
            return;
        case IDCANCEL:
            // Nothing is written on Cancel, but what an earlier Apply stored stays stored.
            g_currentTab = -1;
            EndDialog(IDCANCEL);
            return;
        default:
            (void)code;
            EnableControl(kIdPrefApply, false);
            return;
    }
}

// Runs the dialog modally and returns its result. IDCANCEL also stands for a dialog that was not
// opened because the settings could not be read.
int OpenPreferencesDialog(MainPanelDialog* mainWindow) {
    // The pages show the settings record and write it back: a refused read
    // keeps the settings read before, but settings never read hold start
    // values, which an OK would write over the user's once the file can be
    // read again. Preferences stays closed on them and the user hears why.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        QvLog("ERROR: Preferences, the settings file could not be read; Preferences not opened");
        ShowLocalizedMessageBox(mainWindow, "ControlPanelDialog_Caption", "Preferences_NotRead",
                                "");
        return IDCANCEL;
    }
    // The shared state is reset before and after the run, so nothing left from an earlier dialog
    // is taken for this one.
    g_currentTab = -1;
    g_window = nullptr;
    PreferencesDialog dialog(mainWindow);
    const int result = dialog.DoModal();
    g_currentTab = -1;
    g_window = nullptr;
    return result;
}

// Returns true only with an existing folder in path. The path is emptied first, so after false the
// caller holds an empty string, not its former value.
bool PickFolder(QWidget* owner, std::string* path, int purpose) {
    path->clear();
    // The purpose changes the title only at locale index 0; the other languages share one general
    // title.
    const std::string title = QvSystem::GetUiLocaleIndex() != 0
                                  ? InterfaceText("choose_folder")
                                  : prefrules::PickFolderTitle(purpose);
    std::string picked = QvPickers::BrowseForFolder(owner, title, "");
    if (picked.empty())
        return false;
    std::string windows;
    // A path that starts with a slash is a host path and is turned into its Windows form. If that
    // fails, the picked text goes on as it is and the folder test below decides.
    if (picked[0] == '/' && qvhost::HostPathToWindows(picked, &windows))
        picked = windows;
    const std::string folder = prefrules::PickedFolderPath(picked);
    if (!QvFile::IsDirectory(folder.c_str()))
        return false;
    *path = folder;
    return true;
}

// ---- the page framework --------------------------------------------------------------------

PreferencesTab::PreferencesTab(PreferencesDialog* dialog, int page)
    : QvDialog(dialog), dialog_(dialog), page_(page) {
    // Plain widget flags make the page lie inside the Preferences dialog instead of opening as a
    // window of its own.
    setWindowFlags(Qt::Widget);
}

PreferencesTab::~PreferencesTab() = default;

bool PreferencesTab::OnInitDialog() {
    // Must come first: the page is recognised below by the controls it holds, and Holds also looks
    // among those added here.
    AddOwnControls();
    ApplyPreferencesTheme(this);
    SetColours(PanelColour(GetPanelTheme().Background()), PanelColour(GetPanelTheme().text));
    const int index = prefrules::PageIndexFromControls([this](int id) { return Holds(id); });
    // An unrecognised page is not entered in pages_, so Tab keeps giving null for its slot.
    if (index < 0) {
        QvLog("ERROR: QuorvaneOneTabProc - WM_INITDIALOG - unknown tab");
        return true;
    }
    dialog_->pages_[index] = this;
    dialog_->changed_[index] = false;
    // Filling the controls sends the same signals as a user's edit. While this is set, OnCommand
    // passes nothing to the page's handler, so opening Preferences does not count as a change.
    filling_ = true;
    switch (index) {
        case prefrules::kPageSettings:
            InitSettingsPage();
            break;
        case prefrules::kPagePerformance:
            InitPerformancePage();
            break;
        case prefrules::kPageSchedule:
            InitSchedulePage();
            break;
        case prefrules::kPageExclusions:
            InitExclusionsPage();
            break;
        default:
            InitInfoPage();
            break;
    }
    filling_ = false;
    return true;
}

void PreferencesTab::OnCommand(int id, int code) {
    // A page is a child dialog: Enter and Escape pressed on it (IDOK,
    // IDCANCEL) answer for the whole Preferences dialog, as its OK and
    // Cancel buttons do.
    if (id == IDOK || id == IDCANCEL) {
        dialog_->OnCommand(id, code);
        return;
    }
    if (!filling_) {
        switch (page_) {
            case prefrules::kPageSettings:
                SettingsCommand(id, code);
                break;
            case prefrules::kPagePerformance:
                PerformanceCommand(id, code);
                break;
            case prefrules::kPageSchedule:
                ScheduleCommand(id, code);
                break;
            case prefrules::kPageExclusions:
                ExclusionsCommand(id, code);
                break;
            default:
                InfoCommand(id, code);
                break;
        }
    }
    // Comes after the page's handler, so a change the handler has just marked shows on Apply at
    // once.
    if (PreferencesCurrentTab() != -1)
        dialog_->UpdateApplyButton();
    if (!modifiersSet_)
        modifiers_ = Qt::NoModifier;
}

void PreferencesTab::OnLButtonDown(QPoint design, Qt::KeyboardModifiers /*modifiers*/) {
    QvLogPrintf("TabPanelDialog MouseClick at x=%d, y=%d", design.x(), design.y());
}

// Sets only the flag; the Apply button follows at the end of OnCommand.
void PreferencesTab::MarkChanged() {
    dialog_->SetChanged(page_, true);
}

// Gives the stored modifiers when they were set on purpose, and otherwise asks for the keys held
// down at this moment.
Qt::KeyboardModifiers PreferencesTab::Modifiers() const {
    return modifiersSet_ ? modifiers_ : QGuiApplication::queryKeyboardModifiers();
}

// Called each time the page's tab is chosen. Only figures that can go out of date are renewed; the
// other pages are left alone, so edits not yet applied survive a change of tabs.
void PreferencesTab::Refresh() {
    switch (page_) {
        case prefrules::kPagePerformance:
            ShowLastTransferSpeed();
            break;
        case prefrules::kPageFilesScheduled:
        case prefrules::kPageEventLog:
            InitInfoPage();
            break;
        default:
            break;
    }
}

// Pages with nothing to write count as stored. The changed flag ends up as the opposite of the
// result, so a failed page stays marked for the next try.
bool PreferencesTab::WriteStep() {
    bool stored = true;
    switch (page_) {
        case prefrules::kPageSettings:
            stored = WriteSettingsPage();
            break;
        case prefrules::kPagePerformance:
            stored = WritePerformancePage();
            break;
        case prefrules::kPageSchedule:
            stored = WriteSchedulePage();
            break;
        case prefrules::kPageExclusions:
            stored = WriteExclusionsPage();
            break;
        default:
            break;
    }
    dialog_->SetChanged(page_, !stored);
    return stored;
}

// ---- the pages' own controls -------------------------------------------------------------

void PreferencesTab::AddList(int id, int x, int y, int width, int height, bool checkBoxes,
                             bool header) {
    auto* list = new QTreeWidget(this);
    list->setRootIsDecorated(false);
    list->setHeaderHidden(!header);
    list->setAllColumnsShowFocus(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setGeometry(QvDialogUnitsToDesignX(x), QvDialogUnitsToDesignY(y),
                      QvDialogUnitsToDesignX(width), QvDialogUnitsToDesignY(height));
    if (checkBoxes) {
        connect(list, &QTreeWidget::itemChanged, this,
                [this, id, list](QTreeWidgetItem* item, int column) {
                    // Only column 0, which carries the check box, counts as a user's change, and
                    // not while the page is being filled.
                    if (column != 0 || filling_)
                        return;
                    // The command carries just an id and a code, so the row is left in changedRow_
                    // first for the handler to read.
                    changedRow_ = list->indexOfTopLevelItem(item);
                    OnCommand(id, kListItemChanged);
                });
        connect(list->header(), &QHeaderView::sectionClicked, this, [this](int column) {
            if (column > 0 && !filling_)
                SortDriveList(column);
        });
    }
    own_[id] = list;
}

void PreferencesTab::AddSlider(int id, int x, int y, int width, int height) {
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setGeometry(QvDialogUnitsToDesignX(x), QvDialogUnitsToDesignY(y),
                        QvDialogUnitsToDesignX(width), QvDialogUnitsToDesignY(height));
    slider->setTickPosition(QSlider::TicksBelow);
    // Sent when the user lets go of the handle, so a drag makes one command however far it goes,
    // and setting the value from code makes none.
    connect(slider, &QSlider::sliderReleased, this, [this, id] { OnCommand(id, kSliderReleased); });
    own_[id] = slider;
}

void PreferencesTab::AddTextBox(int id, int x, int y, int width, int height, bool readOnly) {
    auto* box = new QPlainTextEdit(this);
    box->setReadOnly(readOnly);
    // Tab moves the focus on, as in a dialog's edit box: it is never typed
    // into the text, which Apply would write.
    box->setTabChangesFocus(true);
    // A read-only box still shows the keyboard's caret where Tab left the focus.
    if (readOnly)
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setGeometry(QvDialogUnitsToDesignX(x), QvDialogUnitsToDesignY(y),
                     QvDialogUnitsToDesignX(width), QvDialogUnitsToDesignY(height));
    // A read-only box is not connected, so putting a report into it cannot be taken for an edit.
    if (!readOnly)
        connect(box, &QPlainTextEdit::textChanged, this, [this, id] { OnCommand(id, kEnChange); });
    own_[id] = box;
}

// Null both for an id the page did not add and for a control of another kind; Slider and TextBox
// follow the same rule.
QTreeWidget* PreferencesTab::List(int id) const {
    auto found = own_.find(id);
    return found != own_.end() ? qobject_cast<QTreeWidget*>(found->second) : nullptr;
}

QSlider* PreferencesTab::Slider(int id) const {
    auto found = own_.find(id);
    return found != own_.end() ? qobject_cast<QSlider*>(found->second) : nullptr;
}

QPlainTextEdit* PreferencesTab::TextBox(int id) const {
    auto found = own_.find(id);
    return found != own_.end() ? qobject_cast<QPlainTextEdit*>(found->second) : nullptr;
}

// Looks in both places a control may live: the dialog's own controls and those the Add methods put
// in own_.
bool PreferencesTab::Holds(int id) const {
    return Control(id) != nullptr || own_.count(id) != 0;
}

// -1 means either that no such combo box exists or that nothing is selected in it.
int PreferencesTab::Selection(int id) const {
    auto* combo = qobject_cast<QComboBox*>(Control(id));
    return combo != nullptr ? combo->currentIndex() : -1;
}

void PreferencesTab::Select(int id, int position) {
    // As CB_SETCURSEL: no notification.
    if (auto* combo = qobject_cast<QComboBox*>(Control(id))) {
        const QSignalBlocker quiet(combo);
        // Position -1 clears the selection.
        combo->setCurrentIndex(position);
    }
}

int PreferencesTab::EntryCount(int id) const {
    auto* combo = qobject_cast<QComboBox*>(Control(id));
    return combo != nullptr ? combo->count() : 0;
}

// An empty string may mean a missing combo box, a position out of range or an entry without text;
// EntryCount gives the valid range, 0 to count - 1.
std::string PreferencesTab::EntryText(int id, int position) const {
    auto* combo = qobject_cast<QComboBox*>(Control(id));
    return combo != nullptr ? combo->itemText(position).toStdString() : "";
}
