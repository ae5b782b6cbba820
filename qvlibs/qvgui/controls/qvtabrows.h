// A tab control whose tabs wrap into as many rows as they need, as a
// multi-line tab control does: every tab shows its whole text, the tabs of
// a row stretch to fill it when there is more than one row, and the row of
// the selected tab is the one next to the pages (the bottom row). A click
// selects a tab; with the focus, the arrow keys, Home and End move the
// selection. The tabs are drawn by the style, as a tab bar's are.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QvTabRows : public QWidget {
public:
    explicit QvTabRows(QWidget* parent);

    void AddTab(const QString& text);
    int Count() const { return static_cast<int>(texts_.size()); }
    QString TabText(int index) const;
    // The tab's rectangle in the control (empty for no such tab).
    QRect TabRect(int index) const;

    int CurrentIndex() const { return current_; }
    // Selects the tab; the change callback runs when the selection changed.
    void SetCurrentIndex(int index);
    void SetOnChanged(std::function<void(int)> changed) { changed_ = std::move(changed); }

    // The height the rows take at the given width.
    int HeightForWidth(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return HeightForWidth(width); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The tabs' widths and their rows (first index of each row) at a width.
    struct Rows {
        std::vector<int> widths;
        std::vector<int> starts;
    };
    int NaturalWidth(int index) const;
    int RowHeight() const;
    Rows RowsAt(int width) const;
    void Layout();

    std::vector<QString> texts_;
    std::vector<QRect> rects_;
    int current_ = -1;
    std::function<void(int)> changed_;
};
