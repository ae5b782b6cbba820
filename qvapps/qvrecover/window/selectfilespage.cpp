/*
 * Runs the wizard page on which the user picks a computer, a backup time, files and a destination,
 * and then starts a restore. Widgets are built once and kept in a map by control id; buttons,
 * combo boxes and menu items become commands for OnCommand, while observer events and deferred
 * work reach OnUser as numbers. The presenter holds the computer, the time and the selection, and
 * fills the tree and list through its view. The flags updatingTree and updatingList mark changes
 * made by code, so that signals raised by them are not taken for the user's. StartRestore sends
 * the choice to the server and returns the next page.
 */
#include "selectfilespage.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTimeEdit>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>

#include "api/base/api/apiresultcodes.h"
#include "api/r5/response/r5treecontainers.h"
#include "app/qvrecoverapp_rules.h"
#include "app/selectfiles_rules.h"
#include "config/configmanager.h"
#include "controls/qvlinklabel.h"
#include "controls/qvmessagebox.h"
#include "controls/qvpickers.h"
#include "controls/qvpopupmenu.h"
#include "findfilesdialog.h"
#include "helpers/dialoghelpers.h"
#include "lib/apicontext.h"
#include "lib/backendapi.h"
#include "pagehelpers.h"
#include "qvknownfolders.h"
#include "qvpaths.h"
#include "qvrecoverapp.h"
#include "qvrecoverwindows.h"
#include "recovercontrols.h"
#include "recoverlists.h"
#include "restore_processor/restoreprocessorerror.h"
#include "restore_processor/restoreprocessormaps.h"
#include "settingsdialog.h"
#include "texts/uilanguage.h"
#include "texts/uistringtable.h"
#include "utils/stringutils.h"
#include "wizardprompts.h"

using restapipp::ApiContext;
using restapipp::BackendApi;

namespace {

// The drop-down calendar is as narrow as Qt measures it, which leaves a
// weekday name such as German's "Mo." no pixel to spare: a screen whose
// fonts come out a little wider shows "…" for it. The calendar is made wide
// enough for the widest short weekday name of its language with room on
// both sides of every column.
void FitCalendarToDayNames(QCalendarWidget* calendar) {
    // Measures with the calendar's own font and locale, so both must be set before the call;
    // ApplyUiTexts sets the locale on the line before it.
    const QFontMetrics metrics(calendar->font());
    int widest = 0;
    // Qt counts weekdays from 1 (Monday) to 7 (Sunday), so the loop starts at 1 and includes 7.
    for (int day = 1; day <= 7; ++day) {
        widest = std::max(widest, metrics.horizontalAdvance(
                                      calendar->locale().dayName(day, QLocale::ShortFormat)));
    }
    const int margin =
        calendar->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, calendar) + 1;
    // A widest name of 24 pixels and a margin of 3 give a column of 24 + 2 * 3 + 8 = 38 pixels, so
    // seven columns take 266 before the frame is added on both sides.
    const int column = widest + 2 * margin + 8;
    calendar->setMinimumWidth(7 * column +
                              2 * calendar->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
}

// The page's client area as designed; controls grow from these places.
constexpr int kDesignWidth = 784;
// Relayout takes the design size from the page's present size to learn how far the controls have
// to grow. A change here must go with the rectangles of kPlaces, which are drawn for this size.
constexpr int kDesignHeight = 590;

// Page messages (WM_USER + n).
constexpr int kMsgTreeUpdated = 1;
// Subscriptions pass 0x400 plus these numbers to the observer, while PostUser and OnUser work with
// the bare ones. A new number must differ from every case in OnUser, including -1 and the kMsg
// constants that are declared elsewhere.
constexpr int kMsgFileTableUpdated = 2;
constexpr int kMsgCallCompleted = 3;
constexpr int kMsgFillComputers = 4;
constexpr int kMsgDeferredInit = 5;
constexpr int kMsgEntriesUpdated = 6;
constexpr int kMsgReloadCurrentFolder = 10;
constexpr int kMsgCloseWaitingPrompt = 13;

// Call kinds of completed file-tree calls.
constexpr int32_t kCallLoadTree = 7;
// OnCallCompleted compares the kind of a finished call with these numbers to decide whether its
// failure is retried, shown or only checked for a session timeout.
constexpr int32_t kCallSearch = 9;
constexpr int32_t kErrorNetwork = 1;
// Counts only together with the error class kErrorNetwork: a tree load that ends with both is
// asked for again without a message.
constexpr int32_t kNetworkCodeTimedOut = 65;

// One control's rectangle at the design size and the share of the page's growth it takes. The
// rectangle is the starting point for every later layout and is not itself changed.
struct Place {
    int id;
    QRect rect;
    GrowthRule growth;
};
// The four numbers are percentages of the page's growth given to left, top, width and height.
// kWiden therefore gives the whole extra width to the control, while kRight uses it to move the
// control to the right.
constexpr GrowthRule kStay{0, 0, 0, 0};
constexpr GrowthRule kWiden{0, 0, 100, 0};
constexpr GrowthRule kRight{100, 0, 0, 0};
constexpr GrowthRule kDown{0, 100, 0, 0};
constexpr GrowthRule kDownWiden{0, 100, 100, 0};

// Read by CreateControls, FitTimePickerToItsText and Relayout. Some rectangles overlap because
// their controls take turns: the crumb bar and the tree by view mode, the warning and the folder
// row by destination type. The tree and the list split the extra width in halves, so the gap of 6
// pixels between them (386 to 392) stays.
const Place kPlaces[] = {
    {kIdSfBand1, QRect(0, 0, 784, 72), kWiden},
    {kIdSfBand2, QRect(0, 72, 784, 42), kWiden},
    {kIdSfBand3, QRect(0, 114, 784, 40), kWiden},
    {kIdSfTitle, QRect(16, 4, 420, 40), kWiden},
    {kIdSfNotice, QRect(16, 46, 300, 20), kStay},
    {kIdSfAccountLink, QRect(440, 14, 160, 24), kRight},
    {kIdSfSignOut, QRect(610, 14, 90, 26), kRight},
    {kIdSfSettings, QRect(708, 14, 28, 26), kRight},
    {kIdSfAbout, QRect(740, 14, 28, 26), kRight},
    {kIdSfComputerLabel, QRect(16, 81, 100, 24), kStay},
    {kIdSfComputer, QRect(122, 80, 290, 26), kWiden},
    {kIdSfSearch, QRect(430, 80, 338, 26), kRight},
    {kIdSfAsOfLabel, QRect(16, 122, 150, 24), kStay},
    {kIdSfDatePicker, QRect(172, 121, 130, 26), kStay},
    {kIdSfTimePicker, QRect(308, 121, 110, 26), kStay},
    {kIdSfGo, QRect(426, 121, 50, 26), kStay},
    {kIdSfCrumbBar, QRect(16, 160, 752, 26), kWiden},
    {kIdSfTree, QRect(16, 160, 370, 310), {0, 0, 50, 100}},
    {kIdSfFileList, QRect(392, 160, 376, 310), {50, 0, 50, 100}},
    {kIdSfSelectedLabel, QRect(16, 478, 90, 22), kDown},
    {kIdSfSelection, QRect(110, 478, 658, 22), kDownWiden},
    {kIdSfRestoreToLabel, QRect(16, 506, 150, 22), kDown},
    {kIdSfDestination, QRect(172, 504, 380, 26), kDown},
    {kIdSfFolderLabel, QRect(16, 534, 60, 24), kDown},
    {kIdSfChange, QRect(76, 533, 80, 26), kDown},
    {kIdSfFolder, QRect(16, 562, 300, 24), kDown},
    {kIdSfWarning, QRect(16, 534, 752, 52), kDownWiden},
};
// The page's controls in reading order: left to right, row by row.
const int kTabOrder[] = {kIdSfAccountLink, kIdSfSignOut,    kIdSfSettings,   kIdSfAbout,
                         kIdSfNotice,      kIdSfComputer,   kIdSfSearch,     kIdSfDatePicker,
                         kIdSfTimePicker,  kIdSfGo,         kIdSfCrumbBar,   kIdSfTree,
                         kIdSfFileList,    kIdSfDestination, kIdSfChange,    kIdSfFolder};

// The file list in the breadcrumb view: below the bar, the page's width.
const QRect kBreadcrumbListRect(16, 190, 752, 280);
// With the tree hidden the list has the width to itself, so it takes all the growth instead of the
// half it gets beside the tree.
constexpr GrowthRule kBreadcrumbListGrowth{0, 0, 100, 100};

// A text that sends its owner a command when clicked (the restore notice).
// It is the keyboard's road to the restores too: a Tab stop that opens with
// Enter or Space and shows the focus mark around its text. It reads as the
// page's text, not underlined.
class NoticeLabel : public QvLinkLabel {
public:
    // The underline is switched off on a copy of the label's font, which is then set back; the
    // other font properties stay as the base class left them.
    NoticeLabel(QvDialog* owner, int id) : QvLinkLabel(owner, id) {
        QFont plain = font();
        plain.setUnderline(false);
        setFont(plain);
    }
};

QString Utf8(const std::string& text) {
    return QString::fromStdString(text);
}

// Gives null when the wizard is null or is some other kind of window, so callers must test the
// result before they use the frame.
CMasterDlg* FrameOf(CNewWizDialog* wizard) {
    return dynamic_cast<CMasterDlg*>(wizard);
}

// Where the folder picker opens while no destination is chosen: the user's
// documents, else the user's own folder, else the folder of all users.
std::string UsersOwnFolder() {
    for (const qvhost::QvKnownFolder known :
         {qvhost::QvKnownFolder::Documents, qvhost::QvKnownFolder::Profile}) {
        const std::string folder = qvhost::GetKnownFolderPath(known);
        std::string host;
        std::error_code error;
        // A path that can't be turned into a host path, or is no existing folder, sends the loop
        // on to the next candidate. The overload with an error_code reports a failed lookup as
        // false instead of throwing.
        if (qvhost::WindowsPathToHost(folder, &host) && std::filesystem::is_directory(host, error))
            return folder;
    }
    // The last resort is returned as it is, without the check for existence the two candidates
    // above went through.
    return qvhost::GetKnownFolderPath(qvhost::QvKnownFolder::Users);
}

}  // namespace

