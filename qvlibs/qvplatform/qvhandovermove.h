// Moving a hand-over file: one that lives only while one run of the suite
// uses it (an instruction, payload or result file passed between two of its
// processes), which a crash may lose.
#pragma once

#include <string>

// As QvFileSystem::Move (one step, the same refusals and errors) without
// pushing the file or its folder to the disk first. Under a file system that
// stands in for the host's (tests), it is that file system's Move.
bool QvMoveHandOverFile(const std::string& from, const std::string& to);
