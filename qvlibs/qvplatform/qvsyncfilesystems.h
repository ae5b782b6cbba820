// Pushing many files to the disk at once: a program that moved a batch of
// files into place without syncing each (QvMoveHandOverFile) makes them all
// durable with one sync of each file system they lie on, before it records
// them as done.
#pragma once

#include <string>
#include <vector>

// Syncs, once each, the file systems that hold the given suite paths (files
// or folders), through the file system in use (QvFileSystem::Current()).
// False when a sync failed, or when a path names nothing, cannot be opened,
// or is a link or anything but a plain file or folder: each such path, and
// each whose file system failed its sync, is added to *unsynced (may be
// null). A caller that records files as durable records none of these.
bool QvSyncFileSystemsOf(const std::vector<std::string>& suitePaths, std::vector<std::string>* unsynced = nullptr);
