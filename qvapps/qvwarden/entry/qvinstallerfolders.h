// The check of the installer's folders that "-make_into_service" runs after
// making the data folders: every folder of the installer folder table must
// exist, be a folder, and keep its owner permission bits (a folder that
// lost them, such as one made read-only, gets them back).
#pragma once

#include <string>

// Checks every folder of the table with the check flag, in table order, and
// returns one line (the failure's message and a line feed) per folder that
// failed; empty when all passed. Nothing is logged.
std::string CheckInstallerDirectories();

// Makes the owner bits of the folder (suite path) equal mode (0700 mask);
// throws QvEx with "Couldn't read permmissions at \"path\", errno N" or
// "Couldn't chmod file at \"path\", errno N".
void EnsureInstallerDirectoryPermissions(const char* path, unsigned mode);

// Makes every folder of the table with the create flag; one line
// "Couldn't create directory \"path\"" per folder that could not be made.
std::string CreateInstallerDirectories();
