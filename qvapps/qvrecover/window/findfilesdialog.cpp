/*
 * Asks the backend for files that match a keyword, lists the answers with check boxes, and hands
 * the ticked ones back through ticked_ when OK closes the dialog. OnInitDialog builds the controls
 * and posts kMsgStart; OnUser then subscribes to completions and calls StartSearch, and the answer
 * comes back through OnUser to OnCallCompleted and ShowMatches. While searching_ is set, a second
 * search is refused and OK or Cancel waits on a timer. The rows point into results_, so the two
 * must be filled and dropped together, and filling_ mutes the list's change signal while code
 * rather than the user alters rows.
 */
#include "findfilesdialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "app/selectfiles_rules.h"
#include "helpers/dialoghelpers.h"
#include "lib/backendapi.h"
#include "pagehelpers.h"
#include "qvrecoverwindows.h"
#include "recovercontrols.h"
#include "recoverlists.h"
#include "texts/uilanguage.h"
#include "utils/stringutils.h"

namespace {

constexpr int kMsgStart = 10;
constexpr int kMsgCompleted = 11;
constexpr int kMsgClose = -2;
constexpr int32_t kCallSearch = 9;

constexpr int kWidth = 640;
constexpr int kHeight = 420;

struct Place {
    int id;
    QRect rect;
    GrowthRule growth;
};
// Positions at the design size of 640 x 420, from which resizeEvent works out the others. The
// search field, the group and Cancel all end at x = 628 (66 + 562, 12 + 616, 538 + 90), leaving a
// margin of 12. Each id here also needs an entry in the widget map of OnInitDialog, because at()
// throws for one that is absent.
const Place kFindPlaces[] = {
    {kIdFfFindLabel, QRect(12, 14, 50, 24), {0, 0, 0, 0}},
    {kIdFfSearch, QRect(66, 12, 562, 26), {0, 0, 100, 0}},
    {kIdFfGroup, QRect(12, 48, 616, 300), {0, 0, 100, 100}},
    {kIdFfList, QRect(22, 70, 596, 268), {0, 0, 100, 100}},
    {kIdFfSelectAll, QRect(22, 356, 150, 24), {0, 100, 0, 0}},
    {kIdFfCount, QRect(180, 356, 250, 24), {0, 100, 0, 0}},
    {IDOK, QRect(440, 384, 90, 26), {100, 100, 0, 0}},
    {IDCANCEL, QRect(538, 384, 90, 26), {100, 100, 0, 0}},
};

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// Reads back the pointer that ShowMatches stored as a quintptr under kRecordRole. A row without
// that data gives 0 and so a null match, which Ok skips.
restapipp::DataR5FileInfo* MatchOf(const QTreeWidgetItem* item) {
    return item == nullptr ? nullptr
                           : reinterpret_cast<restapipp::DataR5FileInfo*>(item->data(0, kRecordRole).value<quintptr>());
}

// A result row that sorts by its match.
class MatchItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Qt calls this while sorting, and the column comes from the tree, so one row class serves all
    // five columns. Comparing displayed text instead would put "10" before "9". A row outside a
    // tree compares by column 0.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        return CompareSearchMatches(MatchOf(this), MatchOf(&other), column) < 0;
    }
};

}  // namespace

SearchFilesDlg::SearchFilesDlg(SelectFilesToRestoreDlg* page) : page_(page) {
    // Qt::Dialog has to be passed along, since a widget given a parent without a window flag
    // becomes an embedded child instead of a window of its own.
    if (page != nullptr) setParent(page->window(), windowFlags() | Qt::Dialog);
    SetDesignSize(kWidth, kHeight);
}

// The waiting must happen here in the body: response_ is a member and is destroyed right after it,
// while a running request still holds its raw pointer. Unsubscribe repeats the arguments used for
// Subscribe in OnUser.
SearchFilesDlg::~SearchFilesDlg() {
    UnregisterForLanguageNotice(this);
    KillTimer(kIdFfTimer);
    if (subscribed_ && page_ != nullptr && page_->observer != nullptr)
        page_->observer->Unsubscribe(4, this, 0x400 + kMsgCompleted);
    // A search still queued answers into the response: let it finish first.
    if (searching_) WaitForPendingRequests();
    CloseWaitingPrompt();
}

