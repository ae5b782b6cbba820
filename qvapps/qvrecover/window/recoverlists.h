// The restore client's list-like controls: the breadcrumb bar (MZCrumbBar,
// CBlockCrumbBar), the file list (SelectFilesListCtrl), the scrolling column
// of restore panels (RestoreProgressListCtrl), the two edit-browse fields,
// and the shared cache of file icons (IconInfoMap).
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls/crumbbar_rules.h"
#include "controls/listcontrols_rules.h"

class QvDialog;
class ColorHeaderCtrl;

// ---------------------------------------------------------------- breadcrumbs

// What the bar sends its owner (WM_NOTIFY): the code, the item (index, -1
// none) and the path up to it.
struct CrumbNotification {
    int code = 0;      // 1000 left click ... 1005 middle double-click, 1010 path edited
    int item = -1;
    std::u16string path;
    QPoint point;
};

class MZCrumbBar : public QWidget {
public:
    MZCrumbBar(QWidget* parent, unsigned style);
    void SetPath(const std::u16string& path) { path_ = path; }
    const std::u16string& Path() const { return path_; }
    void ParsePath(const std::u16string& path);
    // False (nothing changed) when the data array's length differs.
    bool SetItems(const std::vector<std::u16string>& segments, const std::vector<intptr_t>* data = nullptr);
    void SetBackgroundColor(QColor colour);
    void SetTextColours(QColor text, QColor hot);
    // The owner's receiver of notifications; its answer is the result.
    std::function<int64_t(const CrumbNotification&)> notify;

    int leftMargin = 0, itemSpacing = 0;
    int segmentTextMode = 2;
    std::u16string separator = u"\\";
    std::u16string overflowText = u"[<<]";
    size_t ItemCount() const { return segments_.size(); }
    std::u16string DisplayText(size_t index) const;
    int HotItem() const { return hot_; }
    // The path the in-place edit accepted.
    void PathEdited(const std::u16string& text);
    void Click(int button, bool doubleClick, QPoint at);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    virtual QFont ItemFont(bool hot) const;

private:
    CrumbLayout Layout(std::vector<int>* widths, int* overflowWidth) const;
    void OpenEditor();

    unsigned style_;
    std::u16string path_;
    std::vector<std::u16string> segments_;
    std::vector<intptr_t> data_;
    QColor background_, text_, hotText_;
    int hot_ = -1;
    bool doubleClickPending_ = false;
};

// The file-selection page's bar: a third, bold font; otherwise the same.
class CBlockCrumbBar : public MZCrumbBar {
public:
    using MZCrumbBar::MZCrumbBar;
    QFont BoldFont() const;
};

// ---------------------------------------------------------------- file list

class SelectFilesListCtrl : public QTreeWidget {
public:
    explicit SelectFilesListCtrl(QWidget* parent);
    ColorHeaderCtrl* Header() const { return header_; }
    // Forwards a notification (or WM_SIZE with code 0) to the window as
    // WM_USER + forwardAs (posted); an entry that exists is kept.
    void RegisterHandler(uint32_t message, int code, QvDialog* window, int forwardAs);
    // The context menu (resource 140): the views and the settings command,
    // posted to the parent as a command.
    int contextMenuId = 0;
    int viewStyle = 32772;  // the checked view: Details
    QvDialog* owner = nullptr;
    std::function<int(intptr_t, intptr_t, int)> compare;
    // The tooltip of the hovered row (CCustomToolTipCtrl): its record and
    // icon, or an empty title for none.
    struct Tooltip {
        TooltipRecord record;
        QIcon icon;  // none: text only
    };
    std::function<Tooltip(QTreeWidgetItem*)> tooltipFor;
    // The square icon size of the tooltip, in design units.
    static constexpr int kTooltipIconSize = 16;
    // What the tooltip shows for a record: the title (bold when a
    // description follows) and the description, with the icon (when there
    // is one) beside them, drawn at the device pixel ratio.
    static QString TooltipHtml(const TooltipRecord& record, const QIcon& icon = QIcon(), qreal ratio = 1.0);
    // The tooltip's colours (the page sets them with its theme: white and
    // black in the light one, the colour table's dark background and text in
    // the dark one).
    QColor tooltipBackground{Qt::white};
    QColor tooltipText{Qt::black};
    // The palette the tooltip is shown with.
    QPalette TooltipPalette() const;
    // The width a column's texts need: its title with room for the sort
    // mark, or its widest row among those shown, whichever is wider.
    int ColumnNeed(int column) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Forward {
        QvDialog* window;
        int forwardAs;
    };
    ColorHeaderCtrl* header_;
    std::map<uint32_t, Forward> forwards_;
    QSize lastSize_;
};

// ---------------------------------------------------------------- progress column

class RestoreProgressListCtrl : public QAbstractScrollArea {
public:
    explicit RestoreProgressListCtrl(QWidget* parent);
    // The panels in order (owned by the column); each panel's height is its
    // own (sizeHint().height()).
    void AddPanel(QWidget* panel);
    void RemovePanel(QWidget* panel);
    size_t PanelCount() const { return panels_.size(); }
    int TotalHeight() const { return total_; }
    void Relayout();
    // A repaint at most every 60 ms while changes keep coming.
    void ThrottledRepaint();
    // The colour of the strip below the panels: the current Background
    // (WM_THEMECHANGED; the dialogs' colours reach the column as a palette
    // change).
    void OnThemeChanged();
    QColor BackgroundColour() const { return background_; }

protected:
    // Erases only the strip below the panels; the panels paint the rest.
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    std::vector<QWidget*> panels_;
    std::mutex timerMutex_;
    int timer_ = 0;
    bool again_ = false;
    int total_ = 0;
    QColor background_;
};

// ---------------------------------------------------------------- edit-browse fields

// A search field: its browse button (or Enter) runs the search action.
class SearchFilesEditBrowseCtrl : public QLineEdit {
public:
    explicit SearchFilesEditBrowseCtrl(QWidget* parent);
    // What a search does with the text; the page installs it. The field
    // itself refuses an empty text ("errorEnterFileName") and a page without
    // a chosen computer ("errorSelectComputerToContinue").
    std::function<bool()> hasComputer;
    std::function<void(const std::string&)> search;
    void Browse();

protected:
    // Enter runs the search and is spent there: the same key never goes on
    // to the window's default button once the search (and any dialog it
    // opened) is over.
    void keyPressEvent(QKeyEvent* event) override;
};

// A folder field holding the suite's path of a folder ("D:\\RestoreTemp"):
// the picker opens at it and the chosen folder replaces it. After the
// picker, chosen or not, it posts WM_USER + notifyMessage to the notify
// window with itself as lParam.
class BrowseFolderEditBrowseCtrl : public QLineEdit {
public:
    explicit BrowseFolderEditBrowseCtrl(QWidget* parent);
    QvDialog* notifyWindow = nullptr;
    int notifyMessage = 1;
    void Browse();
};

// ---------------------------------------------------------------- icons

struct IconInfo {
    int kind = 0;  // 1 computer, 2 system folder, 3 the program's folder icons, 4 a file by name
    QIcon normal, open, selected;
    std::u16string path;
    std::string typeName;
    QSize size;
};

class IconInfoMap {
public:
    static IconInfoMap& Instance();
    // Kind 0, or kind 4 without a path: null. The map keeps ownership.
    IconInfo* GetIcon(int kind, const std::u16string& path, bool create);
    size_t Size();

private:
    std::recursive_mutex mutex_;
    std::map<int, std::unique_ptr<IconInfo>> byKind_;
    std::map<std::u16string, std::unique_ptr<IconInfo>> byPath_;
};
