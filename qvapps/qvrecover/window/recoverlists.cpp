/*
 * Holds the larger widgets of the client: a breadcrumb bar, a file list, a scrolling column of
 * progress panels, two line edits with a browse button, and a shared icon cache. The bar and the
 * column measure their content, leave the arithmetic to free functions such as LayoutCrumbs and
 * LayoutProgressColumn, then paint or place the result. Changes to the column's panels, scroll
 * position or size run through Relayout, which ends in a throttled repaint. Results go back to the
 * owner through callbacks or through messages posted with PostUser. The icon cache is one object
 * for the whole program, guarded by a mutex.
 */
#include "recoverlists.h"

#include <algorithm>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <QHelpEvent>
#include <QKeyEvent>

#include "controls/qvmessagebox.h"
#include "controls/qvpickers.h"
#include "controls/qvpopupmenu.h"
#include "host/qvdialog.h"
#include "pagehelpers.h"
#include "qvrecoverwindows.h"
#include "recovercontrols.h"
#include "texts/uilanguage.h"

namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// Used as the object name of the inline editor, so the editor can be found among the bar's
// children.
constexpr int kCrumbEditId = 4659;

}  // namespace

// ---------------------------------------------------------------- breadcrumbs

MZCrumbBar::MZCrumbBar(QWidget* parent, unsigned style) : QWidget(parent), style_(style) {
    // Without tracking, Qt sends move events only while a button is held, and no item would become
    // hot under a free mouse.
    setMouseTracking(true);
    background_ = QApplication::palette().color(QPalette::Base);
    text_ = QApplication::palette().color(QPalette::Text);
    hotText_ = QApplication::palette().color(QPalette::Link);
}

// Changes the segments only; path_, which Click reports for a click outside the items, stays as it
// was.
void MZCrumbBar::ParsePath(const std::u16string& path) { SetItems(SplitCrumbPath(path, separator)); }

// data runs parallel to segments: with a different length the call returns false and changes
// nothing. Without data each segment gets 0. The hot index is cleared because it would point into
// the old list.
bool MZCrumbBar::SetItems(const std::vector<std::u16string>& segments, const std::vector<intptr_t>* data) {
    if (data != nullptr && data->size() != segments.size()) return false;
    segments_ = segments;
    data_ = data != nullptr ? *data : std::vector<intptr_t>(segments.size(), 0);
    hot_ = -1;
    update();
    return true;
}

void MZCrumbBar::SetBackgroundColor(QColor colour) {
    background_ = colour;
    update();
}

void MZCrumbBar::SetTextColours(QColor text, QColor hot) {
    text_ = text;
    hotText_ = hot;
    update();
}

std::u16string MZCrumbBar::DisplayText(size_t index) const {
    if ((style_ & kCrumbLastItemRaw) != 0 && index + 1 == segments_.size()) return segments_[index];
    return CrumbDisplayText(segmentTextMode, segments_[index], separator);
}

QFont MZCrumbBar::ItemFont(bool hot) const {
    QFont f = font();
    f.setUnderline(hot);
    return f;
}

// Painting, hovering and clicking each compute the layout afresh through this method, so a hit
// test matches what is on screen even after a change of text, font or width. Widths are taken from
// the font without underline, so they do not depend on which item is hot.
CrumbLayout MZCrumbBar::Layout(std::vector<int>* widths, int* overflowWidth) const {
    const QFontMetrics metrics(ItemFont(false));
    widths->clear();
    for (size_t i = 0; i < segments_.size(); ++i) widths->push_back(metrics.horizontalAdvance(Q(DisplayText(i))));
    *overflowWidth = metrics.horizontalAdvance(Q(overflowText));
    return LayoutCrumbs(*widths, leftMargin, itemSpacing, width(), *overflowWidth);
}

void MZCrumbBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    std::vector<int> widths;
    int overflowWidth = 0;
    const CrumbLayout layout = Layout(&widths, &overflowWidth);
    auto draw = [&](int x, int w, const QString& text, bool hot) {
        p.setFont(ItemFont(hot));
        p.setPen(hot ? hotText_ : text_);
        p.drawText(QRect(x, 0, w, height()), Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
    };
    if (layout.overflow) {
        // The overflow mark stands for the segment just before the first visible one: with
        // firstVisible 3 it is drawn hot when hot_ is 2. With nothing hidden the value is -1, and
        // the test hot_ >= 0 keeps that from matching an idle bar.
        const int hidden = layout.firstVisible > 0 ? static_cast<int>(layout.firstVisible) - 1 : -1;
        draw(layout.overflowLeft, overflowWidth, Q(overflowText), hot_ >= 0 && hot_ == hidden);
    }
    for (size_t i = layout.firstVisible; i < segments_.size(); ++i) {
        draw(layout.itemLeft[i], widths[i], Q(DisplayText(i)), static_cast<int>(i) == hot_);
    }
}

void MZCrumbBar::mouseMoveEvent(QMouseEvent* event) {
    std::vector<int> widths;
    int overflowWidth = 0;
    const CrumbLayout layout = Layout(&widths, &overflowWidth);
    int hit = HitTestCrumbs(layout, widths, overflowWidth, event->position().toPoint().x());
    // With this style the last segment is treated like empty space: of four segments, hit 3
    // becomes -1. Click does its own hit test, so the last one can still be clicked.
    if ((style_ & kCrumbLastItemNeverHot) != 0 && hit >= 0 && hit + 1 == static_cast<int>(segments_.size())) hit = -1;
    // Repaints only when another item becomes hot, not on each mouse move.
    if (hit != hot_) {
        hot_ = hit;
        update();
    }
}

void MZCrumbBar::leaveEvent(QEvent*) {
    hot_ = -1;
    update();
}

// Qt sends press, release, double click, release. The flag marks the second release as the end of
// a double click, so the owner first gets a single click and then a double one.
void MZCrumbBar::mouseDoubleClickEvent(QMouseEvent* /*event*/) { doubleClickPending_ = true; }

void MZCrumbBar::mouseReleaseEvent(QMouseEvent* event) {
    const int button = event->button() == Qt::LeftButton ? 0 : event->button() == Qt::RightButton ? 1 : 2;
    const bool doubleClick = doubleClickPending_;
    doubleClickPending_ = false;
    Click(button, doubleClick, event->position().toPoint());
}

// Each button has two edit bits in the style, single click and double click: left 0x100 and 0x200,
// right 0x400 and 0x800, any other 0x1000 and 0x2000. The notification code is 1000 plus the
// button, plus 3 for a double click, so a right double click tests 0x800 and reports 1004.
void MZCrumbBar::Click(int button, bool doubleClick, QPoint at) {
    std::vector<int> widths;
    int overflowWidth = 0;
    const CrumbLayout layout = Layout(&widths, &overflowWidth);
    const int hit = HitTestCrumbs(layout, widths, overflowWidth, at.x());
    const bool last = hit >= 0 && hit + 1 == static_cast<int>(segments_.size());
    // Leaves before both the editor and the notification. A double click on the last item still
    // goes through.
    if (!doubleClick && last && (style_ & kCrumbIgnoreClicksOnLastItem) != 0) return;
    const unsigned editBit = (doubleClick ? 0x200u : 0x100u) << (button * 2);
    if ((style_ & editBit) != 0 && ((style_ & kCrumbEditOnlyOutsideItems) == 0 || hit < 0)) OpenEditor();
    CrumbNotification n;
    n.code = 1000 + button + (doubleClick ? 3 : 0);
    n.item = hit;
    // A hit reports the path down to that segment, a miss the bar's whole path with item -1.
    n.path = hit >= 0 ? CrumbPathUpTo(segments_, static_cast<size_t>(hit), separator) : path_;
    n.point = at;
    if (notify) notify(n);
}

// Unchanged text ends without a notification. Otherwise the path and the segments are both updated
// before notify runs, so the owner finds the bar in its new state.
void MZCrumbBar::PathEdited(const std::u16string& text) {
    if (text == path_) return;
    SetPath(text);
    ParsePath(text);
    CrumbNotification n;
    n.code = 1010;
    n.path = text;
    if (notify) notify(n);
}

