// Pushing many files to the disk at once: a program that moved a batch of
// files into place without syncing each (QvMoveHandOverFile) makes them all
// durable with one sync of each file system they lie on, before it records
// them as done.
#pragma once

#include <string>
#include <vector>

// Syncs, once each, the file systems that hold the given suite paths (files
// or folders); paths that do not exist are passed over. False when a sync
// failed. Under a file system that stands in for the host's (tests) there is
// nothing to sync: true.
bool QvSyncFileSystemsOf(const std::vector<std::string>& suitePaths);
