/*
 * Gives Qt dialogs the manner of Windows ones: controls are made from template rows and found by
 * id, and what happens to them arrives at virtual handlers such as OnCommand, OnTimer and OnUser.
 * A window is filled first, then DoModal or Show runs OnInitDialog once and sets the first focus
 * before anything is visible. Enter, Escape and closing the window are turned into commands, so
 * OnCommand decides whether the dialog ends. Painting and mouse positions are handed over in
 * design units, whatever the screen's scale.
 */
#include "host/qvdialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <cmath>

#include "controls/qvlinklabel.h"
#include "controls/qvownerdrawbutton.h"
#include "host/qvguiapp.h"

namespace {

// Registered at run time so that it cannot collide with another event type registered with Qt.
const QEvent::Type kUserEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// Carries PostUser's three numbers through Qt's event queue to customEvent.
class QvUserEvent : public QEvent {
public:
    QvUserEvent(int n, int64_t w, int64_t l) : QEvent(kUserEventType), n(n), w(w), l(l) {}
    int n;
    int64_t w;
    int64_t l;
};

}  // namespace

QvDialog::QvDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(QvDialogFont());
    setMouseTracking(true);  // mouse moves arrive as they do on Windows, buttons up or down
    SetColours(background_, text_);
}

QvDialog::~QvDialog() = default;

// Sets the colours in two places: the palette, which child controls inherit, and background_,
// which paintEvent hands to the drawing surface.
void QvDialog::SetColours(QColor background, QColor text) {
    background_ = background;
    text_ = text;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    setPalette(palette);
    setAutoFillBackground(true);
    update();
}

void QvDialog::SetDesignSize(int width, int height) { setFixedSize(width, height); }

// The order of the rows matters: Qt appends new widgets to the focus chain, so it becomes the Tab
// order.
void QvDialog::CreateFromTemplate(const QvTemplate& dialogTemplate) {
    SetDesignSize(QvDialogUnitsToDesignX(dialogTemplate.width), QvDialogUnitsToDesignY(dialogTemplate.height));
    setWindowTitle(QString::fromStdString(dialogTemplate.caption));
    for (const QvTemplateRow& row : dialogTemplate.rows) AddControl(row);
}