void MZCrumbBar::OpenEditor() {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(kCrumbEditId));
    edit->setGeometry(rect());
    edit->setText(Q(path_));
    edit->selectAll();
    edit->show();
    edit->setFocus();
    // The text is read first, while the editor is surely alive. deleteLater is needed because this
    // runs inside the editor's own signal, where a direct delete would destroy the sender.
    connect(edit, &QLineEdit::returnPressed, this, [this, edit] {
        const std::u16string text = edit->text().toStdU16String();
        edit->deleteLater();
        setFocus();
        PathEdited(text);
    });
    // Also closes the editor when it loses the focus, and then the typed text is dropped, since
    // only Return leads to PathEdited. Return emits both signals, but repeated deleteLater calls
    // still delete once.
    connect(edit, &QLineEdit::editingFinished, edit, &QObject::deleteLater);
}

QFont CBlockCrumbBar::BoldFont() const {
    QFont f = font();
    f.setWeight(QFont::Bold);
    f.setUnderline(false);
    return f;
}

// ---------------------------------------------------------------- file list

SelectFilesListCtrl::SelectFilesListCtrl(QWidget* parent) : QTreeWidget(parent) {
    // setHeader hands the header to the tree; header_ stays as a typed pointer to it for the
    // measuring in ColumnNeed.
    header_ = new ColorHeaderCtrl(this);
    setHeader(header_);
    setRootIsDecorated(false);
    setMouseTracking(true);
}

void SelectFilesListCtrl::RegisterHandler(uint32_t message, int code, QvDialog* window, int forwardAs) {
    // The code goes in the upper 16 bits and the message in the lower: message 0x004E with code 2
    // gives 0x0002004E. resizeEvent looks up its entry by the same scheme.
    const uint32_t key = (static_cast<uint32_t>(code) << 16) | (message & 0xFFFF);
    forwards_.emplace(key, Forward{window, forwardAs});
}

void SelectFilesListCtrl::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    if (size() == lastSize_) return;
    lastSize_ = size();
    const auto found = forwards_.find(0x0005);  // WM_SIZE, code 0
    if (found != forwards_.end() && found->second.window != nullptr) {
        // Packs the size into one value, height above the lower 16 bits and width within them: 300
        // x 200 is sent as 200 * 65536 + 300 = 13107500.
        found->second.window->PostUser(found->second.forwardAs, 0,
                                       (static_cast<int64_t>(height()) << 16) | (width() & 0xFFFF));
    }
}

// Builds rich text for the tooltip. The texts are escaped before any tag is added, and line breaks
// become tags only after that; in the other order the tags would show as text. A title is bold
// only when a description follows.
QString SelectFilesListCtrl::TooltipHtml(const TooltipRecord& record, const QIcon& icon, qreal ratio) {
    QString text = QString::fromStdString(record.title).toHtmlEscaped();
    if (!record.description.empty()) {
        QString description = QString::fromStdString(record.description).toHtmlEscaped();
        description.replace("\n", "<br>");
        text = "<b>" + text + "</b><br>" + description;
    }
    if (icon.isNull()) return text;
    // The icon of the tooltip's icon size, beside the text: the picture
    // travels inside the text as PNG data.
    const QPixmap pixmap = icon.pixmap(QSize(kTooltipIconSize, kTooltipIconSize), ratio);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixmap.toImage().save(&buffer, "PNG");
    // The picture has kTooltipIconSize times ratio pixels, so the width and height are written out
    // to keep it at its logical size on a scaled screen.
    const QString size = QString::number(kTooltipIconSize);
    return "<table cellspacing=\"0\" cellpadding=\"0\"><tr><td valign=\"top\"><img src=\"data:image/png;base64," +
           QString::fromLatin1(png.toBase64()) + "\" width=\"" + size + "\" height=\"" + size +
           "\"></td><td style=\"padding-left:6px\">" + text + "</td></tr></table>";
}

