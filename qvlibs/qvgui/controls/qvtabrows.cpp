/*
 * Lays out, paints and operates tabs that wrap into several rows. RowsAt splits the tabs into rows
 * for a width; Layout turns that into rectangles, with the selected row at the bottom, and
 * painting and mouse clicks both work from those rectangles. Adding a tab, changing the selection
 * or resizing therefore has to run Layout again. Clicks and keys all go through SetCurrentIndex,
 * which checks the index and reports the change.
 */
#include "controls/qvtabrows.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <algorithm>

QvTabRows::QvTabRows(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint when the pointer enters or leaves, so the hover look is refreshed.
    setAttribute(Qt::WA_Hover);
}

void QvTabRows::AddTab(const QString& text) {
    texts_.push_back(text);
    // The first tab becomes the selected one without the change callback running.
    if (current_ < 0) current_ = 0;
    Layout();
}

QString QvTabRows::TabText(int index) const {
    return index >= 0 && index < Count() ? texts_[static_cast<size_t>(index)] : QString();
}

QRect QvTabRows::TabRect(int index) const {
    return index >= 0 && index < static_cast<int>(rects_.size()) ? rects_[static_cast<size_t>(index)] : QRect();
}

void QvTabRows::SetCurrentIndex(int index) {
    // Rejects bad indexes as well as the present one, so callers may pass -1 and the callback is
    // not run without a change.
    if (index < 0 || index >= Count() || index == current_) return;
    current_ = index;
    setAccessibleDescription(texts_[static_cast<size_t>(index)]);
    // The rows may trade places with the selection, so the rectangles are renewed before the
    // callback, which may ask for them.
    Layout();
    if (changed_) changed_(index);
}

// The tab's size as a tab bar computes it: the text with the style's
// spaces around it.
int QvTabRows::NaturalWidth(int index) const {
    QStyleOptionTab option;
    option.initFrom(this);
    option.text = texts_[static_cast<size_t>(index)];
    option.shape = QTabBar::RoundedNorth;
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, option.text);
    const QSize contents(text.width() + style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, this),
                         text.height() + style()->pixelMetric(QStyle::PM_TabBarTabVSpace, &option, this));
    return style()->sizeFromContents(QStyle::CT_TabBarTab, &option, contents, this).width();
}

// Uses no text, so one height holds for the rows whatever their tabs say.
int QvTabRows::RowHeight() const {
    QStyleOptionTab option;
    option.initFrom(this);
    option.shape = QTabBar::RoundedNorth;
    const QSize contents(0, fontMetrics().height() + style()->pixelMetric(QStyle::PM_TabBarTabVSpace, &option, this));
    return style()->sizeFromContents(QStyle::CT_TabBarTab, &option, contents, this).height();
}

// Fills the rows greedily from the left. At width 100, tabs of 40, 50 and 30 give starts {0, 2},
// because 40 + 50 fits and another 30 would make 120. A tab wider than the control gets a row to
// itself.
QvTabRows::Rows QvTabRows::RowsAt(int width) const {
    Rows rows;
    int used = 0;
    for (int i = 0; i < Count(); ++i) {
        const int tab = NaturalWidth(i);
        rows.widths.push_back(tab);
        if (rows.starts.empty() || (used > 0 && used + tab > width)) {
            rows.starts.push_back(i);
            used = 0;
        }
        used += tab;
    }
    // A single row keeps its natural widths and is not stretched.
    if (rows.starts.size() < 2) return rows;
    // More than one row: each row's tabs share out the room left in it.
    for (size_t row = 0; row < rows.starts.size(); ++row) {
        const int first = rows.starts[row];
        const int end = row + 1 < rows.starts.size() ? rows.starts[row + 1] : Count();
        int total = 0;
        for (int i = first; i < end; ++i) total += rows.widths[static_cast<size_t>(i)];
        // Clamped at zero, so a tab that is too wide keeps its width instead of shrinking.
        const int spare = std::max(0, width - total);
        const int count = end - first;
        for (int i = first; i < end; ++i) {
            // The pixels left by the division go one each to the first tabs, so the row ends
            // exactly at the width: 11 spare over 2 tabs adds 6 and 5.
            rows.widths[static_cast<size_t>(i)] += spare / count + ((i - first) < spare % count ? 1 : 0);
        }
    }
    return rows;
}