// The page registers itself as an event window here and takes itself off again in the destructor.
// Without an app object there is no observer, so each use of observer tests it for null.
SelectFilesToRestoreDlg::SelectFilesToRestoreDlg() : CNewWizPage(kIdRestore), presenter_(this) {
    if (CqvrecoverApp* app = GetRecoverApp())
        observer = &app->Observer();
    RegisterEventWindow(this);
    wantsContextMenu = true;
}

SelectFilesToRestoreDlg::~SelectFilesToRestoreDlg() {
    UnregisterEventWindow(this);
    // OnPageDestroy clears subscribed_ after it has unsubscribed, so this part works only for a
    // page that is deleted without that call. The numbers, the window and the messages must be the
    // same as those given to Subscribe in OnPageCreated.
    if (subscribed_ && observer != nullptr) {
        observer->Unsubscribe(1, this, 0x400 + kMsgTreeUpdated);
        observer->Unsubscribe(3, this, 0x400 + kMsgFileTableUpdated);
        observer->Unsubscribe(4, this, 0x400 + kMsgCallCompleted);
    }
    CloseWaitingPrompt();
}

// The template is empty because CreateControls builds the widgets in code.
QvTemplate SelectFilesToRestoreDlg::PageTemplate() const {
    return QvTemplate{};
}

// Gives null for an id that has no widget, which is the case for every id until CreateControls has
// run. Callers test for it, so texts and layout may be asked for early.
QWidget* SelectFilesToRestoreDlg::PageControl(int id) const {
    const auto found = controls_.find(id);
    return found != controls_.end() ? found->second : nullptr;
}

// Tries label, button and line edit in turn. A missing control fails all three casts, since a
// dynamic_cast of null gives null, and so does a widget of another kind; in both cases nothing
// happens.
void SelectFilesToRestoreDlg::SetPageText(int id, const std::string& utf8) {
    QWidget* control = PageControl(id);
    if (auto* label = dynamic_cast<QLabel*>(control))
        label->setText(Utf8(utf8));
    else if (auto* button = dynamic_cast<QAbstractButton*>(control))
        button->setText(Utf8(utf8));
    else if (auto* edit = dynamic_cast<QLineEdit*>(control))
        edit->setText(Utf8(utf8));
}

void SelectFilesToRestoreDlg::EnableGo(bool enabled) {
    if (QWidget* go = PageControl(kIdSfGo))
        go->setEnabled(enabled);
}

int SelectFilesToRestoreDlg::ShowMessage(const std::string& text, uint32_t type) {
    return QvMessageBox::Show(this, GetUiText("restoreAppWindowTitle"), text, type);
}