bool SearchFilesDlg::OnInitDialog() {
    auto* label = new QLabel(this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    search_ = new SearchFilesEditBrowseCtrl(this);
    search_->setText(Utf8(keyword));
    // Evaluated when the field asks, not now, so it sees the hguid_ that is filled in further
    // down.
    search_->hasComputer = [this] { return !hguid_.empty(); };
    search_->search = [this](const std::string& text) {
        keyword = text;
        StartSearch();
    };
    auto* group = new QGroupBox(this);
    list_ = new SelectFilesListCtrl(this);
    auto* selectAll = new QCheckBox(this);
    auto* count = new QLabel(this);
    auto* ok = new QPushButton(this);
    auto* cancel = new QPushButton(this);
    ok->setDefault(true);
    // The buttons pass kBnClicked so that OnCommand can tell a real click on OK from Enter pressed
    // in the search field.
    QObject::connect(ok, &QPushButton::clicked, this, [this] { OnCommand(IDOK, kBnClicked); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { OnCommand(IDCANCEL, kBnClicked); });
    QObject::connect(selectAll, &QCheckBox::clicked, this, [this] { OnCommand(kIdFfSelectAll, kBnClicked); });
    const std::map<int, QWidget*> widgets = {{kIdFfFindLabel, label}, {kIdFfSearch, search_}, {kIdFfGroup, group},
                                             {kIdFfList, list_},      {kIdFfSelectAll, selectAll}, {kIdFfCount, count},
                                             {IDOK, ok},              {IDCANCEL, cancel}};
    for (const Place& place : kFindPlaces) {
        QWidget* widget = widgets.at(place.id);
        widget->setGeometry(place.rect);
        // ApplyTexts, UpdateCount and resizeEvent find their widgets by this property, so it must
        // be set before any of them can do its work.
        widget->setProperty("qvControlId", place.id);
    }
    list_->setColumnCount(5);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    const int width = list_->viewport()->width();
    list_->setColumnWidth(0, width / 5);
    list_->setColumnWidth(1, width / 4);
    list_->setColumnWidth(2, width / 5);
    list_->setColumnWidth(3, width / 5);
    list_->header()->setSectionsClickable(true);
    // Clicking the column that is already sorted ascending turns it to descending; any other click
    // sorts ascending.
    QObject::connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        const Qt::SortOrder order =
            list_->sortColumn() == column && list_->header()->sortIndicatorOrder() == Qt::AscendingOrder
                ? Qt::DescendingOrder
                : Qt::AscendingOrder;
        list_->sortItems(column, order);
        list_->header()->setSortIndicator(column, order);
    });
    // For a click on the box itself Qt sends itemChanged before itemClicked. The flag set here
    // tells the next handler that the tick has already changed, so it does not flip it back.
    QObject::connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int) {
        if (filling_) return;
        checkToggledByClick_ = true;
        UpdateCount();
    });
    QObject::connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        // A click on the row (not on its box) ticks or unticks it too.
        if (!checkToggledByClick_ && item != nullptr)
            item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        // Must come after setCheckState, which fires itemChanged and so sets the flag again.
        checkToggledByClick_ = false;
        UpdateCount();
    });
    ok->setEnabled(false);
    if (page_ != nullptr) hguid_ = page_->Presenter().hguid;
    ApplyTexts();
    ResizeColumns();
    OnThemeChanged();
    RegisterForLanguageNotice(this);
    PostUser(kMsgStart, 0, 0);
    return true;
}

