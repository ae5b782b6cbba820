// Volume mount points: GetVolumeNameForVolumeMountPoint,
// DeleteVolumeMountPoint and SetVolumeMountPoint, for drive letters.
//
// A drive letter is an entry of the host root's drive table ("drives.json",
// qvdrives.h). Taking a volume off its letter moves its entry into the
// table's list "volumesWithoutLetter" (its serial number written out, so the
// volume keeps its identity); giving it a letter moves it back under that
// letter. Each change rewrites "drives.json" whole, under its lock file
// ("drives.json.lock"), and reloads the table, so every reader sees the old
// table or the new one. Without "drives.json" the letters follow the host's
// mounts and cannot be changed here (50).
//
// Mount points are drive roots ("E:\", either case; "E:" counts too).
// Results are Win32 error numbers, 0 on success: 2 no volume there, 5 the
// table cannot be written, 50 no table to change, 87 not a drive root, 145
// the letter is in use already.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

// The volume's name, "\\?\Volume{...}\", made from its serial number and
// its host folder.
uint32_t GetVolumeNameForVolumeMountPoint(const std::string& mountPoint, std::string* volumeName);
// Takes the volume off the letter.
uint32_t DeleteVolumeMountPoint(const std::string& mountPoint);
// Gives the volume of that name (one without a letter) the letter; 145 when
// another volume has it, 2 when no volume without a letter has the name.
uint32_t SetVolumeMountPoint(const std::string& mountPoint, const std::string& volumeName);

}  // namespace qvhost