// Builds the widgets, enters them in controls_ by id, gives them their design places and links the
// Tab order. The Qt widgets are children of the page and are deleted with it, so the map and the
// member pointers don't own them. Texts and colours come later, from ApplyUiTexts and
// ApplyColours.
void SelectFilesToRestoreDlg::CreateControls() {
    auto add = [this](int id, QWidget* widget) {
        controls_[id] = widget;
        return widget;
    };
    // Turns a click into a command with the control's id, so that buttons are handled in OnCommand
    // together with the menu items.
    auto command = [this](QAbstractButton* button, int id) {
        QObject::connect(button, &QAbstractButton::clicked, this,
                         [this, id] { SendCommand(id, kBnClicked); });
    };
    // The bands are made first because Qt stacks later siblings on top: made after the other
    // controls, they would cover them.
    for (int id : {kIdSfBand1, kIdSfBand2, kIdSfBand3}) {
        auto* band = new QLabel(this);
        band->setAutoFillBackground(true);
        add(id, band);
    }
    auto* title = new QLabel(this);
    add(kIdSfTitle, title);
    add(kIdSfNotice, new NoticeLabel(this, kIdSfNotice));
    accountLink_ = new CHyperlink(this, kIdSfAccountLink);
    add(kIdSfAccountLink, accountLink_);
    for (int id : {kIdSfSignOut, kIdSfGo, kIdSfChange}) {
        auto* button = new QPushButton(this);
        // In a dialog, Qt lets Enter press an auto-default push button. Switching this off keeps
        // Enter from setting off Sign out, Go or Change when it was meant for something else.
        button->setAutoDefault(false);
        command(button, id);
        add(id, button);
    }
    for (int id : {kIdSfSettings, kIdSfAbout}) {
        auto* button = new CButtonST(this);
        const QStyle::StandardPixmap pixmap = id == kIdSfSettings
                                                  ? QStyle::SP_FileDialogDetailedView
                                                  : QStyle::SP_MessageBoxInformation;
        button->SetIcon(style()->standardIcon(pixmap).pixmap(16, 16));
        // A keyboard stop: the flat button shows the focus rectangle.
        button->flatFocus = true;
        command(button, id);
        add(id, button);
    }
    for (int id : {kIdSfComputerLabel, kIdSfAsOfLabel}) {
        auto* label = new QLabel(this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        add(id, label);
    }
    computers_ = new ColorComboBox(this);
    // Qt emits activated when the user makes a choice, and not for setCurrentIndex. Code that
    // changes the entry must therefore call the handler itself, as FillComputerList does.
    QObject::connect(computers_, &QComboBox::activated, this,
                     [this] { SendCommand(kIdSfComputer, kCbnSelChange); });
    add(kIdSfComputer, computers_);
    search_ = new SearchFilesEditBrowseCtrl(this);
    // Entry 0 of the computer box is the prompt and -1 stands for no choice, so a real computer
    // has an index above 0.
    search_->hasComputer = [this] { return presenter_.currentComputer > 0; };
    search_->search = [this](const std::string& keyword) { RunSearch(keyword); };
    add(kIdSfSearch, search_);
    date_ = new QDateEdit(this);
    date_->setCalendarPopup(true);
    date_->setDisplayFormat("yyyy-MM-dd");
    add(kIdSfDatePicker, date_);
    time_ = new QTimeEdit(this);
    time_->setDisplayFormat("HH:mm:ss");
    add(kIdSfTimePicker, time_);
    crumbBar_ = new CBlockCrumbBar(this, 0x1);
    crumbBar_->notify = [this](const CrumbNotification& notification) -> int64_t {
        // Notifications with another code are not passed on and are answered with 0 as well.
        if (notification.code == 1000)
            presenter_.View().OnCrumbClicked(notification);
        return 0;
    };
    add(kIdSfCrumbBar, crumbBar_);
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    QObject::connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        // ResetTree clears the tree under this flag; changes made by code must not reach
        // OnTreeClick, which sends ticks to the server.
        if (updatingTree || item == nullptr)
            return;
        // Qt emits itemChanged for a new icon or text too. When the box still agrees with the tick
        // kept under kTickRole, the change was not a click on the box, and it is left alone.
        if ((item->checkState(0) == Qt::Checked) == item->data(0, kTickRole).toBool())
            return;
        OnTreeClick(item);
    });
    QObject::connect(tree_, &QTreeWidget::currentItemChanged, this, [this] {
        // Clearing the tree also changes the current item. Without the test, ResetTree would set
        // off OnTreeSelChanged and its folder requests.
        if (!updatingTree)
            OnTreeSelChanged();
    });
    QObject::connect(tree_, &QTreeWidget::itemExpanded, this,
                     [this](QTreeWidgetItem* item) { OnTreeItemExpanded(item, true); });
    QObject::connect(tree_, &QTreeWidget::itemCollapsed, this,
                     [this](QTreeWidgetItem* item) { OnTreeItemExpanded(item, false); });
    add(kIdSfTree, tree_);
    list_ = new SelectFilesListCtrl(this);
    list_->owner = this;
    list_->contextMenuId = 140;
    QObject::connect(list_, &QTreeWidget::itemChanged, this,
                     [this](QTreeWidgetItem* item, int) { OnListItemChanged(item); });
    QObject::connect(list_, &QTreeWidget::itemDoubleClicked, this,
                     [this](QTreeWidgetItem* item, int) { OnListDoubleClick(item); });
    list_->header()->setSectionsClickable(true);
    // Clicking the column that already sorts the list upwards turns it round; any other click
    // sorts the clicked column upwards. A column sorted downwards thus goes back to ascending.
    QObject::connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        const Qt::SortOrder order =
            list_->sortColumn() == column &&
                    list_->header()->sortIndicatorOrder() == Qt::AscendingOrder
                ? Qt::DescendingOrder
                : Qt::AscendingOrder;
        list_->sortItems(column, order);
        list_->header()->setSortIndicator(column, order);
    });
    add(kIdSfFileList, list_);
    for (int id : {kIdSfSelectedLabel, kIdSfSelection, kIdSfRestoreToLabel, kIdSfFolderLabel})
        add(id, new QLabel(this));
    destination_ = new ColorComboBox(this);
    QObject::connect(destination_, &QComboBox::activated, this,
                     [this] { SendCommand(kIdSfDestination, kCbnSelChange); });
    add(kIdSfDestination, destination_);
    auto* folder = new QLineEdit(this);
    folder->setReadOnly(true);
    add(kIdSfFolder, folder);
    auto* warning = new QLabel(this);
    warning->setWordWrap(true);
    warning->setAutoFillBackground(true);
    add(kIdSfWarning, warning);
    for (const Place& place : kPlaces) {
        if (QWidget* control = PageControl(place.id)) {
            control->setGeometry(place.rect);
            // Kept apart from the widget's geometry because Relayout works from these starting
            // rectangles, and ApplyViewMode and FitTimePickerToItsText replace some of them.
            initialRects_[place.id] = place.rect;
        }
    }
    // The Tab key follows the page as it reads: the account row, the
    // computer and search row, the backup time row, the tree and the list,
    // then where the files go.
    QWidget* previous = nullptr;
    // Qt links the order in pairs. An id without a control is skipped and previous stays as it
    // was, so the chain joins the controls on both sides of the gap.
    for (int id : kTabOrder) {
        QWidget* control = PageControl(id);
        if (control == nullptr)
            continue;
        if (previous != nullptr)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

// The order matters: the design size is set before the controls are made, and the controls exist
// before fonts, columns, texts and colours are applied. The observer is subscribed after that,
// because its events are written into the tree and the list.
bool SelectFilesToRestoreDlg::OnPageCreated() {
    // The controls' places are those of the design size; the page then
    // follows the frame's page area (a fixed size would keep it at the
    // design size however large the window is made).
    resize(kDesignWidth, kDesignHeight);
    // Equal to the size just set, so the first Relayout finds no growth and leaves the controls at
    // their design places.
    initialSize_ = QSize(kDesignWidth, kDesignHeight);
    CreateControls();
    presenter_.ApplyFonts();
    presenter_.View().InitListColumns();
    presenter_.View().InitCrumbBar();
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    if (observer != nullptr) {
        observer->Subscribe(1, this, 0x400 + kMsgTreeUpdated);
        observer->Subscribe(3, this, 0x400 + kMsgFileTableUpdated);
        observer->Subscribe(4, this, 0x400 + kMsgCallCompleted);
        // Remembered so that OnPageDestroy and the destructor undo the subscriptions once between
        // them.
        subscribed_ = true;
    }
    ApplyColours();
    ApplyViewMode();
    // Posted, not called, so the rest of the set-up runs from the message loop after this method
    // has returned.
    PostUser(kMsgDeferredInit, 0, 0);
    ApplyUiTexts();
    // A null pointer stands for no server reply; the totals are then brought up to date without
    // one.
    presenter_.UpdateSelectionTotals(nullptr);
    return true;
}

void SelectFilesToRestoreDlg::OnPageDestroy() {
    // Clearing subscribed_ at the end keeps the destructor from unsubscribing a second time.
    if (subscribed_ && observer != nullptr) {
        observer->Unsubscribe(1, this, 0x400 + kMsgTreeUpdated);
        observer->Unsubscribe(3, this, 0x400 + kMsgFileTableUpdated);
        observer->Unsubscribe(4, this, 0x400 + kMsgCallCompleted);
        subscribed_ = false;
    }
    CloseWaitingPrompt();
}

// The time picker is as wide as its language's time needs ("12:00:00 AM"
// takes more than "12:00:00"); Go moves right by what it grew.
void SelectFilesToRestoreDlg::FitTimePickerToItsText() {
    // Starts from the rectangles of kPlaces and not from initialRects_, so repeated language
    // switches don't add up.
    QRect time, go;
    for (const Place& place : kPlaces) {
        if (place.id == kIdSfTimePicker)
            time = place.rect;
        else if (place.id == kIdSfGo)
            go = place.rect;
    }
    // With 110 pixels by design and a hint of 128 the picker grows by 18: it becomes 128 wide and
    // Go moves from 426 to 444. A hint below 110 counts as no growth, so the picker doesn't
    // shrink.
    const int grown = std::max(0, time_->sizeHint().width() - time.width());
    initialRects_[kIdSfTimePicker] = time.adjusted(0, 0, grown, 0);
    initialRects_[kIdSfGo] = go.translated(grown, 0);
    if (!controls_.empty())
        Relayout();
}

// Runs at creation, in the deferred set-up and after each language switch, so it has to bear
// repetition. It replaces texts in place and leaves choices and selection untouched.
void SelectFilesToRestoreDlg::ApplyUiTexts() {
    SetPageText(kIdSfTitle, GetUiText("selectFilesToRestore"));
    SetPageText(kIdSfComputerLabel, GetUiText("selectComputerLabel"));
    SetPageText(kIdSfAsOfLabel, GetUiText("lastBackupAsOf"));
    SetPageText(kIdSfGo, GetUiText("btnGo"));
    SetPageText(kIdSfSelectedLabel, GetUiText("fileSelectionInfoLabel"));
    SetPageText(kIdSfSignOut, GetUiText("signOut"));
    SetPageText(kIdSfRestoreToLabel, GetUiText("restoreFilesToLabel"));
    SetPageText(kIdSfFolderLabel, GetUiText("lblFolderWithColon"));
    SetPageText(kIdSfChange, GetUiText("changeButtonLabel"));
    // The calendar of the date picker names its months and days in the
    // interface language, as the rest of the page does.
    if (date_ != nullptr) {
        // QLocale names are written with an underscore, so a tag such as "de-DE" is turned into
        // "de_DE" first.
        const QLocale locale(QString::fromStdString(CurrentLanguageTag()).replace('-', '_'));
        date_->setLocale(locale);
        date_->setDisplayFormat(PickerDateFormat(locale));
        if (time_ != nullptr) {
            time_->setLocale(locale);
            time_->setDisplayFormat(PickerTimeFormat(locale));
            // Must follow the locale and the display format, since the picker's size hint depends
            // on the text they produce.
            FitTimePickerToItsText();
        }
        // The calendar exists because CreateControls switched on the calendar popup. It gets the
        // locale before it is measured; otherwise the column width would be that of the former
        // language's day names.
        if (QCalendarWidget* calendar = date_->calendarWidget()) {
            calendar->setLocale(locale);
            FitCalendarToDayNames(calendar);
        }
    }
    if (QWidget* w = PageControl(kIdSfSettings))
        w->setToolTip(Utf8(GetUiText("tooltipBtnSettings")));
    if (QWidget* w = PageControl(kIdSfAbout))
        w->setToolTip(Utf8(GetUiText("tooltipBtnAbout")));
    if (QWidget* w = PageControl(kIdSfGo))
        w->setToolTip(Utf8(GetUiText("tooltipBtnGo")));
    if (search_ != nullptr) {
        search_->setToolTip(Utf8(GetUiText("lblSearchFile")));
        search_->setPlaceholderText(Utf8(GetUiText("lblSearchFile")));
    }
    if (accountLink_ != nullptr)
        accountLink_->setToolTip(Utf8(GetUiText("lblGoToUserSignInPage")));
    if (list_ != nullptr) {
        list_->setHeaderLabels({Utf8(GetUiText("colName")), Utf8(GetUiText("colType")),
                                Utf8(GetUiText("colSize")), Utf8(GetUiText("colModifiedTime"))});
    }
    // Entry 0 is the prompt and the one text of this box that gets translated; the entries below
    // it are the computers' own names.
    if (computers_ != nullptr && computers_->count() > 0)
        computers_->setItemText(0, Utf8(" " + GetUiText("lblSelectComputer")));
    if (destination_ != nullptr) {
        // The entries stand in the order of kDestinationChoices because FillDestinationList adds
        // them in that order, so one index serves both. Changing the texts in place keeps the
        // chosen entry. The box may still be empty at the first call, and then the loop does
        // nothing.
        for (int i = 0; i < destination_->count() && i < 4; ++i)
            destination_->setItemText(i, Utf8("  " + GetUiText(kDestinationChoices[i].textKey)));
    }
}

// After a language switch: the page's own texts, the totals of the
// selection and the restore notice, all in the new language.
void SelectFilesToRestoreDlg::RefreshTexts() {
    ApplyUiTexts();
    presenter_.RefreshSelectionText();
    UpdateAccountAndRestoreNotice();
}

void SelectFilesToRestoreDlg::ApplyColours() {
    // The general dialog colours come first and the page's exceptions after them; in the other
    // order they could be painted over.
    ApplyDialogColours(this);
    // Works on a copy of the widget's palette, so roles other than these two keep their colours.
    // Qt paints a child's own background only with autoFillBackground on, hence the last call.
    auto paint = [](QWidget* widget, int background, int text) {
        if (widget == nullptr)
            return;
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, CurrentColour(background));
        palette.setColor(QPalette::WindowText, CurrentColour(text));
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
    };
    const bool dark = GetDarkModeManager().IsActive();
    for (int id : {kIdSfBand1, kIdSfBand3, kIdSfNotice, kIdSfAsOfLabel})
        paint(PageControl(id), dark ? Background : Panel, Text);
    // These two lie on top of bands, so just their text colour is set and the band shows through
    // behind them.
    for (int id : {kIdSfTitle, kIdSfComputerLabel}) {
        if (QWidget* w = PageControl(id)) {
            QPalette palette = w->palette();
            palette.setColor(QPalette::WindowText, CurrentColour(Text));
            w->setPalette(palette);
        }
    }
    paint(PageControl(kIdSfBand2), dark ? Background : Neutral, Text);
    paint(PageControl(kIdSfWarning), Background, dark ? Link : Alert);
    for (ColorComboBox* combo : {computers_, destination_}) {
        if (combo != nullptr)
            combo->SetNormalColours(CurrentColour(Background), CurrentColour(Text));
    }
    if (list_ != nullptr && list_->Header() != nullptr)
        list_->Header()->SetColours(CurrentColour(Text), CurrentColour(Background), dark);
    if (list_ != nullptr) {
        // The file list's tooltip: the colour table's dark background and
        // text in the dark theme, white and black in the light one.
        const ColorManager& colours = GetColorManager();
        // The table's dark entry is read directly, not through CurrentColour, and the light theme
        // doesn't consult the table at all.
        list_->tooltipBackground =
            dark ? QvColour(colours.GetEntry(Background).dark) : QColor(Qt::white);
        list_->tooltipText = dark ? QvColour(colours.GetEntry(Text).dark) : QColor(Qt::black);
    }
    if (accountLink_ != nullptr)
        accountLink_->SetColours(CurrentColour(Link), CurrentColour(LinkHover),
                                 CurrentColour(LinkVisited));
}

// The tree and the crumb bar take turns. Besides switching them, the list needs another starting
// rectangle, and Relayout must follow to turn it into a place at the present page size.
void SelectFilesToRestoreDlg::ApplyViewMode() {
    const bool breadcrumbs = presenter_.breadcrumbsView;
    if (tree_ != nullptr)
        tree_->setVisible(!breadcrumbs);
    if (crumbBar_ != nullptr)
        crumbBar_->setVisible(breadcrumbs);
    // The rectangle for the split view repeats the list's entry in kPlaces; a change to one must
    // be made to the other.
    initialRects_[kIdSfFileList] = breadcrumbs ? kBreadcrumbListRect : QRect(392, 160, 376, 310);
    Relayout();
}