void SearchFilesDlg::ApplyTexts() {
    setWindowTitle(Utf8(GetUiText("captionFindFiles")));
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr) continue;
        const int id = widget->property("qvControlId").toInt();
        if (id == kIdFfSelectAll) static_cast<QCheckBox*>(widget)->setText(Utf8(GetUiText("lblSelectAll")));
        else if (id == kIdFfFindLabel) static_cast<QLabel*>(widget)->setText(Utf8(GetUiText("lblFindWithColon")));
        else if (id == IDOK) static_cast<QPushButton*>(widget)->setText(Utf8(GetUiText("btnOk")));
        else if (id == IDCANCEL) static_cast<QPushButton*>(widget)->setText(Utf8(GetUiText("btnCancel")));
        else if (id == kIdFfGroup) static_cast<QGroupBox*>(widget)->setTitle(Utf8(GetUiText("lblFoundFiles")));
    }
    if (list_ != nullptr) {
        list_->setHeaderLabels({Utf8(GetUiText("colName")), Utf8(GetUiText("colPath")), Utf8(GetUiText("colType")),
                                Utf8(GetUiText("colSize")), Utf8(GetUiText("colModifiedTime"))});
        list_->headerItem()->setTextAlignment(2, Qt::AlignHCenter);
        list_->headerItem()->setTextAlignment(3, Qt::AlignRight);
        list_->headerItem()->setTextAlignment(4, Qt::AlignHCenter);
    }
    UpdateCount();
}

// Gives each column the larger of its share and its content width: a share of 120 with content of
// 300 gives 300, with content of 80 it stays 120. Runs again after every fill and resize, and does
// nothing before the list exists.
void SearchFilesDlg::ResizeColumns() {
    if (list_ == nullptr) return;
    // Before the dialog first shows, the list has not laid out its viewport
    // yet: its width is then the list's inside without scroll bars.
    const int usable = list_->isVisible() ? list_->viewport()->width() : list_->maximumViewportSize().width();
    const FindFilesColumns c = FindFilesColumnWidths(usable);
    const int shares[] = {c.name, c.path, c.type, c.size, c.modified};
    // A column is at least as wide as what it shows (a long name, a deep
    // path): nothing is cut, and the list scrolls sideways instead, which
    // the arrow keys do too.
    for (int column = 0; column < 5; ++column) {
        int needed = 0;
        // Without rows only the shares count.
        if (RowCount() > 0) {
            list_->resizeColumnToContents(column);
            needed = list_->columnWidth(column);
        }
        list_->setColumnWidth(column, std::max(shares[column], needed));
    }
}

// Answers 0 before the list exists, which lets the loops over rows go without a null check of
// their own.
size_t SearchFilesDlg::RowCount() const { return list_ != nullptr ? list_->topLevelItemCount() : 0; }

size_t SearchFilesDlg::TickedCount() const {
    size_t ticked = 0;
    for (size_t i = 0; i < RowCount(); ++i) {
        if (list_->topLevelItem(static_cast<int>(i))->checkState(0) == Qt::Checked) ++ticked;
    }
    return ticked;
}

// Brings the count label, the select-all box and OK in line with the rows. With 3 of 5 rows ticked
// the box is cleared and OK enabled. setChecked does not emit clicked, so this never sets off the
// select-all command.
void SearchFilesDlg::UpdateCount() {
    const size_t ticked = TickedCount();
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr) continue;
        const int id = widget->property("qvControlId").toInt();
        if (id == kIdFfCount) static_cast<QLabel*>(widget)->setText(Utf8(SelectedCountText(ticked)));
        else if (id == kIdFfSelectAll) static_cast<QCheckBox*>(widget)->setChecked(ticked == RowCount());
        else if (id == IDOK) widget->setEnabled(ticked > 0);
    }
}

// Drops the old results and queues a new request. The early return also protects response_, which
// must not be replaced while a request may still write to it.
void SearchFilesDlg::StartSearch() {
    if (searching_) return;
    if (prompt_ == nullptr) {
        prompt_ = new RetrievingFilesPromptDlg(this);
        // The 12 must match the case in OnUser that ignores the prompt's time-out.
        prompt_->SetNotify(this, 12);
        prompt_->Show();
        CentrePrompt();
    }
    if (!waitCursor_) waitCursor_ = std::make_unique<CPersistentWaitCursor>();
    searching_ = true;
    response_ = std::make_unique<restapipp::ResponseApiUserR5BuildFileTree_SearchFiles>();
    // The old rows still hold pointers into results_ until the list is cleared, so nothing may
    // read their matches between these two steps.
    results_.reset();
    filling_ = true;
    list_->clear();
    filling_ = false;
    UpdateCount();
    const restapipp::RequestOptions options = restapipp::RequestOptions::Defaults();
    const int32_t result = restapipp::BackendApi::RequestR5UserFileTreeSearchFiles(
        &options, this, hguid_.c_str(), beginTime.c_str(), asOfTime.c_str(), keyword.c_str(), response_.get());
    // Both 0 and 126 leave searching_ set until the completion arrives. After any other result it
    // must be cleared here, or later searches would be refused and a waiting OK or Cancel would
    // never run.
    if (result != 126 && result != 0) {
        // Nothing was queued: no completion will come.
        searching_ = false;
        CloseWaitingPrompt();
    }
}

