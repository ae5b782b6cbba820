/*
 * Shows one icon in the desktop's notification area and hands its clicks to the owner as message
 * numbers. Without an area, adding fails and a timer polls for one; when it appears, the
 * taskbar-created handler runs, and the owner has to add the icon again from there, since a failed
 * add keeps nothing. A second host made of plain fields serves tests.
 */
#include "tray/qvtrayhost.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// How often a missing notification area is looked for.
constexpr int kTrayWatchMs = 2000;
}  // namespace

// Defined here because the header only forward-declares the Qt classes that its unique_ptr members
// must destroy.
QvSystemTrayHost::QvSystemTrayHost() = default;
QvSystemTrayHost::~QvSystemTrayHost() = default;

bool QvSystemTrayHost::AddIcon(const QIcon& icon, const std::string& tip) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!trayWatch_) {
            trayWatch_ = std::make_unique<QTimer>();
            trayWatch_->setInterval(kTrayWatchMs);
            QObject::connect(trayWatch_.get(), &QTimer::timeout, [this] {
                if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
                // Stopped before the handler runs, because that handler may call AddIcon, which
                // restarts the watch if the area has gone again.
                trayWatch_->stop();
                DeliverTaskbarCreated();
            });
        }
        trayWatch_->start();
        return false;
    }
    // Built once, so a repeated call changes picture and tip without connecting a second click
    // handler.
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
                case QSystemTrayIcon::Trigger:
                    DeliverMouse(kTrayLButtonDown);
                    break;
                case QSystemTrayIcon::DoubleClick:
                    DeliverMouse(kTrayLButtonDblClk);
                    break;
                case QSystemTrayIcon::Context:
                    DeliverMouse(kTrayRButtonDown);
                    break;
                default:
                    break;
            }
        });
    }
    icon_->setIcon(icon);
    icon_->setToolTip(QString::fromStdString(tip));
    // Qt registers the icon again by itself when the tray comes back.
    icon_->show();
    return true;
}

bool QvSystemTrayHost::DeleteIcon() {
    // Ends a pending watch too, yet still returns false when no icon exists.
    if (trayWatch_) trayWatch_->stop();
    if (!icon_) return false;
    icon_->hide();
    icon_.reset();
    return true;
}

QPoint QvSystemTrayHost::CursorPosition() const { return QCursor::pos(); }

bool QvSystemTrayHost::ControlOrAltHeld() const {
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    return (held & (Qt::ControlModifier | Qt::AltModifier)) != 0;
}

bool QvFakeTrayHost::AddIcon(const QIcon& icon, const std::string& tip) {
    if (!available_) return false;
    shown_ = true;
    ++adds_;
    tip_ = tip;
    // A null icon lists no sizes and leaves an invalid QSize.
    const QList<QSize> sizes = icon.availableSizes();
    iconSize_ = sizes.isEmpty() ? QSize() : sizes.first();
    return true;
}

bool QvFakeTrayHost::DeleteIcon() {
    const bool had = shown_;
    shown_ = false;
    return had;
}
