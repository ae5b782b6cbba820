/*
 * Moves volumes between drive letters by editing the JSON drive table, and makes volume names from
 * a drive's serial number and host folder. Deleting a mount point moves the entry from "drives" to
 * the letterless list together with its name; setting one finds the entry by that name and moves
 * it back. Both pass their change to EditDriveTable, which does the locking, reading, checking,
 * writing and reloading.
 */
#include "qvmountpoints.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "qvdrives.h"
#include "qvhost.h"
#include "qvhostfiles.h"
#include "qvwinerror.h"

namespace qvhost {

namespace {

using json = nlohmann::json;

constexpr char kWithoutLetter[] = "volumesWithoutLetter";

char UpperLetter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The letter of a drive root, or 0.
char LetterOfMountPoint(const std::string& mountPoint) {
    // Accepts "E:", "E:\" and "E:/"; longer paths such as "C:\Users\" give 0.
    if (mountPoint.size() < 2 || mountPoint.size() > 3 || mountPoint[1] != ':' ||
        (mountPoint.size() == 3 && mountPoint[2] != '\\' && mountPoint[2] != '/')) {
        return 0;
    }
    const char letter = UpperLetter(mountPoint[0]);
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// FNV-1a of the text.
uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    // Bytes are taken as unsigned, so a folder name outside ASCII hashes alike whether char is
    // signed or not; the product wraps modulo 2^64.
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

// The same serial number and folder always give the same name. The serial fills the first group
// and the hash the rest: 0x1122334455667788 ends the name in "-1122-3344-5566-778851560000}\". The
// text is 49 characters long, so it fits the buffer.
std::string VolumeNameOf(uint32_t serial, const std::string& hostFolder) {
    const uint64_t hash = Fnv1a(hostFolder);
    char name[64];
    std::snprintf(name, sizeof name, "\\\\?\\Volume{%08x-%04x-%04x-%04x-%012llx}\\", serial,
                  static_cast<unsigned>(hash >> 48), static_cast<unsigned>((hash >> 32) & 0xffff),
                  static_cast<unsigned>((hash >> 16) & 0xffff),
                  static_cast<unsigned long long>(hash & 0xffff) << 32 | 0x51560000ull);
    return name;
}

// Only the first character of "letter" counts, in either case. An entry of another shape is no
// match, which avoids the exception a wrong type would raise.
bool EntryHasLetter(const json& entry, char letter) {
    if (!entry.is_object() || !entry.contains("letter") || !entry["letter"].is_string()) {
        return false;
    }
    const std::string text = entry["letter"].get<std::string>();
    return !text.empty() && UpperLetter(text[0]) == letter;
}

// One edit of "drives.json" under its lock: change gets the parsed table and
// answers an error number; the table is written back when it answers 0.
template <typename Change>
uint32_t EditDriveTable(Change change) {
    const std::string path = HostRootPath(kDriveTableFileName);
    // Taken before the read and kept until the return, so that two edits cannot both start from
    // the same old table and lose one change.
    QvHostFileLock lock(path + ".lock", true);
    if (!lock.Held()) {
        return ERROR_ACCESS_DENIED;
    }
    std::string text;
    bool missing = false;
    if (!ReadHostFileText(path, &text, &missing)) {
        return missing ? ERROR_NOT_SUPPORTED : ERROR_ACCESS_DENIED;
    }
    // With exceptions off, broken JSON gives a discarded value, which is no object and is refused
    // below.
    json table = json::parse(text, nullptr, false);
    if (!table.is_object() || !table.contains("drives") || !table["drives"].is_array()) {
        return ERROR_ACCESS_DENIED;
    }
    if (!table.contains(kWithoutLetter) || !table[kWithoutLetter].is_array()) {
        table[kWithoutLetter] = json::array();
    }
    // On an error only the copy in memory is dropped; the file stays as it was.
    uint32_t error = change(&table);
    if (error != 0) {
        return error;
    }
    // The new table must pass the drive table's own parser before it replaces the file, so an edit
    // that parser refuses is not written.
    QvDriveTable check;
    if (!ParseDriveTable(table.dump(), &check, nullptr) ||
        !ReplaceHostFileText(path, table.dump(2) + "\n", 0644)) {
        return ERROR_ACCESS_DENIED;
    }
    ReloadDriveTable();
    return 0;
}

}  // namespace

uint32_t GetVolumeNameForVolumeMountPoint(const std::string& mountPoint, std::string* volumeName) {
    const char letter = LetterOfMountPoint(mountPoint);
    if (letter == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    QvDrive drive;
    if (!FindDrive(letter, &drive)) {
        return ERROR_FILE_NOT_FOUND;
    }
    *volumeName = VolumeNameOf(drive.serialNumber, drive.hostFolder);
    return 0;
}

uint32_t DeleteVolumeMountPoint(const std::string& mountPoint) {
    const char letter = LetterOfMountPoint(mountPoint);
    if (letter == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    QvDrive drive;
    if (!FindDrive(letter, &drive)) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The drive was looked up before the lock was taken, so its entry may be gone by now; the
    // search then ends in ERROR_FILE_NOT_FOUND.
    return EditDriveTable([&](json* table) -> uint32_t {
        json& drives = (*table)["drives"];
        for (auto entry = drives.begin(); entry != drives.end(); ++entry) {
            if (EntryHasLetter(*entry, letter)) {
                // A copy, because erasing the entry ends the life of the original.
                json moved = *entry;
                moved["serial"] = drive.serialNumber;
                // SetVolumeMountPoint finds the entry by this text. The old "letter" stays in the
                // entry until a new one overwrites it.
                moved["volume"] = VolumeNameOf(drive.serialNumber, drive.hostFolder);
                drives.erase(entry);
                (*table)[kWithoutLetter].push_back(moved);
                return 0;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

uint32_t SetVolumeMountPoint(const std::string& mountPoint, const std::string& volumeName) {
    const char letter = LetterOfMountPoint(mountPoint);
    if (letter == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    return EditDriveTable([&](json* table) -> uint32_t {
        // Checked before the name, so a letter in use answers ERROR_DIR_NOT_EMPTY even when no
        // waiting volume has that name.
        for (const json& entry : (*table)["drives"]) {
            if (EntryHasLetter(entry, letter)) {
                return ERROR_DIR_NOT_EMPTY;
            }
        }
        json& waiting = (*table)[kWithoutLetter];
        for (auto entry = waiting.begin(); entry != waiting.end(); ++entry) {
            if (entry->is_object() && entry->contains("volume") &&
                (*entry)["volume"] == volumeName) {
                json moved = *entry;
                // Not needed under a letter, where the name is worked out afresh; the serial
                // number stays, so the same name results.
                moved.erase("volume");
                moved["letter"] = std::string(1, letter);
                waiting.erase(entry);
                (*table)["drives"].push_back(moved);
                return 0;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

}  // namespace qvhost