// Room for the sort mark is counted even in an unsorted column, so sorting later does not cut the
// title. A title of 60 under a header 24 high needs 60 + 10 + 14 + 7 = 91, and wider cells win
// over that. These numbers mirror ColorHeaderCtrl::paintSection and must change together with it.
int SelectFilesListCtrl::ColumnNeed(int column) const {
    // The header's own padding: 5 pixels each side of the title, and the
    // sort mark (as high as the header less 10, 7 pixels beside it).
    const QString title = headerItem() != nullptr ? headerItem()->text(column) : QString();
    // The size hint stands in while the header has not been laid out and its real height is still
    // too small.
    const int height = std::max(header_->height(), header_->sizeHint().height());
    const int titleNeed = header_->fontMetrics().horizontalAdvance(title) + 2 * 5 + (height - 10) + 7;
    return std::max(titleNeed, sizeHintForColumn(column));
}

QPalette SelectFilesListCtrl::TooltipPalette() const {
    QPalette palette = QToolTip::palette();
    palette.setColor(QPalette::ToolTipBase, tooltipBackground);
    palette.setColor(QPalette::ToolTipText, tooltipText);
    palette.setColor(QPalette::Window, tooltipBackground);
    palette.setColor(QPalette::WindowText, tooltipText);
    return palette;
}

bool SelectFilesListCtrl::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && tooltipFor) {
        auto* help = static_cast<QHelpEvent*>(event);
        QTreeWidgetItem* item = itemAt(help->pos());
        const Tooltip tip = item != nullptr ? tooltipFor(item) : Tooltip{};
        if (tip.record.title.empty()) {
            // Moving to a row without a tip, or to empty space, takes down the tip of the previous
            // row.
            QToolTip::hideText();
        } else {
            // QToolTip has one palette for the whole program, so it is set right before each tip
            // is shown.
            QToolTip::setPalette(TooltipPalette());
            QToolTip::showText(help->globalPos(), TooltipHtml(tip.record, tip.icon, devicePixelRatioF()), viewport());
        }
        // Reported as handled, so the base class does not show a tooltip of its own over this one.
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

void SelectFilesListCtrl::contextMenuEvent(QContextMenuEvent* event) {
    if (contextMenuId == 0) {
        QTreeWidget::contextMenuEvent(event);
        return;
    }
    QvPopupMenu menu;
    menu.AppendItem(32773, GetUiText("menuViewIcons"), viewStyle == 32773);
    menu.AppendItem(32771, GetUiText("menuViewSmallIcons"), viewStyle == 32771);
    menu.AppendItem(32774, GetUiText("menuViewList"), viewStyle == 32774);
    menu.AppendItem(32772, GetUiText("menuViewDetails"), viewStyle == 32772);
    menu.AppendSeparator();
    menu.AppendItem(32795, GetUiText("menuSettings"));
    const int chosen = menu.Track(this, event->pos());
    // The four view commands have neighbouring ids that double as values of viewStyle; the
    // settings command, 32795, falls outside and leaves it alone. The new style is stored before
    // the owner gets the command.
    if (chosen >= 32771 && chosen <= 32774) viewStyle = chosen;
    if (chosen != 0 && owner != nullptr) owner->PostUser(-1, chosen, 0);
}

// ---------------------------------------------------------------- progress column

RestoreProgressListCtrl::RestoreProgressListCtrl(QWidget* parent) : QAbstractScrollArea(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(10);
    viewport()->setAutoFillBackground(false);
    background_ = CurrentColour(Background);
}

void RestoreProgressListCtrl::OnThemeChanged() {
    background_ = CurrentColour(Background);
    viewport()->update();
}

void RestoreProgressListCtrl::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) OnThemeChanged();
}

void RestoreProgressListCtrl::paintEvent(QPaintEvent*) {
    // total_ is -1 after a resize until Relayout has run, hence the lower bound of 0. Only the
    // area from top downwards is filled here.
    const int top = ProgressColumnEraseTop(std::max(0, total_), viewport()->height());
    QPainter painter(viewport());
    painter.fillRect(QRect(0, top, viewport()->width(), viewport()->height() - top), background_);
}