void QvDialog::AddControl(const QvTemplateRow& row) {
    const QString text = QString::fromStdString(row.text);
    const int id = row.id;
    QWidget* widget = nullptr;
    switch (row.kind) {
        case QvControlKind::kPushButton: {
            auto* button = new QPushButton(text, this);
            // Push buttons in a QDialog are auto-default, which would make whichever has the focus
            // the default. Turned off, the default stays with the row marked kStyleDefault.
            button->setAutoDefault(false);
            connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id, kBnClicked); });
            if (row.style & kStyleDefault) {
                button->setDefault(true);
                // keyPressEvent sends this id on Enter when no push button has the focus. If
                // several rows are marked, the last one wins.
                defaultId_ = id;
            }
            widget = button;
            break;
        }
        case QvControlKind::kOwnerDrawButton: {
            auto* button = new QvOwnerDrawButton(this, id);
            button->setText(text);
            connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id, kBnClicked); });
            if (row.style & kStyleDefault) defaultId_ = id;
            widget = button;
            break;
        }
        case QvControlKind::kLabel:
        case QvControlKind::kPicture: {
            auto* label = new QLabel(text, this);
            // Wrapping is for text labels; a picture's text stays on one line.
            label->setWordWrap(row.kind == QvControlKind::kLabel);
            label->setAlignment((row.style & kStyleRightAlign) ? Qt::AlignRight | Qt::AlignTop
                                : (row.style & kStyleCentre) ? Qt::AlignHCenter | Qt::AlignTop
                                                             : Qt::AlignLeft | Qt::AlignTop);
            widget = label;
            break;
        }
        case QvControlKind::kLink: {
            // No connection is made here, because the link label sends its command to the dialog
            // itself.
            auto* link = new QvLinkLabel(this, id);
            link->setText(text);
            widget = link;
            break;
        }
        case QvControlKind::kEdit: {
            auto* edit = new QLineEdit(text, this);
            if (row.style & kStylePassword) edit->setEchoMode(QLineEdit::Password);
            // Connected after the initial text is set, so that text sends nothing. Later changes
            // do send kEnChange, including those made by SetControlText, so a handler that sets
            // the text must expect to be called again.
            connect(edit, &QLineEdit::textChanged, this, [this, id] { OnCommand(id, kEnChange); });
            widget = edit;
            break;
        }
        case QvControlKind::kCheckBox: {
            auto* box = new QCheckBox(text, this);
            // The clicked signal comes from the user and not from setChecked, so SetChecked sends
            // no command.
            connect(box, &QCheckBox::clicked, this, [this, id] { OnCommand(id, kBnClicked); });
            widget = box;
            break;
        }
        case QvControlKind::kRadioButton: {
            auto* radio = new QRadioButton(text, this);
            connect(radio, &QRadioButton::clicked, this, [this, id] { OnCommand(id, kBnClicked); });
            widget = radio;
            break;
        }
        case QvControlKind::kGroupBox:
            widget = new QGroupBox(text, this);
            break;
        case QvControlKind::kComboBox: {
            auto* combo = new QComboBox(this);
            // Also fires when the program changes the selection, and when the first item added to
            // an empty list becomes the current one.
            connect(combo, &QComboBox::currentIndexChanged, this, [this, id] { OnCommand(id, kCbnSelChange); });
            widget = combo;
            break;
        }
        case QvControlKind::kListBox: {
            auto* list = new QListWidget(this);
            // As with the combo box, a row selected by the program sends the command too.
            connect(list, &QListWidget::currentRowChanged, this, [this, id] { OnCommand(id, kLbnSelChange); });
            widget = list;
            break;
        }
        case QvControlKind::kProgressBar: {
            auto* bar = new QProgressBar(this);
            bar->setTextVisible(false);
            widget = bar;
            break;
        }
    }
    widget->setGeometry(QvDialogUnitsToDesignX(row.x), QvDialogUnitsToDesignY(row.y),
                        QvDialogUnitsToDesignX(row.width), QvDialogUnitsToDesignY(row.height));
    if (row.style & kStyleHidden) widget->hide();
    if (row.style & kStyleDisabled) widget->setEnabled(false);
    // The control can still take the focus by a click. Labels are left out, since this policy
    // would let plain text take the focus.
    if ((row.style & kStyleNoTabStop) && row.kind != QvControlKind::kLabel) widget->setFocusPolicy(Qt::ClickFocus);
    widget->setAccessibleName(text);
    // The template's id names the control (tests and accessibility tools see it).
    widget->setObjectName(QString::number(id));
    // A repeated id replaces the entry: the earlier widget stays on the dialog but can no longer
    // be reached by its id.
    controls_[id] = widget;
}

QWidget* QvDialog::Control(int id) const {
    auto found = controls_.find(id);
    return found != controls_.end() ? found->second : nullptr;
}

// Works for buttons of all kinds, labels, edits and group boxes. For other controls and for an
// unknown id it does nothing, as qobject_cast gives null for null.
void QvDialog::SetControlText(int id, const std::string& utf8) {
    QWidget* widget = Control(id);
    const QString text = QString::fromUtf8(utf8.c_str());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(text);
    } else {
        return;
    }
    widget->setAccessibleName(text);
}

// Gives "" for an unknown id and for controls without a single text, such as lists and progress
// bars.
std::string QvDialog::ControlText(int id) const {
    QWidget* widget = Control(id);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title().toStdString();
    return "";
}

void QvDialog::ShowControl(int id, bool shown) {
    if (QWidget* widget = Control(id)) widget->setVisible(shown);
}

void QvDialog::EnableControl(int id, bool enabled) {
    if (QWidget* widget = Control(id)) widget->setEnabled(enabled);
}

bool QvDialog::IsChecked(int id) const {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    return button != nullptr && button->isChecked();
}

void QvDialog::SetChecked(int id, bool checked) {
    if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) button->setChecked(checked);
}