// Takes the call number out first, because the event is released before the number is checked.
// Events of another type, or null, count as -1 and are ignored, as are completions of calls other
// than kCallSearch.
void SearchFilesDlg::OnCallCompleted(EventBase* event) {
    auto* completed = dynamic_cast<EventCallCompleted*>(event);
    const int32_t call = completed != nullptr ? completed->call : -1;
    if (event != nullptr && page_ != nullptr && page_->observer != nullptr) page_->observer->ReleaseEvent(event);
    if (call != kCallSearch || !searching_) return;
    ShowResults();
    CloseWaitingPrompt();
    // Cleared last, so an OK or Cancel held back by the timer acts only once the rows are in
    // place.
    searching_ = false;
}

// With no table in the response the list stays empty, as StartSearch left it.
void SearchFilesDlg::ShowResults() {
    if (response_ != nullptr && response_->Table() != nullptr) ShowMatches(*response_->Table());
}

void SearchFilesDlg::ShowMatches(const restapipp::DataR5SearchFileListTable& matches) {
    // Kept as a member because each row stores a raw pointer to one of its entries.
    results_ = std::make_unique<restapipp::DataR5SearchFileListTable>(matches);
    filling_ = true;
    list_->clear();
    for (const auto& match : results_->entries) {
        restapipp::DataR5FileInfo* file = match.get();
        const std::string extension = GetFileExtension(file->filename);
        IconInfo* icon = IconInfoMap::Instance().GetIcon(4, restapipp::StringUtils::Utf8ToWide(extension), true);
        auto* row = new MatchItem();
        row->setText(0, Utf8(file->filename));
        if (icon != nullptr) row->setIcon(0, icon->normal);
        row->setText(1, Utf8(ServerText(file->path)));
        // The server's content type is a media type ("application/octet-stream"
        // for most files): the column says what kind of file it is in words.
        row->setText(2, Utf8(FileTypeName(file->filename)));
        row->setTextAlignment(2, Qt::AlignHCenter);
        row->setText(3, Utf8(SizeText(file->sizeMBStr)));
        row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(4, Utf8(ModifiedTimeText(file->userModTimeStr)));
        row->setTextAlignment(4, Qt::AlignHCenter);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // Qt draws a check box only for an item that has a check state, so even an unticked row
        // must set one.
        row->setCheckState(0, Qt::Unchecked);
        row->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(file)));
        // The tree now owns the row and deletes it on clear(); the match stays with results_.
        list_->addTopLevelItem(row);
    }
    filling_ = false;
    // Has to follow the filling, since it measures the rows' contents.
    ResizeColumns();
    UpdateCount();
}

// Can be called with no prompt open. The prompt is hidden at once but deleted later by the event
// loop, and the null pointer makes the next StartSearch create a new one.
void SearchFilesDlg::CloseWaitingPrompt() {
    if (prompt_ != nullptr) {
        prompt_->Hide();
        prompt_->deleteLater();
        prompt_ = nullptr;
    }
    waitCursor_.reset();
}

void SearchFilesDlg::CentrePrompt() {
    if (prompt_ == nullptr) return;
    // With the dialog's centre at (800, 500) on screen, a prompt of 300 x 100 goes to (650, 450).
    const QPoint centre = mapToGlobal(rect().center());
    prompt_->move(centre.x() - prompt_->width() / 2, centre.y() - prompt_->height() / 2);
}