// Computes each place from its starting rectangle and the total growth, never from the present
// geometry, so rounding in one resize is not carried into the next. It can be called at any time
// after the controls exist.
void SelectFilesToRestoreDlg::Relayout() {
    // Both differences are negative while the page is smaller than its design size.
    const int growX = width() - initialSize_.width();
    const int growY = height() - initialSize_.height();
    for (const Place& place : kPlaces) {
        QWidget* control = PageControl(place.id);
        if (control == nullptr)
            continue;
        if (place.id == kIdSfAccountLink || place.id == kIdSfNotice || place.id == kIdSfFolder ||
            place.id == kIdSfChange || place.id == kIdSfWarning)
            continue;  // sized and placed by their own rules
        GrowthRule growth = place.growth;
        if (place.id == kIdSfFileList && presenter_.breadcrumbsView)
            growth = kBreadcrumbListGrowth;
        // The hidden tree keeps its old place. ApplyViewMode calls Relayout when the split view
        // returns, and the tree catches up then.
        if (place.id == kIdSfTree && presenter_.breadcrumbsView)
            continue;
        const QRect initial = initialRects_[place.id];
        // On a page of 884 by 690 both growths are 100. The list in the split view then goes from
        // x 392 to 442, its width from 376 to 426 and its height from 310 to 410.
        const PlainRect r = ApplyGrowth(
            {initial.x(), initial.y(), initial.width(), initial.height()}, growX, growY, growth);
        control->setGeometry(r.left, r.top, r.width, r.height);
    }
    // The destination row keeps its own sizes and moves down with the page.
    for (int id : {kIdSfFolder, kIdSfChange, kIdSfWarning}) {
        QWidget* control = PageControl(id);
        if (control == nullptr)
            continue;
        const QRect initial = initialRects_[id];
        // Follows the page's height but not its width. The field and the button keep the sizes
        // they have, so a width set by SizeDestinationField survives a resize.
        control->move(initial.x(), initial.y() + growY);
        // The warning takes the whole extra width, which gives its wrapped text longer lines; its
        // height stays.
        if (id == kIdSfWarning)
            control->resize(initial.width() + growX, control->height());
    }
    if (QWidget* notice = PageControl(kIdSfNotice))
        notice->move(initialRects_[kIdSfNotice].topLeft());
    // Comes last because the link is placed beside the sign-out button, which the first loop has
    // just moved.
    PlaceAccountLink();
}

void SelectFilesToRestoreDlg::resizeEvent(QResizeEvent* event) {
    CNewWizPage::resizeEvent(event);
    // The resize in OnPageCreated comes before CreateControls, so a resize event may find no
    // controls to lay out.
    if (!controls_.empty())
        Relayout();
}

void SelectFilesToRestoreDlg::OnSetActive() {
    CNewWizPage::OnSetActive();
    OnPageShown();
}

// ---------------------------------------------------------------- page shown, computers

void SelectFilesToRestoreDlg::OnPageShown() {
    // Prepares the page each time it becomes active: buttons and colours, the account and restore
    // notices, questions about keys, and then the computers of an account not seen before. Colours
    // are applied anew because the theme may have changed while another page was shown.
    if (CMasterDlg* frame = FrameOf(Wizard()))
        frame->UpdateButtons();
    ApplyColours();
    UpdateAccountAndRestoreNotice();
    WarnAboutOtherAccountsRestores();
    AskForMissingEncryptionKeys();
    SignInState& state = GetSignInState();
    // The computers are fetched once for an account and not at each showing. OnSignedOut clears
    // computersEmail, so a new sign-in with the same address fetches them again.
    if (!state.email.empty() && state.email != computersEmail) {
        computersEmail = state.email;
        CPersistentWaitCursor wait;
        restapipp::ResponseApiListR5Computers reply;
        restapipp::RequestOptions options = restapipp::RequestOptions::Defaults();
        const int32_t result = BackendApi::RequestR5ListComputers(&options, &reply);
        // Done before the result is looked at, so the former account's tree is gone even when the
        // request fails.
        ResetTree();
        if (result == 0) {
            // The entries of the computer box hold plain pointers to the computers in this member,
            // so the box has to be refilled right after the member is replaced.
            computerReply = reply;
            FillComputerList();
        }
    }
    presenter_.UpdateSelectionTotals(nullptr);
    // StartRestore leaves the index of its computer here. Going to the prompt first and then to
    // that entry tells the presenter of two choices, first no computer and then the old one, and
    // the tree starts afresh.
    if (pendingReselection >= 0 && computers_ != nullptr) {
        const int pending = pendingReselection;
        // Cleared before the work begins, so the next showing doesn't repeat it.
        pendingReselection = -1;
        CPersistentWaitCursor wait;
        updatingList = true;
        computers_->setCurrentIndex(0);
        updatingList = false;
        presenter_.OnComputerChanged();
        updatingList = true;
        computers_->setCurrentIndex(pending);
        updatingList = false;
        presenter_.OnComputerChanged();
    }
    // An index of 1 or more is a computer, so the user goes on in the tree; at the prompt the
    // computer box is the next thing to use.
    if (computers_ != nullptr && computers_->currentIndex() >= 1)
        tree_->setFocus();
    else if (computers_ != nullptr)
        computers_->setFocus();
}

// Goes back to the page the user signed in through: the sign-in page for credential types 1 and 4,
// the two-factor page for others. Without a context the type counts as 1, which leads to the
// sign-in page.
int SelectFilesToRestoreDlg::OnBackButton() {
    ApiContext* context = ApiContext::FindInstance();
    const int challenge = context != nullptr
                              ? context->session.CopyState().credentialsResponse.credentialsTypeUsed
                              : 1;
    return challenge == 1 || challenge == 4 ? kPageSignIn : kPageTwoFactor;
}

// Rebuilds the box from computerReply, with the prompt at index 0 and the computers from 1 on. The
// rest of the page relies on this order when it tests for an index above 0.
void SelectFilesToRestoreDlg::FillComputerList() {
    if (computers_ == nullptr)
        return;
    updatingList = true;
    computers_->clear();
    // No entry has the index -1, so whatever is chosen next differs from the presenter's current
    // computer.
    presenter_.currentComputer = -1;
    computers_->addItem(Utf8(" " + GetUiText("lblSelectComputer")),
                        QVariant::fromValue(quintptr(0)));
    computers_->setCurrentIndex(0);
    ApiContext* context = ApiContext::FindInstance();
    // Without an authenticated session the box keeps just the prompt, even if computerReply still
    // holds the computers of an earlier sign-in.
    if (context != nullptr && context->session.CopyState().credentialsResponse.isAuthenticated) {
        CPersistentWaitCursor wait;
        for (const auto& computer : computerReply.computers) {
            // The entry carries the computer's address as a number, which stays valid as long as
            // computerReply keeps the object.
            computers_->addItem(Utf8(" " + ServerText(computer->displayName)),
                                QVariant::fromValue(reinterpret_cast<quintptr>(computer.get())));
        }
    }
    updatingList = false;
    // Two entries are the prompt and a single computer. There is nothing to choose then, so that
    // computer is opened at once; the handler is called directly because setCurrentIndex doesn't
    // emit activated.
    if (computers_->count() == 2) {
        updatingList = true;
        computers_->setCurrentIndex(1);
        updatingList = false;
        OnComputerSelected();
    }
}

void SelectFilesToRestoreDlg::OnComputerSelected() {
    CPersistentWaitCursor wait;
    presenter_.OnComputerChanged();
}

// Refills the box from kDestinationChoices, each entry carrying its type as data, and selects the
// configured type. It ends by bringing the row below the box in line with that choice.
void SelectFilesToRestoreDlg::FillDestinationList() {
    if (destination_ == nullptr)
        return;
    updatingList = true;
    destination_->clear();
    for (const DestinationChoice& choice : kDestinationChoices)
        destination_->addItem(Utf8("  " + GetUiText(choice.textKey)), choice.type);
    restapipp::ConfigRestore& restore = restapipp::ConfigManager::GetInstance().restore;
    int type = 0;
    {
        // The inner braces end the lock before OnDestinationChanged is called, which takes the
        // same lock itself.
        auto lock = restore.Lock();
        type = restore.GetDestinationType();
    }
    destination_->setCurrentIndex(DestinationIndexOfType(type));
    updatingList = false;
    // The choice came from the configuration, so it is shown without being written back.
    OnDestinationChanged(false);
}

// Shows the controls that belong to the chosen destination. With save set the choice is the
// user's: it is checked against the computer's system and written to the configuration. Without it
// the method just brings the page in line.
void SelectFilesToRestoreDlg::OnDestinationChanged(bool save) {
    if (destination_ == nullptr || destination_->currentIndex() < 0)
        return;
    const int type = destination_->currentData().toInt();
    restapipp::ConfigRestore& restore = restapipp::ConfigManager::GetInstance().restore;
    int configured = 0;
    {
        auto lock = restore.Lock();
        configured = restore.GetDestinationType();
    }
    restapipp::ListR5ComputersComputerInfo* computer = presenter_.CurrentComputer();
    // A destination that the computer's system rules out is refused before anything on the page
    // changes: the box goes back to the configured type and nothing is saved.
    if (save && computer != nullptr && !DestinationAllowedForHost(type, computer->hostOs)) {
        ShowMessage(GetUiText("lblCrossPlatformRestoreMessage"), MB_OK | MB_ICONWARNING);
        updatingList = true;
        destination_->setCurrentIndex(DestinationIndexOfType(configured));
        updatingList = false;
        return;
    }
    const bool folder = type == restapipp::kDestinationFolder;
    const bool inPlace = type == restapipp::kDestinationOriginalLocationAndSkip ||
                         type == restapipp::kDestinationOriginalLocationAndOverwrite;
    if (!inPlace) {
        SizeDestinationField();
    } else {
        // The text depends on whether existing files are skipped or overwritten. The warning moves
        // to where the folder label stands, since the folder row is hidden in this case.
        SetPageText(kIdSfWarning,
                    GetUiTextWhole(type == restapipp::kDestinationOriginalLocationAndSkip
                                       ? "restoreLocationInplaceSkip"
                                       : "restoreLocationInplaceOverwrite"));
        if (QWidget* warning = PageControl(kIdSfWarning);
            warning != nullptr && PageControl(kIdSfFolderLabel) != nullptr)
            warning->move(PageControl(kIdSfFolderLabel)->pos());
    }
    // Both groups are hidden before one of them is shown, because they share a place and would
    // otherwise overlap for a moment.
    for (int id : {kIdSfChange, kIdSfFolderLabel, kIdSfFolder})
        ::ShowControl(this, id, false);
    ::ShowControl(this, kIdSfWarning, false);
    for (int id : {kIdSfChange, kIdSfFolderLabel, kIdSfFolder}) {
        if (QWidget* w = PageControl(id)) {
            w->setVisible(folder);
            w->setEnabled(folder);
        }
    }
    if (QWidget* w = PageControl(kIdSfWarning)) {
        w->setVisible(inPlace);
        w->setEnabled(inPlace);
    }
    if (save) {
        {
            auto lock = restore.Lock();
            restore.SetDestinationType(static_cast<restapipp::RestoreDestinationType>(type));
        }
        // Called after the inner braces have ended the lock on the restore settings.
        restapipp::ConfigManager::GetInstance().SaveConfig();
    }
}