QvDesignRect QvDialog::ControlRect(int id) const {
    QWidget* widget = Control(id);
    if (widget == nullptr) return {};
    const QRect r = widget->geometry();
    // Right and bottom are exclusive. QRect::right() would be one less: left 10 and width 50 give
    // 60 here, not 59.
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void QvDialog::EnsureInitialised() {
    if (initialised_) return;
    // Set before OnInitDialog runs, so that a call to Show from inside it does not start the
    // initialisation again.
    initialised_ = true;
    lastDpi_ = Dpi();
    // A false result means that the window has placed the focus itself, so it is left alone.
    if (OnInitDialog()) {
        // The first tab stop in the order the template (and then the window
        // itself) made its controls, which is the Tab order: the control
        // the user meets first, whatever its id.
        // When that is a push button and the window has a default push
        // button, the default one takes the focus, as a message box's
        // default button does (Enter then answers with it).
        for (QWidget* widget = nextInFocusChain(); widget != nullptr && widget != this;
             widget = widget->nextInFocusChain()) {
            // The dialog is not shown yet, so isVisible() would be false for its controls;
            // isVisibleTo asks whether they will appear along with it.
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(this)) {
                if (qobject_cast<QPushButton*>(widget) != nullptr) {
                    for (QPushButton* button : findChildren<QPushButton*>()) {
                        if (button->isDefault() && button->isEnabled() && button->isVisibleTo(this)) {
                            widget = button;
                            break;
                        }
                    }
                }
                widget->setFocus();
                // An edit field given the first focus has its text selected,
                // so what the user types replaces it.
                if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
                break;
            }
        }
    }
}

// Initialises before exec, so the controls are filled when the window appears, and returns the
// value given to EndDialog.
int QvDialog::DoModal() {
    EnsureInitialised();
    return exec();
}

void QvDialog::Show() {
    EnsureInitialised();
    show();
}

void QvDialog::Hide() { hide(); }

// Hides the dialog and ends the event loop started by DoModal, which returns this result.
void QvDialog::EndDialog(int result) { done(result); }

// Starting a timer under an id in use replaces the old one. Qt chooses its own timer ids, so two
// maps are kept in step: timers_ from the window's id to Qt's, and timerIds_ back again for
// timerEvent. Intervals below 1 ms become 1 ms.
void QvDialog::SetTimer(int id, int milliseconds) {
    KillTimer(id);
    const int qtId = startTimer(milliseconds < 1 ? 1 : milliseconds, Qt::PreciseTimer);
    if (qtId == 0) return;
    timers_[id] = qtId;
    timerIds_[qtId] = id;
}

void QvDialog::KillTimer(int id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    killTimer(found->second);
    // Goes first, because it reads Qt's id from the entry erased next.
    timerIds_.erase(found->second);
    timers_.erase(found);
}

// Returns at once; OnUser runs later from the event loop. Qt takes ownership of the event, so it
// has to be allocated with new.
void QvDialog::PostUser(int n, int64_t w, int64_t l) { QCoreApplication::postEvent(this, new QvUserEvent(n, w, l)); }

void QvDialog::Invalidate() { update(); }
void QvDialog::RepaintNow() { repaint(); }

int QvDialog::Dpi() const { return QvWidgetDpi(this); }

// Takes window messages that come from the host layer. Closing goes through closeEvent and so
// becomes IDCANCEL. Messages from kWmUser up to 0x7FFF call OnUser directly, without the queue
// PostUser uses, numbered from kWmUser: kWmUser + 3 arrives as 3.
int64_t QvDialog::OnWindowMessage(const qvhost::QvWindowMessage& message) {
    if (message.message == qvhost::kWmClose) {
        close();
        return 0;
    }
    if (message.message == qvhost::kWmCopyData) return OnCopyData(message.wparam, message.data);
    if (message.message >= qvhost::kWmUser && message.message < 0x8000) {
        OnUser(static_cast<int>(message.message - qvhost::kWmUser), static_cast<int64_t>(message.wparam),
               message.lparam);
    }
    return 0;
}