int QvTabRows::HeightForWidth(int width) const {
    // With no tabs the control still asks for the height of one row.
    const size_t rows = std::max<size_t>(1, RowsAt(width).starts.size());
    return static_cast<int>(rows) * RowHeight();
}

void QvTabRows::Layout() {
    const Rows rows = RowsAt(width());
    rects_.assign(texts_.size(), QRect());
    const int rowHeight = RowHeight();
    const size_t rowCount = rows.starts.size();
    // The selected tab's row goes next to the pages; the others keep their order above it.
    size_t selectedRow = 0;
    for (size_t row = 0; row < rowCount; ++row) {
        // Starts ascend, so the last one not past current_ is the row that holds it.
        if (rows.starts[row] <= current_) selectedRow = row;
    }
    size_t line = 0;
    for (size_t offset = 1; offset <= rowCount; ++offset) {
        // Begins with the row after the selected one and wraps round, so the selected row comes
        // last, at the bottom. With 3 rows and row 1 selected, the order from the top is 2, 0, 1.
        // With no tabs the loop does not run and nothing is divided by zero.
        const size_t row = (selectedRow + offset) % rowCount;
        const int first = rows.starts[row];
        const int end = row + 1 < rowCount ? rows.starts[row + 1] : Count();
        int x = 0;
        for (int i = first; i < end; ++i) {
            const int tab = rows.widths[static_cast<size_t>(i)];
            rects_[static_cast<size_t>(i)] = QRect(x, static_cast<int>(line) * rowHeight, tab, rowHeight);
            x += tab;
        }
        ++line;
    }
    update();
}

void QvTabRows::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionTabBarBase base;
    base.initFrom(this);
    base.shape = QTabBar::RoundedNorth;
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    // The base line lies along the bottom edge, where the selected row meets the pages.
    base.rect = QRect(0, height() - overlap, width(), overlap);
    base.selectedTabRect = TabRect(current_);
    style()->drawPrimitive(QStyle::PE_FrameTabBarBase, &base, &painter, this);
    // The selected tab last, so that it lies over its neighbours.
    std::vector<int> order;
    for (int i = 0; i < Count(); ++i) {
        if (i != current_) order.push_back(i);
    }
    if (current_ >= 0) order.push_back(current_);
    for (int i : order) {
        const QRect rect = TabRect(i);
        QStyleOptionTab option;
        option.initFrom(this);
        option.rect = rect;
        option.text = texts_[static_cast<size_t>(i)];
        option.shape = QTabBar::RoundedNorth;
        option.row = 0;
        const bool first = rect.left() == 0;
        // A tab ends its row when it reaches the right edge, is the last tab, or the next one lies
        // at another height.
        const bool last = rect.right() + 1 >= width() || i + 1 == Count() || TabRect(i + 1).top() != rect.top();
        option.position = first && last ? QStyleOptionTab::OnlyOneTab
                          : first       ? QStyleOptionTab::Beginning
                          : last        ? QStyleOptionTab::End
                                        : QStyleOptionTab::Middle;
        // initFrom copies the state of the whole control; without clearing these, all tabs would
        // look focused or hovered at once.
        option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        if (i == current_) {
            option.state |= QStyle::State_Selected;
            if (hasFocus()) option.state |= QStyle::State_HasFocus;
        }
        if (underMouse() && rect.contains(mapFromGlobal(QCursor::pos()))) option.state |= QStyle::State_MouseOver;
        style()->drawControl(QStyle::CE_TabBarTab, &option, &painter, this);
    }
}

void QvTabRows::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    for (int i = 0; i < Count(); ++i) {
        if (TabRect(i).contains(event->position().toPoint())) {
            SetCurrentIndex(i);
            return;
        }
    }
}

void QvTabRows::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            SetCurrentIndex(std::max(0, current_ - 1));
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            // With no tabs this gives -1, which SetCurrentIndex ignores.
            SetCurrentIndex(std::min(Count() - 1, current_ + 1));
            break;
        case Qt::Key_Home:
            SetCurrentIndex(0);
            break;
        case Qt::Key_End:
            SetCurrentIndex(Count() - 1);
            break;
        default:
            QWidget::keyPressEvent(event);
    }
}

void QvTabRows::resizeEvent(QResizeEvent*) { Layout(); }
