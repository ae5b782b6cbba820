// A window's identity among the suite's programs: registers a QvDialog in
// the window registry (qvwindowregistry.h) under a class and a title, so
// another program finds it with FindWindow and passes it messages. Each
// message runs QvDialog::OnWindowMessage on the window's thread (through
// the Qt event loop); a sent message is answered with its result. A message
// that arrives while the window is gone is dropped (the sender times out).
#pragma once

#include <string>

#include "qvwindowregistry.h"

class QvDialog;

class QvWindowIdentity {
public:
    QvWindowIdentity() = default;
    ~QvWindowIdentity() { Unregister(); }
    QvWindowIdentity(const QvWindowIdentity&) = delete;
    QvWindowIdentity& operator=(const QvWindowIdentity&) = delete;

    // False when the registry refused (see QvWindowRegistration::Register).
    bool Register(QvDialog* window, const std::string& className, const std::string& title);
    // Rewrites the entry with a new title (the language changed).
    bool SetTitle(const std::string& title) { return registration_.SetTitle(title); }
    // Unregister before the window is destroyed (the destructor does it too).
    void Unregister() { registration_.Unregister(); }
    qvhost::QvWindowHandle Handle() const { return registration_.Handle(); }

private:
    qvhost::QvWindowRegistration registration_;
};