void SelectFilesToRestoreDlg::LoadDestinationFolder() {
    restapipp::ConfigRestore& restore = restapipp::ConfigManager::GetInstance().restore;
    {
        auto lock = restore.Lock();
        // The folder is copied under the lock, and the text field is filled from the copy once the
        // lock has ended.
        destinationFolder_ = restore.GetDestinationFolder();
    }
    SetPageText(kIdSfFolder, destinationFolder_);
}

// Makes the folder field as wide as its text, between a smallest and a largest width, and puts the
// Change button beside its label.
void SelectFilesToRestoreDlg::SizeDestinationField() {
    QWidget* field = PageControl(kIdSfFolder);
    if (field == nullptr || list_ == nullptr)
        return;
    // A path of fewer than five characters, such as an empty one or "C:\", is measured as five
    // blanks, so the field doesn't shrink to nothing.
    const std::string text =
        destinationFolder_.size() < 5 ? std::string(5, ' ') : destinationFolder_;
    const int textWidth = field->fontMetrics().horizontalAdvance(Utf8(text));
    // QRect::right() is the last pixel inside, hence the + 1. At the design size in the split view
    // the limit is 768 - 40 - 16 = 712: a text of 300 pixels gets a field of 320, one of 712 or
    // more a field of 712.
    const int limit = list_->geometry().right() + 1 - 40 - field->x();
    field->resize(textWidth < limit ? textWidth + 20 : std::max(0, limit), field->height());
    if (QWidget* label = PageControl(kIdSfFolderLabel);
        label != nullptr && PageControl(kIdSfChange) != nullptr)
        PageControl(kIdSfChange)->move(label->x() + 60, label->y());
}

// With ask set the folder picker opens at once; without it the present folder is only checked for
// use by another restore, and the picker opens if the user agrees to choose anew. False means the
// user backed out, and destinationFolder_ is then as before.
bool SelectFilesToRestoreDlg::ChooseDestinationFolder(bool ask) {
    std::string start = destinationFolder_;
    if (start.empty())
        start = UsersOwnFolder();
    std::string startHost;
    // If the path has no form on this host, the picker gets an empty starting folder.
    if (!qvhost::WindowsPathToHost(start, &startHost))
        startHost.clear();
    std::string candidate = destinationFolder_;
    for (;;) {
        if (ask) {
            const std::string picked = SuitePath(QvPickers::BrowseForFolder(
                this, GetUiText("openPanelSelectFolderLabel"), startHost));
            if (picked.empty())
                return false;
            candidate = picked;
            // Trailing separators are cut off, so "D:\Data\" becomes "D:\Data". The limit of three
            // characters keeps the separator of a drive root: "C:\" stays whole.
            while (candidate.size() > 3 && (candidate.back() == '\\' || candidate.back() == '/'))
                candidate.pop_back();
        }
        if (!candidate.empty() &&
            IsDestinationInUse(restapipp::StringUtils::Utf8ToWide(candidate))) {
            PromptAboutDuplicateFolderDlg prompt(candidate, this);
            if (prompt.DoModal() != IDOK)
                return false;
            // After OK the loop starts over with ask set, so the picker opens even if the caller
            // wanted a check alone. It goes on until a free folder is found or the user gives up.
            candidate = destinationFolder_;
            ask = true;
            continue;
        }
        destinationFolder_ = candidate;
        SetPageText(kIdSfFolder, destinationFolder_);
        // Only a folder the user has just picked is written to the configuration; a check without
        // asking leaves the settings alone.
        if (ask) {
            restapipp::ConfigRestore& restore = restapipp::ConfigManager::GetInstance().restore;
            {
                auto lock = restore.Lock();
                restore.SetDestinationFolder(destinationFolder_);
            }
            restapipp::ConfigManager::GetInstance().SaveConfig();
            SizeDestinationField();
        }
        return true;
    }
}

void SelectFilesToRestoreDlg::OnGo() {
    // An index of 0 is the prompt and -1 no choice, and in both cases there is no computer whose
    // tree could be loaded.
    if (presenter_.currentComputer <= 0 || date_ == nullptr || time_ == nullptr)
        return;
    const QDate d = date_->date();
    const QTime t = time_->time();
    presenter_.asOfTime = d.isValid() && t.isValid()
                              ? AsOfTimeTextOfLocalTime(d.year(), d.month(), d.day(), t.hour(),
                                                        t.minute(), t.second())
                              : AsOfTimeText(0, 0, 0, -1, -1, -1);
    // The time is stored first and the tree loaded after it. StartRestore sends the same asOfTime,
    // so the restore uses the time set here.
    presenter_.ReloadTree();
}

void SelectFilesToRestoreDlg::OnSignOut() {
    CMasterDlg* frame = FrameOf(Wizard());
    // Inside the frame the sign-out is the frame's task; without one the page just clears its own
    // state.
    if (frame != nullptr) {
        frame->SignOut();
        frame->ResizeToCurrent();
    } else {
        OnSignedOut();
    }
}

// Drops what belongs to the account that left: the waiting prompt, the computers, the tree and the
// presenter's hguid. Handlers for late tree events stop at an empty hguid, so they no longer touch
// the page.
void SelectFilesToRestoreDlg::OnSignedOut() {
    CloseWaitingPrompt();
    // Makes the next showing of the page fetch the computers even if the same account signs in
    // again.
    computersEmail.clear();
    if (computers_ != nullptr) {
        updatingList = true;
        computers_->clear();
        updatingList = false;
    }
    ResetTree();
    presenter_.hguid.clear();
}

void SelectFilesToRestoreDlg::OpenSettings() {
    SettingsDlg settings;
    CMasterDlg* frame = FrameOf(Wizard());
    if (frame != nullptr)
        frame->openSettingsDialog = &settings;
    const int result = settings.DoModal();
    // A dialog that was not confirmed leaves the page as it is, with nothing read again.
    if (result != IDOK)
        return;
    // The settings may have moved the destination folder or its type.
    const int shown = destination_ != nullptr ? destination_->currentData().toInt() : -1;
    // The folder is read before the destination type is dealt with, since OnDestinationChanged
    // sizes the field by destinationFolder_.
    LoadDestinationFolder();
    restapipp::ConfigRestore& restore = restapipp::ConfigManager::GetInstance().restore;
    int configured = 0;
    {
        auto lock = restore.Lock();
        configured = restore.GetDestinationType();
    }
    // If the type is unchanged, the row is just laid out again for the new folder. Otherwise the
    // box is refilled, which also selects the new type.
    if (shown == configured) {
        OnDestinationChanged(false);
    } else {
        FillDestinationList();
    }
}

void SelectFilesToRestoreDlg::UpdateRestoreButton() {
    // Uses the same test as StartRestore, so the button is disabled while StartRestore would
    // refuse for want of a selection.
    if (CMasterDlg* frame = FrameOf(Wizard()))
        frame->EnableControl(kIdRestore, presenter_.selectedBytes != 0);
}

// Checks the selection and the destination, has the server assign the restore, and clears the page
// for the next one. It returns the id of the page to go to, or -1 to stay here; the selection is
// kept in every case that returns -1.
int SelectFilesToRestoreDlg::StartRestore() {
    // While the search field has the focus, a request to go on is not taken as a wish to restore.
    if (search_ != nullptr && search_->hasFocus())
        return -1;
    if (presenter_.selectedBytes == 0) {
        ShowMessage(GetUiText("errorSelectFilesToContinue"), MB_OK | MB_ICONWARNING);
        return -1;
    }
    restapipp::ConfigRestore& restore = restapipp::ConfigManager::GetInstance().restore;
    {
        auto lock = restore.Lock();
        if (restore.GetDestinationType() == restapipp::kDestinationFolder &&
            restore.GetDestinationFolder().empty()) {
            ShowMessage(GetUiText("errorSeletDestinationFolderToContinue"), MB_OK | MB_ICONWARNING);
            return -1;
        }
    }
    restapipp::ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList reply;
    int32_t result = 0;
    {
        // The inner braces take the wait cursor away before an error message is shown.
        CPersistentWaitCursor wait;
        const restapipp::RequestOptions options = restapipp::RequestOptions::Defaults();
        result = BackendApi::RequestR5UserFileTreeAssignRestoreIdCreateCandidateList(
            &options, &ApiContext::GetInstance(false).session, presenter_.hguid.c_str(),
            presenter_.beginTime.c_str(), presenter_.asOfTime.c_str(), &reply);
    }
    if (result != 0) {
        ShowMessage(FailedToStartText(reply.error.description), MB_OK | MB_ICONERROR);
        return -1;
    }
    AskForMissingEncryptionKeys();
    // Must be kept before ResetTree, which sets currentComputer to -1. OnPageShown uses it to open
    // the same computer again when the user comes back.
    pendingReselection = presenter_.currentComputer;
    // The restore took the ticks: the next one starts with none, on the
    // server and in the cached tree alike. A clear the server did not
    // answer is tried again before the next tick.
    presenter_.ForgetStartedSelection();
    ResetTree();
    presenter_.DropCachedTree();
    // ResetTree has set the selected bytes to 0, so this disables the Restore button.
    UpdateRestoreButton();
    return kPageProgress;
}

// ---------------------------------------------------------------- messages