// Rebuilds ticked_ from the rows, storing the three ids of each match rather than its pointer.
// Cancel leaves ticked_ untouched.
void SearchFilesDlg::Ok() {
    ticked_.clear();
    for (size_t i = 0; i < RowCount(); ++i) {
        QTreeWidgetItem* row = list_->topLevelItem(static_cast<int>(i));
        restapipp::DataR5FileInfo* match = MatchOf(row);
        if (row->checkState(0) != Qt::Checked || match == nullptr) continue;
        ticked_.push_back({match->id, match->parentId, match->fid});
    }
    EndDialog(IDOK);
}

void SearchFilesDlg::Cancel() { EndDialog(IDCANCEL); }

void SearchFilesDlg::OnCommand(int id, int code) {
    switch (id) {
        case IDOK:
        case IDCANCEL:
            // Enter in the search field starts a search there, not OK.
            if (id == IDOK && code != kBnClicked && search_ != nullptr && search_->hasFocus()) return;
            // Closing is put off until the search has ended. Only the last request is remembered:
            // Cancel followed by OK ends as OK.
            if (searching_) {
                pendingAction_ = id;
                SetTimer(kIdFfTimer, kFfRetryMs);
                return;
            }
            if (id == IDOK) Ok();
            else Cancel();
            return;
        // The click has already switched the box, so its present state is applied to every row.
        case kIdFfSelectAll: {
            bool all = false;
            for (QObject* child : children()) {
                if (auto* box = qobject_cast<QCheckBox*>(child)) all = box->isChecked();
            }
            // Without this each changed row would call UpdateCount, which walks the whole list:
            // 1,000 rows would mean 1,000,000 checks. It would also leave checkToggledByClick_
            // set, and the next click on a row would not tick it.
            filling_ = true;
            for (size_t i = 0; i < RowCount(); ++i)
                list_->topLevelItem(static_cast<int>(i))->setCheckState(0, all ? Qt::Checked : Qt::Unchecked);
            filling_ = false;
            UpdateCount();
            return;
        }
        default: RecoverDialog::OnCommand(id, code);
    }
}

// While the search runs the timer is left on, so it tries again later. It is stopped before
// closing so that the action runs once.
void SearchFilesDlg::OnTimer(int id) {
    if (id != kIdFfTimer || searching_) return;
    KillTimer(kIdFfTimer);
    if (pendingAction_ == IDOK) Ok();
    else Cancel();
}

void SearchFilesDlg::OnUser(int n, int64_t w, int64_t l) {
    switch (n) {
        case kMsgStart:
            // Subscribing comes before the search starts, so that even a quick answer is not
            // missed. The number registered is 0x400 + 11 = 1035, handled below as kMsgCompleted.
            if (page_ != nullptr && page_->observer != nullptr)
                subscribed_ = page_->observer->Subscribe(4, this, 0x400 + kMsgCompleted);
            StartSearch();
            return;
        case kMsgCompleted: OnCallCompleted(reinterpret_cast<EventBase*>(static_cast<uintptr_t>(l))); return;
        case kMsgClose: OnCommand(IDCANCEL, kBnClicked); return;
        case 12: return;  // the prompt's time-out: the search goes on
        default: RecoverDialog::OnUser(n, w, l);
    }
}

// Computes every position from the design rectangle, not the current one, so rounding does not add
// up over many resizes. A dialog of 700 x 480 gives growX = 60 and growY = 60; a smaller one than
// the design gives negative values.
void SearchFilesDlg::resizeEvent(QResizeEvent* event) {
    RecoverDialog::resizeEvent(event);
    const int growX = width() - kWidth;
    const int growY = height() - kHeight;
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr) continue;
        const int id = widget->property("qvControlId").toInt();
        for (const Place& place : kFindPlaces) {
            // Children without the property, such as ones not placed by kFindPlaces, read as id 0
            // and keep their geometry.
            if (place.id != id || id == 0) continue;
            const PlainRect r = ApplyGrowth({place.rect.x(), place.rect.y(), place.rect.width(), place.rect.height()},
                                            growX, growY, place.growth);
            widget->setGeometry(r.left, r.top, r.width, r.height);
        }
    }
    ResizeColumns();
    CentrePrompt();
}

void SearchFilesDlg::moveEvent(QMoveEvent* event) {
    RecoverDialog::moveEvent(event);
    CentrePrompt();
}