// setParent hides a widget and makes the viewport its owner; Relayout then shows the panel if it
// has a place in view.
void RestoreProgressListCtrl::AddPanel(QWidget* panel) {
    panel->setParent(viewport());
    panels_.push_back(panel);
    Relayout();
}

// The panel leaves the list first, so Relayout no longer touches it. Its deletion waits for the
// event loop, which lets a panel be removed from one of its own handlers.
void RestoreProgressListCtrl::RemovePanel(QWidget* panel) {
    panels_.erase(std::remove(panels_.begin(), panels_.end(), panel), panels_.end());
    panel->hide();
    panel->deleteLater();
    Relayout();
}

// Places the panels by the current scroll value and hides those out of view. The scroll range is
// what does not fit: a total of 500 in a viewport of 300 scrolls from 0 to 200.
void RestoreProgressListCtrl::Relayout() {
    std::vector<int> heights;
    for (QWidget* panel : panels_) heights.push_back(panel->sizeHint().height());
    int total = 0;
    const int scroll = verticalScrollBar()->value();
    const auto places = LayoutProgressColumn(heights, scroll, viewport()->height(), &total);
    for (size_t i = 0; i < panels_.size(); ++i) {
        panels_[i]->setVisible(places[i].shown);
        if (places[i].shown) panels_[i]->setGeometry(0, places[i].y, viewport()->width(), places[i].height);
    }
    if (total != total_) {
        // Stored before setRange, which may move the scroll value and so call Relayout again
        // through scrollContentsBy; the inner call then finds the total unchanged and does not set
        // the range once more.
        total_ = total;
        verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
        verticalScrollBar()->setPageStep(viewport()->height());
    }
    ThrottledRepaint();
}

// The first call repaints at once and starts a 60 ms timer; calls made while it runs only set
// again_. Calls at 0, 10 and 50 ms thus give one repaint at 0 and one at about 60.
void RestoreProgressListCtrl::ThrottledRepaint() {
    std::lock_guard<std::mutex> lock(timerMutex_);
    if (timer_ != 0) {
        again_ = true;
        return;
    }
    timer_ = startTimer(60);
    viewport()->update();
}

void RestoreProgressListCtrl::timerEvent(QTimerEvent*) {
    std::lock_guard<std::mutex> lock(timerMutex_);
    // Qt timers repeat, so this one is killed to fire once. If calls came in meanwhile, the
    // repaint and the new timer start here rather than through ThrottledRepaint, which would lock
    // the same non-recursive mutex and hang. update() only schedules the painting, so none happens
    // under the lock.
    killTimer(timer_);
    timer_ = 0;
    if (again_) {
        again_ = false;
        timer_ = startTimer(60);
        viewport()->update();
    }
}

void RestoreProgressListCtrl::scrollContentsBy(int, int) { Relayout(); }

void RestoreProgressListCtrl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The range and page step depend on the viewport's height, which Relayout does not compare; an
    // impossible total makes it set both again.
    total_ = -1;
    Relayout();
}

void RestoreProgressListCtrl::wheelEvent(QWheelEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    // Only sets the scroll bar; the panels follow through scrollContentsBy when the value changes.
    bar->setValue(WheelScroll(bar->value(), event->angleDelta().y(), bar->maximum()));
}

// ---------------------------------------------------------------- edit-browse fields

SearchFilesEditBrowseCtrl::SearchFilesEditBrowseCtrl(QWidget* parent) : QLineEdit(parent) {
    QAction* go = addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::TrailingPosition);
    connect(go, &QAction::triggered, this, [this] { Browse(); });
}

void SearchFilesEditBrowseCtrl::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter arrives with KeypadModifier, so that flag is masked out and both keys
    // search. Enter with Ctrl, Shift or Alt stays with the base class.
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // An accepted event does not travel on to the dialog, where Enter could press the default
    // button.
    event->accept();
    Browse();
}