void SelectFilesToRestoreDlg::OnCommand(int id, int code) {
    // Gathers the page's own buttons, the two combo boxes, the context menu and commands posted as
    // message -1. The code is used solely by the base class, which gets the ids not handled here.
    switch (id) {
        // Enter in one of the page's own controls: a restore starts only
        // from the frame's Restore button, never from a key meant for a
        // field, the tree or the list.
        case IDOK:
            return;
        case kIdSfSignOut:
            OnSignOut();
            return;
        case kIdSfChange:
            ChooseDestinationFolder(true);
            return;
        case kIdSfComputer:
            // Entries set by code under updatingList are not the user's choice. The places that
            // set them call the handler themselves where it is needed.
            if (!updatingList)
                OnComputerSelected();
            return;
        case kIdSfDestination:
            if (!updatingList)
                OnDestinationChanged(true);
            return;
        case kIdSfGo:
            OnGo();
            return;
        case kIdSfSettings:
        // The context menu's id for the same dialog as the settings button.
        case 32795:
            OpenSettings();
            return;
        case kIdSfAbout: {
            AboutDlg about;
            CMasterDlg* frame = FrameOf(Wizard());
            if (frame != nullptr)
                frame->openAboutBox = &about;
            about.DoModal();
            return;
        }
        case kIdSfNotice:
            OnRestoreNoticeClicked();
            return;
        case 32786:
        case 32787: {
            // The two ids are the two view modes, so comparing with one of them is enough. The
            // choice is saved before the page is laid out anew.
            presenter_.breadcrumbsView = id == 32786;
            restapipp::ConfigManager& config = restapipp::ConfigManager::GetInstance();
            config.userInterface.windows.dialogStyle = presenter_.breadcrumbsView
                                                           ? restapipp::kDialogStyleBreadcrumbsView
                                                           : restapipp::kDialogStyleSplitView;
            config.SaveConfig();
            ApplyViewMode();
            // Comes after ApplyViewMode, because the columns have to fit the width the list has
            // just been given.
            presenter_.View().ResizeColumns();
            return;
        }
        case 32771:
        case 32772:
        case 32773:
        case 32774: {
            // The list's view style, kept per view mode.
            const int style = id == 32771   ? restapipp::kListStyleSmallIcon
                              : id == 32772 ? restapipp::kListStyleReport
                              : id == 32773 ? restapipp::kListStyleIcon
                                            : restapipp::kListStyleList;
            restapipp::ConfigManager& config = restapipp::ConfigManager::GetInstance();
            if (presenter_.breadcrumbsView)
                config.userInterface.windows.fileListBreadcrumbsStyle = style;
            else
                config.userInterface.windows.fileListSplitStyle = style;
            config.SaveConfig();
            return;
        }
        case 32794: {
            // Switches the computer item at the top of the tree on or off. Setting currentComputer
            // to -1 makes the present computer count as a new choice when OnComputerSelected hands
            // it to the presenter.
            presenter_.View().computerItem = !presenter_.View().computerItem;
            presenter_.currentComputer = -1;
            OnComputerSelected();
            return;
        }
        case 32790: {
            DownloadSelectedFiles();
            return;
        }
        case 32793: {
            const QList<QTreeWidgetItem*> selected = list_->selectedItems();
            // Only the first selected row counts, and it has to be a file; a folder row or an
            // empty selection ends the command.
            auto* file = selected.isEmpty()
                             ? nullptr
                             : dynamic_cast<restapipp::DataR5FileInfo*>(RecordOf(selected[0]));
            if (file == nullptr)
                return;
            const restapipp::RequestOptions options = restapipp::RequestOptions::Defaults();
            restapipp::ResponseApiUserR5BuildFileTree_FileInfo reply;
            BackendApi::RequestR5UserFileTreeFileInfo(&options, presenter_.hguid.c_str(),
                                                      file->fid.c_str(), &reply);
            return;
        }
        default:
            CNewWizPage::OnCommand(id, code);
    }
}

// Asks for the selected files one after another with the destination folder of this page. A
// failure doesn't stop the others: names are collected and reported in one message at the end.
void SelectFilesToRestoreDlg::DownloadSelectedFiles() {
    std::vector<std::string> failed;
    int errorKind = restapipp::kErrorNone;
    int32_t errorCode = 0;
    for (QTreeWidgetItem* row : list_->selectedItems()) {
        auto* file = dynamic_cast<restapipp::DataR5FileInfo*>(RecordOf(row));
        // Selected rows that are not files, such as folders, are passed over.
        if (file == nullptr)
            continue;
        const restapipp::RequestOptions options = restapipp::RequestOptions::Defaults();
        restapipp::ResponseApiBase reply;
        const int32_t code = BackendApi::RequestR5UserFileTreeDownloadFile(
            &options, presenter_.hguid.c_str(), file->fid.c_str(), presenter_.beginTime.c_str(),
            presenter_.asOfTime.c_str(), file->filename.c_str(), destinationFolder_.c_str(),
            &reply);
        if (code == 0)
            continue;
        // A session that timed out ends the sign-in; the other files wait for the next one.
        if (CheckSessionTimeout(code))
            return;
        // The message explains the first failure by its kind and code, and names all the files
        // that failed.
        if (failed.empty()) {
            errorKind = reply.error.kind;
            errorCode = reply.error.code;
        }
        failed.push_back(file->filename);
    }
    if (!failed.empty()) {
        ShowMessage(DownloadFailedText(errorKind, errorCode, failed), MB_OK | MB_ICONERROR);
    }
}

void SelectFilesToRestoreDlg::OnFrameContextMenu(QPoint at) {
    QvPopupMenu menu;
    // The point is in page coordinates, as is the geometry of a child widget, so the two can be
    // compared directly. A hidden tree keeps its geometry, hence the test for visibility as well.
    if (tree_ != nullptr && tree_->isVisible() && tree_->geometry().contains(at)) {
        menu.AppendItem(32794, GetUiText("menuDisplayComputer"), presenter_.View().computerItem);
    } else {
        menu.AppendItem(32786, GetUiText("menuBreadcrumbsView"), presenter_.breadcrumbsView);
        menu.AppendItem(32787, GetUiText("menuSplitView"), !presenter_.breadcrumbsView);
    }
    menu.AppendSeparator();
    menu.AppendItem(32795, GetUiText("menuSettings"));
    const int chosen = menu.Track(this, at);
    // Zero means that the menu was closed without a choice; other results are handled like a
    // button with that id.
    if (chosen != 0)
        OnCommand(chosen, kBnClicked);
}

// Receives the numbers posted by the page itself and the observer's events without their 0x400.
// Pointers travel as integers in l, and the handler called here becomes responsible for them: it
// releases the event or deletes the vector.
void SelectFilesToRestoreDlg::OnUser(int n, int64_t w, int64_t l) {
    switch (n) {
        case -1:
            // w holds the command's id. CheckSessionTimeout uses this to have the sign-out run
            // later.
            OnCommand(static_cast<int>(w), kBnClicked);
            return;  // a posted command
        case kMsgTreeUpdated:
            OnTreeUpdated(reinterpret_cast<EventBase*>(static_cast<uintptr_t>(l)));
            return;
        case kMsgFileTableUpdated:
            OnFileTableUpdated(reinterpret_cast<EventBase*>(static_cast<uintptr_t>(l)));
            return;
        case kMsgCallCompleted:
            OnCallCompleted(reinterpret_cast<EventBase*>(static_cast<uintptr_t>(l)));
            return;
        case kMsgFillComputers:
            FillComputerList();
            return;
        case kMsgDeferredInit:
            SizeDestinationField();
            presenter_.View().ResizeColumns();
            // The folder must be loaded before the destinations are filled in, because filling
            // them sizes the folder field to the text in destinationFolder_.
            LoadDestinationFolder();
            FillDestinationList();
            ApplyUiTexts();
            return;
        case kMsgEntriesUpdated:
            OnTreeEntriesUpdated(
                reinterpret_cast<std::vector<TickedEntry>*>(static_cast<uintptr_t>(l)));
            return;
        case kMsgSetAllListTicks:
            SetAllListTicks(l != 0);
            return;
        case kMsgSetChildTicks:
            SetChildTicks(w != 0, reinterpret_cast<QTreeWidgetItem*>(static_cast<uintptr_t>(l)));
            return;
        case kMsgRelayoutView:
            presenter_.View().ResizeColumns();
            return;
        case kMsgReloadCurrentFolder:
            ReloadCurrentFolder();
            return;
        case kMsgCloseWaitingPrompt:
            CloseWaitingPrompt();
            return;
        case kMsgSelectionTotals:
            // The totals themselves are not in the message; the presenter has them queued and
            // takes them here.
            presenter_.TakeQueuedTotals();
            return;
        default:
            return;
    }
}

// Gives an event back to the observer. Handlers copy what they need first and don't touch the
// event afterwards.
void SelectFilesToRestoreDlg::ReleaseEvent(EventBase* event) {
    if (event != nullptr && observer != nullptr)
        observer->ReleaseEvent(event);
}

void SelectFilesToRestoreDlg::ShowRetrievingPrompt() {
    // A prompt already on show is kept, so several loads in a row share one.
    if (retrieving_ == nullptr) {
        retrieving_ = new RetrievingFilesPromptDlg(this);
        // The prompt answers with the message that leads OnUser to CloseWaitingPrompt, so it is
        // taken down by the same path as when a call ends.
        retrieving_->SetNotify(this, kMsgCloseWaitingPrompt);
        retrieving_->Show();
    }
    HoldWaitCursor();
}

void SelectFilesToRestoreDlg::HoldWaitCursor() {
    // A cursor already held is kept; a single reset in CloseWaitingPrompt or OnTreeUpdated is then
    // enough to end it.
    if (!waitCursor_)
        waitCursor_ = std::make_unique<CPersistentWaitCursor>();
}

// May be called when there is no prompt, as the destructor and OnSignedOut do; it ends the held
// wait cursor in any case.
void SelectFilesToRestoreDlg::CloseWaitingPrompt() {
    if (retrieving_ != nullptr) {
        retrieving_->Hide();
        // deleteLater leaves the deletion to the event loop, so the prompt may still be in the
        // middle of handling an event of its own. The pointer is cleared at once, and a new prompt
        // can be made right away.
        retrieving_->deleteLater();
        retrieving_ = nullptr;
    }
    waitCursor_.reset();
}

