/*
 * Works through the installer folder table, once to make folders and once to check them, and
 * collects failures as text lines instead of stopping at the first. CreateInstallerDirectories has
 * to run before CheckInstallerDirectories, because the check makes nothing and reports an absent
 * folder. For a checked folder, presence, kind and owner bits are tested in that order, and the
 * first test to fail ends that folder's turn.
 */
#include "entry/qvinstallerfolders.h"

#include <exception>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "qvcruntime.h"
#include "state/qvinstallerdirs.h"
#include "text/qvex.h"

void EnsureInstallerDirectoryPermissions(const char* path, unsigned mode) {
    unsigned current = 0;
    int error = qvhost::CrtStatMode(path, &current);
    // A failed read counts as no owner bits, so it shares the throw below with a folder whose
    // owner bits are all clear.
    const unsigned ownerBits = error == 0 ? (current & 0700) : 0;
    QvEx::ThrowIf(ownerBits == 0, "Couldn't read permmissions at \"%s\", errno %d", path, error);
    // Group and other bits play no part: with mode 0755, a folder at 0555 compares 0500 with 0700
    // and is changed, while one at 0700 is left alone.
    if (ownerBits != (mode & 0700)) {
        error = qvhost::CrtChmodOwnerBits(path, mode);
        QvEx::ThrowIf(error != 0, "Couldn't chmod file at \"%s\", errno %d", path, error);
    }
}

std::string CheckInstallerDirectories() {
    std::string failures;
    int count = 0;
    const QvInstallerDirInfo* table = InstallerDirTable(&count);
    for (int i = 0; i < count; ++i) {
        if (!table[i].check) {
            continue;
        }
        const char* path = InstallerDirInfoLookup(table[i].id);
        try {
            QvFileInfo info;
            QvEx::ThrowIf(!QvFile::GetInfoAboutFileOrDir(path, &info),
                          "Nothing present at filepath: \"%s\"", path);
            QvEx::ThrowIf(!info.isDirectory, "Item at filepath isn't a directory: \"%s\"", path);
            EnsureInstallerDirectoryPermissions(path, table[i].mode);
        } catch (const std::exception& failure) {
            const char* message = failure.what();
            failures += message != nullptr && message[0] != '\0' ? message : "Unknown exception";
            failures += "\n";
        }
    }
    return failures;
}

std::string CreateInstallerDirectories() {
    std::string failures;
    int count = 0;
    const QvInstallerDirInfo* table = InstallerDirTable(&count);
    for (int i = 0; i < count; ++i) {
        if (!table[i].create) {
            continue;
        }
        const char* path = InstallerDirInfoLookup(table[i].id);
        if (!QvFile::MakeSureDirectoryExists(path)) {
            failures += std::string("Couldn't create directory \"") + path + "\"\n";
        }
    }
    return failures;
}
