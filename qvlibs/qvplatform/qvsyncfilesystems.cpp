/*
 * Forwards the batch to the file system in use and returns its answer.
 */
#include "qvsyncfilesystems.h"

#include "qvfs.h"

bool QvSyncFileSystemsOf(const std::vector<std::string>& suitePaths, std::vector<std::string>* unsynced) {
    return QvFileSystem::Current()->SyncFileSystemsOf(suitePaths, unsynced);
}