// The default handling ends the dialog on OK and Cancel. An override that does not call it must
// end the dialog itself.
void QvDialog::OnCommand(int id, int /*code*/) {
    if (id == IDOK || id == IDCANCEL) EndDialog(id);
}

// Goes from logical to device pixels and then to design units of 96 to the inch. With a ratio of
// 1.5 and a Dpi() of 144, logical 6.6666 is device pixel 10, and 10 * 96 / 144 gives 6.
QPoint QvDialog::DesignPoint(const QPointF& logical) const {
    const double ratio = devicePixelRatioF();
    const int dpi = Dpi();
    // Rounded, not truncated: a device pixel comes back whole from its
    // fractional logical position.
    const int deviceX = static_cast<int>(std::lround(logical.x() * ratio));
    const int deviceY = static_cast<int>(std::lround(logical.y() * ratio));
    return QPoint(deviceX * 96 / dpi, deviceY * 96 / dpi);
}

// OnPaint draws the whole client area into an off-screen picture, which is then copied to the
// window in one go.
void QvDialog::paintEvent(QPaintEvent*) {
    QvDc dc(width(), height(), Dpi(), background_);
    OnPaint(dc);
    QImage picture = dc.Finish();
    // Tells Qt that the picture is already in device pixels; without it a scaled screen would
    // enlarge it a second time.
    picture.setDevicePixelRatio(devicePixelRatioF());
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
}

void QvDialog::timerEvent(QTimerEvent* event) {
    auto found = timerIds_.find(event->timerId());
    // Qt timers not started through SetTimer have no entry and are passed over. The entry is not
    // used after the call, so OnTimer may kill its own timer.
    if (found != timerIds_.end()) OnTimer(found->second);
}

void QvDialog::customEvent(QEvent* event) {
    if (event->type() == kUserEventType) {
        auto* user = static_cast<QvUserEvent*>(event);
        OnUser(user->n, user->w, user->l);
    }
}

void QvDialog::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            int id = defaultId_;
            for (const auto& [controlId, widget] : controls_) {
                // A focused push button, owner-drawn ones included, takes Enter ahead of the
                // default button.
                if (widget == focusWidget() && qobject_cast<QPushButton*>(widget) != nullptr) id = controlId;
            }
            OnCommand(id, kBnClicked);
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            OnCommand(IDCANCEL, kBnClicked);
            return;
        }
    }
    // Calls QWidget and not QDialog, whose own handling of Enter and Escape would click a button
    // or reject the dialog without asking OnCommand.
    QWidget::keyPressEvent(event);
}

void QvDialog::closeEvent(QCloseEvent* event) {
    // The window does not close by itself: it goes away if OnCommand calls EndDialog, so an
    // override can keep it open.
    event->ignore();
    OnCommand(IDCANCEL, kBnClicked);
}

void QvDialog::mousePressEvent(QMouseEvent* event) {
    const QPoint point = DesignPoint(event->position());
    if (event->button() == Qt::LeftButton) OnLButtonDown(point, event->modifiers());
    if (event->button() == Qt::RightButton) OnRButtonDown(point, event->modifiers());
}

void QvDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) OnLButtonUp(DesignPoint(event->position()), event->modifiers());
}

// Qt sends this in place of the second press, so a double click gives down, up, double click, up,
// with a single OnLButtonDown.
void QvDialog::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) OnLButtonDblClk(DesignPoint(event->position()), event->modifiers());
}

void QvDialog::mouseMoveEvent(QMouseEvent* event) { OnMouseMove(DesignPoint(event->position()), event->modifiers()); }

bool QvDialog::event(QEvent* event) {
    if (event->type() == QEvent::ScreenChangeInternal) {
        const int dpi = Dpi();
        // Moving to a screen with the same DPI changes nothing, and before initialisation there is
        // no earlier value to compare with. The new value is stored before OnDpiChanged runs, so a
        // further screen event during it is not reported twice.
        if (initialised_ && dpi != lastDpi_) {
            lastDpi_ = dpi;
            OnDpiChanged(dpi);
            update();
        }
    }
    return QDialog::event(event);
}
