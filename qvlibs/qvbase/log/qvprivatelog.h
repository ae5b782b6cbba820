// The log writer of a program whose log may name what others must not read
// (the upload engine's replies and paths); the writer itself is log/qvlog.h.
#pragma once

// As SetLogDirectory, but the folder is made (or an existing one narrowed)
// readable and enterable by its owner alone (0700), the day files already in
// it are narrowed and new ones are made for the owner alone (0600). A folder
// that cannot be given those rights (a link, another user's folder) is used
// as SetLogDirectory would use it.
void SetPrivateLogDirectory(const char* folder);