// Checks the text first, then the computer, and shows at most one message. Only the empty text
// puts the focus back here, since that is the case this field can cure. Without a hasComputer
// callback the second check is skipped.
void SearchFilesEditBrowseCtrl::Browse() {
    if (text().isEmpty()) {
        QvMessageBox::Show(window(), GetUiText("restoreAppWindowTitle"), GetUiText("errorEnterFileName"),
                           MB_OK | MB_ICONWARNING);
        setFocus();
        return;
    }
    if (hasComputer && !hasComputer()) {
        QvMessageBox::Show(window(), GetUiText("restoreAppWindowTitle"), GetUiText("errorSelectComputerToContinue"),
                           MB_OK | MB_ICONWARNING);
        return;
    }
    if (search) search(text().toStdString());
}

BrowseFolderEditBrowseCtrl::BrowseFolderEditBrowseCtrl(QWidget* parent) : QLineEdit(parent) {
    QAction* browse = addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    connect(browse, &QAction::triggered, this, [this] { Browse(); });
}

void BrowseFolderEditBrowseCtrl::Browse() {
    // The field holds the suite's path; the picker takes and answers host paths.
    const std::string chosen = SuitePath(QvPickers::BrowseForFolder(
        window(), GetUiText("openPanelSelectFolderLabel"), PickerStartFolder(text().toStdString())));
    // An empty answer keeps the old text, but the window is notified all the same, so the message
    // does not prove a change. It carries this field's address, by which a window with several
    // such fields can tell them apart.
    if (!chosen.empty()) setText(QString::fromStdString(chosen));
    if (notifyWindow != nullptr) {
        notifyWindow->PostUser(notifyMessage, 0, static_cast<int64_t>(reinterpret_cast<uintptr_t>(this)));
    }
}

// ---------------------------------------------------------------- icons

IconInfoMap& IconInfoMap::Instance() {
    static IconInfoMap map;
    return map;
}

namespace {

// "C:\" or "c:\": a drive letter, a colon and a backslash, nothing more.
bool IsDriveRootPath(const std::u16string& path) {
    return path.size() == 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
           path[1] == u':' && path[2] == u'\\';
}

}  // namespace

// Kinds 1 to 3 are cached by kind and ignore the path; kind 4 is cached by path and needs one.
// Other kinds give null, as does a missing entry when create is false. The map owns the result, so
// callers must not delete it. Lookup and insertion happen under one lock, so two threads cannot
// both create the same entry.
IconInfo* IconInfoMap::GetIcon(int kind, const std::u16string& path, bool create) {
    if (kind <= 0 || kind > 4 || (kind == 4 && path.empty())) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (kind == 4) {
        const auto found = byPath_.find(path);
        if (found != byPath_.end()) return found->second.get();
    } else {
        const auto found = byKind_.find(kind);
        if (found != byKind_.end()) return found->second.get();
    }
    if (!create) return nullptr;
    auto info = std::make_unique<IconInfo>();
    info->kind = kind;
    QFileIconProvider provider;
    switch (kind) {
        case 1:
            info->normal = provider.icon(QFileIconProvider::Computer);
            info->typeName = "Computer";
            break;
        case 2:
            info->normal = provider.icon(QFileIconProvider::Folder);
            info->typeName = "File folder";
            break;
        case 3:
            info->normal = QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon);
            info->open = QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon);
            break;
        default: {
            info->path = path;
            if (IsDriveRootPath(path)) {
                // A drive's root ("E:\"): the drive icon, as the shell gives it.
                info->normal = provider.icon(QFileIconProvider::Drive);
                info->typeName = "Local Disk";
                break;
            }
            // By name only: the file need not exist.
            const QFileInfo file(QString::fromStdU16String(path));
            info->normal = provider.icon(file);
            info->typeName = provider.type(file).toStdString();
        }
    }
    // Only kind 3 brings an open icon of its own; the others show the normal one in that state
    // too.
    if (info->open.isNull()) info->open = info->normal;
    info->selected = info->normal;
    info->size = QSize(16, 16);
    // Taken before the move below, which empties info. The object stays where it is on the heap,
    // so the pointer holds while the map keeps the entry.
    IconInfo* result = info.get();
    if (kind == 4) byPath_.emplace(path, std::move(info));
    else byKind_.emplace(kind, std::move(info));
    return result;
}

size_t IconInfoMap::Size() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return byKind_.size() + byPath_.size();
}
