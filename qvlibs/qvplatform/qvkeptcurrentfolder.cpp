#include "qvkeptcurrentfolder.h"

#include <fcntl.h>
#include <unistd.h>

namespace qvhost {

QvKeptCurrentFolder::QvKeptCurrentFolder() {
    // O_PATH needs no right to read the folder, only to reach it.
    handle_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

QvKeptCurrentFolder::~QvKeptCurrentFolder() {
    if (handle_ >= 0) {
        close(handle_);
    }
}

bool QvKeptCurrentFolder::MakeCurrentAgain() {
    return handle_ >= 0 && fchdir(handle_) == 0;
}

}  // namespace qvhost
