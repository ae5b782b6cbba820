#include "host/qvwindowidentity.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "host/qvdialog.h"

bool QvWindowIdentity::Register(QvDialog* window, const std::string& className, const std::string& title) {
    QPointer<QvDialog> target(window);
    // The work is queued on the application (which outlives every window)
    // and looks at the window only on the window's thread.
    auto dispatcher = [target](std::function<void()> work) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [target, work = std::move(work)] {
                if (!target.isNull()) work();
            },
            Qt::QueuedConnection);
    };
    auto handler = [target](const qvhost::QvWindowMessage& message) -> int64_t {
        return target.isNull() ? 0 : target->OnWindowMessage(message);
    };
    return registration_.Register(className, title, handler, dispatcher);
}