// ---------------------------------------------------------------- events

void SelectFilesToRestoreDlg::OnTreeUpdated(EventBase* event) {
    auto* tree = dynamic_cast<EventR5FolderTreeUpdated*>(event);
    if (tree == nullptr)
        return;
    // The number is copied out before the event is released, because the event must not be read
    // after that.
    const uint64_t folderId = tree->firstNumber;
    ReleaseEvent(event);
    if (presenter_.hguid.empty())
        return;
    std::shared_ptr<restapipp::R5TreeFileSystemObjectContainer> folders =
        ApiContext::GetInstance(false).folderContainers.GetContainer(presenter_.hguid, true);
    // Held while the tree is updated, since the folder record belongs to the shared container and
    // is used through a plain pointer.
    auto lock = folders->Lock();
    if (auto* folder = dynamic_cast<restapipp::DataR5FolderInfo*>(folders->Find(folderId))) {
        presenter_.View().UpdateTree(folder);
        // Ends the cursor alone; the prompt stays until OnCallCompleted closes it.
        waitCursor_.reset();
    }
}

void SelectFilesToRestoreDlg::OnFileTableUpdated(EventBase* event) {
    auto* update = dynamic_cast<EventR5FolderTreeUpdated*>(event);
    if (update == nullptr)
        return;
    const uint64_t folderId = update->secondNumber;
    ReleaseEvent(event);
    // An update for a folder other than the one on show is dropped. The user may have moved on
    // while it was under way, and it would otherwise replace the list with the wrong folder's
    // contents.
    if (presenter_.hguid.empty() || !presenter_.folderShown || presenter_.shownFolder != folderId)
        return;
    std::shared_ptr<restapipp::R5TreeFileSystemObjectContainer> tables =
        ApiContext::GetInstance(false).fileTableContainers.GetContainer(presenter_.hguid, true);
    auto lock = tables->Lock();
    if (auto* table =
            dynamic_cast<restapipp::CachedR5FilesAndFoldersTable*>(tables->Find(folderId))) {
        // Emptied only once the table has been found, so the rows stay if the container doesn't
        // have it.
        list_->clear();
        presenter_.View().FillList(table);
    }
}

// Sorts out the failures of finished calls. A tree load that timed out is tried again, one with
// another network error is shown unless the session has ended, and the rest is shown except for
// the server code "invalid_pek". For searches and tick changes only a session timeout is dealt
// with here.
void SelectFilesToRestoreDlg::OnCallCompleted(EventBase* event) {
    auto* completed = dynamic_cast<EventCallCompleted*>(event);
    if (completed == nullptr)
        return;
    const int32_t call = completed->call;
    const int32_t errorClass = completed->errorClass;
    const int32_t errorCode = completed->errorCode;
    const std::string serverCode = completed->serverErrorCode;
    ReleaseEvent(event);
    if (call == kCallLoadTree && errorClass != 0) {
        if (errorClass == kErrorNetwork && errorCode == kNetworkCodeTimedOut) {
            // Posted, so the reload begins after this handler has released the event and closed
            // the prompt.
            PostUser(kMsgReloadCurrentFolder, 0, 0);
        } else if (errorClass == kErrorNetwork) {
            // CheckSessionTimeout shows a message of its own, so the general network message
            // appears only when it returns false.
            if (!CheckSessionTimeout(errorCode))
                ShowMessage(GetUiText("lblNetworkErrorMessage"), MB_OK | MB_ICONERROR);
        } else if (serverCode != "invalid_pek") {
            ShowMessage(GetUiText("errorFailedToLoadTree"), MB_OK | MB_ICONERROR);
        }
    } else if ((call == 8 || call == kCallSearch ||
                (call >= kActionUpdateFile && call <= kActionSelectAllFiles)) &&
               errorClass == kErrorNetwork) {
        CheckSessionTimeout(errorCode);
    }
    // Reached after success and failure alike, so the prompt can't outlast the call it stands for.
    CloseWaitingPrompt();
}

// Returns true when the code was a session timeout and has been dealt with here; the caller should
// then stop and show nothing more.
bool SelectFilesToRestoreDlg::CheckSessionTimeout(int32_t code) {
    if (code != restapipp::kResultSessionTimeout)
        return false;
    // A search dialog that is still open is sent its message before the message box appears, since
    // the sign-out below concerns the page beneath it.
    if (!openSearch.isNull())
        openSearch->PostUser(-2, 0, 0);
    ShowMessage(GetUiText("errorQuorvaneSessionTimedOut"), MB_OK | MB_ICONERROR);
    // Posted, not called: signing out empties the tree and the list, and a caller such as
    // DownloadSelectedFiles may still be working through their rows.
    PostUser(-1, kIdSfSignOut, 0);
    return true;
}

// ---------------------------------------------------------------- navigation

void SelectFilesToRestoreDlg::OnTreeClick(QTreeWidgetItem* item) {
    if (item == nullptr)
        return;
    // The box has flipped already: put it back until the server agreed.
    const bool wasTicked = item->checkState(0) != Qt::Checked;
    // A box that now shows a tick was clear before the click, so wasTicked is false and the item
    // is set back to clear. ToggleTreeCheck then gets the state from before the click.
    presenter_.View().SetItemTick(item, wasTicked);
    CPersistentWaitCursor wait;
    WaitForPendingRequests();
    // Clicking a box need not select its row, so the item is made current here. That runs
    // OnTreeSelChanged, which starts requests of its own, hence the second wait before the tick is
    // changed.
    if (tree_->currentItem() != item) {
        tree_->setCurrentItem(item);
        WaitForPendingRequests();
    }
    presenter_.View().ToggleTreeCheck(item, wasTicked);
}

void SelectFilesToRestoreDlg::OnTreeSelChanged() {
    CPersistentWaitCursor wait;
    // Emptied before anything is requested, so the former folder's files don't stand beside the
    // new current item.
    list_->clear();
    // The first selection after a load has nothing to wait for but a prompt to close; later ones
    // wait until the requests under way are done.
    if (firstLoad) {
        firstLoad = false;
        CloseWaitingPrompt();
    } else {
        WaitForPendingRequests();
    }
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr)
        return;
    restapipp::R5TreeFileSystemObject* record = RecordOf(item);
    presenter_.View().SetTreeItemIcon(item, true);
    if (auto* folder = dynamic_cast<restapipp::DataR5FolderBaseInfo*>(record)) {
        // The wide name is preferred; if the record has none, the UTF-8 name is converted.
        presenter_.View().OpenFolder(folder->id,
                                     folder->folderNameWide.empty()
                                         ? restapipp::StringUtils::Utf8ToWide(folder->folderName)
                                         : folder->folderNameWide);
        return;
    }
    // The computer item: the top-level volumes. The tree's first load may
    // still be finishing (its folders arrive before the call ends), and the
    // library refuses the contents of a folder whose load is pending.
    presenter_.shownFolder = 0;
    // Set together with shownFolder before the request, because OnFileTableUpdated drops a table
    // that doesn't belong to the folder on show.
    presenter_.folderShown = true;
    presenter_.WaitForTreeCall("0");
    presenter_.RequestFoldersAndFiles("0");
}

void SelectFilesToRestoreDlg::OnTreeItemExpanded(QTreeWidgetItem* item, bool expanded) {
    if (item == nullptr)
        return;
    presenter_.View().SetTreeItemIcon(item, expanded);
    // Collapsing changes the icon and nothing more; contents are loaded when an item is opened.
    if (!expanded)
        return;
    restapipp::R5TreeFileSystemObject* record = RecordOf(item);
    // An item without a record is the computer item, whose contents go by the folder number 0.
    if (record != nullptr)
        presenter_.LoadFolderIfNeeded(record->id);
    else
        presenter_.LoadFolderIfNeeded(0);
}

void SelectFilesToRestoreDlg::OnListDoubleClick(QTreeWidgetItem* item) {
    auto* folder = dynamic_cast<restapipp::DataR5FolderBaseInfo*>(RecordOf(item));
    // Double-clicking a file does nothing here; only records that are folders can be opened.
    if (folder == nullptr)
        return;
    presenter_.View().OpenFolder(folder->id,
                                 folder->folderNameWide.empty()
                                     ? restapipp::StringUtils::Utf8ToWide(folder->folderName)
                                     : folder->folderNameWide);
}

void SelectFilesToRestoreDlg::OnListItemChanged(QTreeWidgetItem* item) {
    // Three sources of changes that are not clicks: code that sets ticks, a reset of the tree, and
    // the view filling the list. Let through, they would be handed to the presenter as ticks by
    // the user.
    if (updatingList || updatingTree || presenter_.View().filling)
        return;
    presenter_.OnListItemCheckChanged(item);
}

// Ticks or clears every row on show and brings the cached table of the folder in line, so the two
// don't disagree when the list is filled from the table again. The presenter isn't told of the
// single rows.
void SelectFilesToRestoreDlg::SetAllListTicks(bool ticked) {
    CPersistentWaitCursor wait;
    updatingList = true;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        list_->topLevelItem(i)->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    if (!presenter_.hguid.empty() && presenter_.folderShown) {
        std::shared_ptr<restapipp::R5TreeFileSystemObjectContainer> tables =
            ApiContext::GetInstance(false).fileTableContainers.GetContainer(presenter_.hguid, true);
        auto lock = tables->Lock();
        if (auto* table =
                dynamic_cast<restapipp::DataR5FileInfoTable*>(tables->Find(presenter_.shownFolder)))
            table->SetCheckState(ticked ? restapipp::kCheckStateChecked
                                        : restapipp::kCheckStateUnchecked);
    }
    updatingList = false;
}

void SelectFilesToRestoreDlg::SetChildTicks(bool ticked, QTreeWidgetItem* item) {
    // Only items of the folder tree have children to tick; null or an item of another widget is
    // turned away.
    if (item == nullptr || item->treeWidget() != tree_)
        return;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        // A child without a record stands for no folder or file, so it has no tick to set.
        if (RecordOf(child) == nullptr)
            continue;
        presenter_.View().SetItemTick(child, ticked);
        // Deeper levels are posted as messages of their own instead of being walked here. A folder
        // with three subfolders, two of which have children, ticks three items now and posts two
        // messages.
        if (child->childCount() > 0)
            PostUser(kMsgSetChildTicks, ticked ? 1 : 0,
                     static_cast<int64_t>(reinterpret_cast<uintptr_t>(child)));
    }
}

