// The restore client's small custom controls: the picture button
// (CButtonST), the hyperlink (CHyperlink), the list header with its own
// colours (ColorHeaderCtrl), the colour-aware combo box (ColorComboBox), the
// rounded status badge (RoundCornerStatic), the wait cursor that outlives a
// handler (CPersistentWaitCursor) and the program's icons, drawn from code.
// Colours come from the colour table; the dialogs push them in on a theme
// change.
#pragma once

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <functional>
#include <string>

#include "colours/colormanager.h"
#include "controls/qvlinklabel.h"

class QvDialog;

// The program's icons by resource id: 128 the program, 132 and 133 the
// question mark beside the help link (light and dark), 182 the active-
// restores warning, 184 and 185 the key edit's hidden and shown states.
QPixmap RecoverIcon(int id, int designSize, qreal devicePixelRatio);

class CButtonST : public QPushButton {
public:
    explicit CButtonST(QWidget* parent);
    // Icon 0 (and its size); repaints. Every use in the program is a picture.
    void SetIcon(const QPixmap& icon);
    // The three background colours (hot or pressed, not hot, focused).
    void SetBackgroundColours(QColor colour);

    bool flat = true;
    bool drawBorder = true;
    bool flatFocus = false;
    bool inert = false;
    int alignment = 0;  // 0 image left of caption, 1 above, 2 right

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap icon_;
    QColor hotBackground_, normalBackground_, focusBackground_;
    QColor text_{Qt::black};
    bool hot_ = false;
};

class CHyperlink : public QvLinkLabel {
public:
    CHyperlink(QvDialog* owner, int id);
    void SetUrl(const std::string& url) { url_ = url; }
    const std::string& Url() const { return url_; }
    // Face and size in points (the link no longer takes its parent's font).
    void SetFontFace(const std::string& face, int points);
    void SetColours(QColor normal, QColor hover, QColor visited);
    // Called with the control id and the context instead of opening the URL.
    void SetClickCallback(std::function<void(int, void*)> callback, void* context);
    // Resizes to the text plus 12 design pixels each way; with a centring
    // flag the text stays centred in the previous rectangle on that axis.
    void SizeToContent(bool centreVertically, bool centreHorizontally);
    // What a click or Space / Enter does.
    void Activate();
    bool Visited() const { return visited_; }
    bool Hot() const { return hot_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Restyle();
    std::string url_;
    QColor normal_, hover_, visited_colour_;
    std::function<void(int, void*)> callback_;
    void* context_ = nullptr;
    bool visited_ = false;
    bool hot_ = false;
};

class ColorHeaderCtrl : public QHeaderView {
public:
    explicit ColorHeaderCtrl(QWidget* parent);
    void SetColours(QColor text, QColor background, bool noBorder);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor text_, background_;
    bool noBorder_ = false;
};

class ColorComboBox : public QComboBox {
public:
    explicit ColorComboBox(QWidget* parent);
    // Normal item colours (the owners set Background and Text on a theme
    // change); the selected item keeps the system's highlight colours.
    void SetNormalColours(QColor background, QColor text);
};

class RoundCornerStatic : public QLabel {
public:
    explicit RoundCornerStatic(QWidget* parent);
    int textKey = Text;
    int fillKey = -1;      // unset until the owner sets it
    int cornerDiameter = 6;
    bool dark = false;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shows the wait cursor from construction to destruction; while any lives,
// windows that honour it keep the wait cursor.
class CPersistentWaitCursor {
public:
    CPersistentWaitCursor();
    virtual ~CPersistentWaitCursor();
    CPersistentWaitCursor(const CPersistentWaitCursor&) = delete;
    CPersistentWaitCursor& operator=(const CPersistentWaitCursor&) = delete;
    static int LivingCount();
};
