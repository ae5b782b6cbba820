// The tray program's window as the installer finds it (class "QVNOTIFY",
// title "qvnotify"), registered by the test itself: it remembers whether it
// was asked to close.
#pragma once

#include <atomic>

#include "qvwaituntil.h"
#include "qvwindowregistry.h"

class QvFakeTrayWindow {
public:
    QvFakeTrayWindow() {
        registered_ = window_.Register("QVNOTIFY", "qvnotify",
                                       [this](const qvhost::QvWindowMessage& message) -> int64_t {
                                           if (message.message == qvhost::kWmClose) {
                                               closeAsked_ = true;
                                           }
                                           return 0;
                                       });
    }
    bool Registered() const { return registered_; }
    // Whether a WM_CLOSE reached the window within a few seconds (a posted
    // message is handled on the registry's own thread).
    bool WasAskedToClose() {
        return QvWaitUntil([this] { return closeAsked_.load(); }, 10);
    }

private:
    std::atomic<bool> closeAsked_{false};
    bool registered_ = false;
    qvhost::QvWindowRegistration window_;
};