// Takes over the files ticked in the search dialog in three steps: record them as ticked, tell the
// server about each one and add up the totals, then tick the rows that are on show.
void SelectFilesToRestoreDlg::OnTreeEntriesUpdated(std::vector<TickedEntry>* entries) {
    // Takes ownership before the early return, so the vector allocated in RunSearch is deleted on
    // every path.
    std::unique_ptr<std::vector<TickedEntry>> owned(entries);
    if (entries == nullptr || presenter_.hguid.empty())
        return;
    std::shared_ptr<restapipp::R5TreeFileSystemObjectContainer> ticked =
        ApiContext::GetInstance(false).fileContainers.GetContainer(presenter_.hguid, true);
    for (const TickedEntry& entry : *entries) {
        restapipp::DataR5FileInfo file(entry.folder);
        file.id = entry.id;
        // The lock is taken anew for each entry and has ended before the synchronous server calls
        // of the next loop.
        auto lock = ticked->Lock();
        ticked->Add(&file);
    }
    for (const TickedEntry& entry : *entries) {
        restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects reply;
        // The call waits for its reply; only an entry the server accepted (result 0) changes the
        // totals.
        if (presenter_.RequestUpdateFileSystemObject(entry.idText, kActionUpdateFile, true,
                                                     restapipp::kExecutionSynchronous, &reply) == 0)
            presenter_.UpdateSelectionTotals(&reply);
    }
    updatingList = true;
    for (const TickedEntry& entry : *entries) {
        // Entries from other folders have no row in the list at present, so only the container and
        // the server know of them.
        if (!presenter_.folderShown || presenter_.shownFolder != entry.folder)
            continue;
        for (int i = 0; i < list_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = list_->topLevelItem(i);
            restapipp::R5TreeFileSystemObject* record = RecordOf(row);
            // The type is compared as well as the id, so a folder row is not ticked in place of a
            // file.
            if (record != nullptr && record->objectType == restapipp::kObjectFile &&
                record->id == entry.id) {
                row->setCheckState(0, Qt::Checked);
                record->SetChecked(true);
            }
        }
    }
    updatingList = false;
}

// Asks again for the contents of the tree's current item after a load timed out. An item without a
// record is the computer item and is asked for as folder 0.
void SelectFilesToRestoreDlg::ReloadCurrentFolder() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr)
        return;
    restapipp::R5TreeFileSystemObject* record = RecordOf(item);
    list_->clear();
    presenter_.shownFolder = record != nullptr ? record->id : 0;
    presenter_.folderShown = true;
    presenter_.RequestFoldersAndFiles(record != nullptr ? FolderIdText(record->id)
                                                        : std::string("0"));
}

void SelectFilesToRestoreDlg::ResetTree() {
    // Both flags are set before either widget is cleared, because clearing raises change signals
    // whose handlers would start requests or change ticks.
    updatingTree = true;
    updatingList = true;
    if (tree_ != nullptr)
        tree_->clear();
    if (list_ != nullptr)
        list_->clear();
    updatingTree = false;
    updatingList = false;
    // clear() has deleted the tree's items, so what the presenter keeps in treeItems must go with
    // them.
    presenter_.treeItems.clear();
    presenter_.View().ResetForReload();
    presenter_.folderShown = false;
    presenter_.shownFolder = 0;
    presenter_.selectedBytes = 0;
    presenter_.selectedBytesText.clear();
    presenter_.selectedFilesText.clear();
    presenter_.selectedFiles = 0;
    // The hguid and the times stay as they are; a caller that needs the computer afterwards must
    // save its index first, as StartRestore does.
    presenter_.currentComputer = -1;
    SetPageText(kIdSfSelection, "");
}

// ---------------------------------------------------------------- notices

std::string SelectFilesToRestoreDlg::BuildWebSignInUrl() const {
    ApiContext* context = ApiContext::FindInstance();
    const std::string apiUrl = context != nullptr ? context->session.ApiUrl() : std::string();
    // The leading :: picks the free function; without it the member of the same name would hide
    // it. With no context the address is built from an empty API URL.
    return ::BuildWebSignInUrl(
        apiUrl, GetSignInState().email,
        UiStringTable::LanguageName(UiStringTable::Instance().CurrentLanguage()));
}

void SelectFilesToRestoreDlg::PlaceAccountLink() {
    QWidget* signOut = PageControl(kIdSfSignOut);
    if (accountLink_ == nullptr || signOut == nullptr)
        return;
    // Puts the link's right edge 6 pixels left of the button and centres it on the button's
    // height. With the button at 610, 14 and 26 high, a link of 160 by 20 goes to x 444 and y 17.
    accountLink_->move(signOut->x() - 6 - accountLink_->width(),
                       signOut->y() + (signOut->height() - accountLink_->height()) / 2);
}

void SelectFilesToRestoreDlg::UpdateAccountAndRestoreNotice() {
    if (accountLink_ != nullptr) {
        accountLink_->setText(Utf8(GetSignInState().email));
        // The link is fitted to its new text before PlaceAccountLink runs, because its left edge
        // depends on its width.
        accountLink_->SizeToContent(false, false);
        accountLink_->SetUrl(BuildWebSignInUrl());
        accountLink_->setToolTip(Utf8(GetUiText("lblGoToUserSignInPage")));
        accountLink_->setVisible(!GetSignInState().email.empty());
        PlaceAccountLink();
    }
    size_t active = 0, finished = 0;
    // Without the maps both counts stay 0. Otherwise active restores are counted apart from
    // finished ones, the latter being successes and failures together, and only those of the
    // signed-in account.
    if (restapipp::RestoreProcessorMaps* maps = restapipp::RestoreProcessorMaps::FindInstance()) {
        const char* account = GetSignInState().accountId.c_str();
        active = maps->active.CountInState(restapipp::kRestoreStateActive, account);
        finished = maps->success.CountInState(restapipp::kRestoreStateCompletedSuccess, account) +
                   maps->failure.CountInState(restapipp::kRestoreStateCompletedFailed, account);
    }
    QWidget* notice = PageControl(kIdSfNotice);
    if (notice == nullptr)
        return;
    const std::string text = RestoreNoticeText(active, finished);
    // No text means there is nothing to tell; the label is disabled as well as hidden.
    if (text.empty()) {
        notice->setEnabled(false);
        notice->setVisible(false);
        return;
    }
    SetPageText(kIdSfNotice, text);
    notice->setEnabled(true);
    notice->setVisible(true);
    // The label is made exactly as wide as its text, so a click beside the words doesn't open the
    // progress page.
    notice->resize(notice->fontMetrics().horizontalAdvance(Utf8(text)), notice->height());
}

void SelectFilesToRestoreDlg::OnRestoreNoticeClicked() {
    // The page is changed first, so ResizeToCurrent sizes the frame for the progress page and not
    // for this one.
    if (Wizard() != nullptr)
        Wizard()->SetActivePageById(kPageProgress);
    if (CMasterDlg* frame = FrameOf(Wizard()))
        frame->ResizeToCurrent();
}

void SelectFilesToRestoreDlg::WarnAboutOtherAccountsRestores() {
    restapipp::RestoreProcessorMaps* maps = restapipp::RestoreProcessorMaps::FindInstance();
    if (maps == nullptr)
        return;
    OtherAccountWarning warning;
    // The warning is filled in only if the function finds an active restore of another account;
    // otherwise no message appears.
    if (FindOtherAccountWarning(maps->active, GetSignInState().accountId, &warning))
        ShowMessage(warning.heading + "\n" + warning.detail, MB_OK | MB_ICONWARNING);
}

// Called when the page is shown and again after a restore was assigned, so a restore that has just
// become active is asked about too.
void SelectFilesToRestoreDlg::AskForMissingEncryptionKeys() {
    restapipp::RestoreProcessorMaps* maps = restapipp::RestoreProcessorMaps::FindInstance();
    if (maps == nullptr)
        return;
    // One question per computer: a key opens only its own computer's backup.
    for (const KeyNeed& need : ComputersLackingKeys(maps->active)) {
        std::string key;
        bool entered = false;
        // If askMissingKey is set, it supplies the key in place of the dialog. Its result says
        // whether a key was entered.
        if (askMissingKey) {
            entered = askMissingKey(&key);
        } else {
            CEnterPrivateEncryptionKeyDlg dialog(this);
            if (dialog.DoModal() == IDOK) {
                key = dialog.key;
                entered = true;
            }
        }
        // After a cancelled dialog or an empty key the restores of that computer are left as they
        // are, and the loop goes on to the next computer.
        if (entered && !key.empty())
            GiveKeyToRestoresOf(maps->active, need, key);
        std::fill(key.begin(), key.end(), '\0');
    }
}

void SelectFilesToRestoreDlg::RunSearch(const std::string& keyword) {
    std::vector<TickedEntry> ticked;
    bool ok = false;
    // If runFindDialog is set, it takes the place of the dialog and fills in the ticked entries
    // itself.
    if (runFindDialog) {
        ok = runFindDialog(keyword, &ticked);
    } else {
        SearchFilesDlg dialog(this);
        dialog.keyword = keyword;
        dialog.beginTime = presenter_.beginTime;
        dialog.asOfTime = presenter_.asOfTime;
        // Set while the dialog runs, because DoModal keeps handling events: a session timeout
        // noticed meanwhile reaches the dialog through this pointer. It is cleared as soon as the
        // dialog ends, since the object lives only in this block.
        openSearch = &dialog;
        ok = dialog.DoModal() == IDOK;
        openSearch = nullptr;
        if (ok)
            ticked = dialog.TakeTicked();
    }
    if (ok && !ticked.empty()) {
        // The entries go on the heap because the message is handled after this method has
        // returned. OnTreeEntriesUpdated takes them over and deletes them.
        auto* entries = new std::vector<TickedEntry>(std::move(ticked));
        PostUser(kMsgEntriesUpdated, 0, static_cast<int64_t>(reinterpret_cast<uintptr_t>(entries)));
    }
}
