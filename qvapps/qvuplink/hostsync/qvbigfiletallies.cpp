/*
 * Reads the big-file list line by line, keeps the lines whose size falls in the caller's band, and
 * sums their bytes under a key of flag and extension such as "f_mkv". The keys, and the keys with
 * their totals, then each pass through ComposeList, which sorts them, strips the flags and cuts
 * long results. Totals stay in bytes until that last step, so rounding to gigabytes happens once
 * per key and not per file. Both outputs are set to "_" first, and each early return relies on
 * that.
 */
#include "hostsync/qvbigfiletallies.h"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvinstallerdirs.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

constexpr int32_t kReaderCacheBytes = 5000000;
// A cut list ends shorter than its limit: 60 + 7 characters of "___xxxx" make 67, and 110 + 7 make
// 117.
constexpr int32_t kExtensionsLimit = 70;
constexpr int32_t kExtensionsCut = 60;
constexpr int32_t kSizesLimit = 120;
constexpr int32_t kSizesCut = 110;
constexpr int64_t kMostGigabytes = 10000001;
constexpr int64_t kBytesPerGigabyte = 1000000000;
constexpr int64_t kMostBytes = std::numeric_limits<int64_t>::max();

// The decimal digits from the third character on. A digit run beyond what
// 64 bits hold (no file is that large: the line is damaged) reads as the
// largest value, which lies above every band's highest size.
int64_t SizeOfLine(const QvString& line) {
    int64_t size = 0;
    for (int32_t i = 2; i < line.GetLength(); ++i) {
        const char c = line.GetCharAt(i);
        if (c < '0' || c > '9') {
            break;
        }
        const int digit = c - '0';
        // Tested before multiplying, since signed overflow is undefined. After 922337203685477580
        // a digit 7 still fits and gives exactly the largest value; a digit 8 does not.
        if (size > (kMostBytes - digit) / 10) {
            return kMostBytes;
        }
        size = size * 10 + digit;
    }
    return size;
}

// A key's total stops at the largest value instead of wrapping round.
int64_t AddBytes(int64_t total, int64_t size) {
    // Both values are zero or more, so the subtraction cannot overflow, whereas testing total +
    // size could.
    return size > kMostBytes - total ? kMostBytes : total + size;
}

// Decimal gigabytes, rounded half up, 1 to kMostGigabytes.
int64_t Gigabytes(int64_t bytes) {
    // Compares the remainder with half a gigabyte instead of adding the half first, which could
    // overflow near the largest value. 1,499,999,999 gives 1 + 0, and 14,500,000,000 gives 14 + 1
    // = 15.
    const int64_t rounded =
        bytes / kBytesPerGigabyte + (bytes % kBytesPerGigabyte >= kBytesPerGigabyte / 2 ? 1 : 0);
    return rounded < 1 ? 1 : rounded > kMostGigabytes ? kMostGigabytes : rounded;
}

std::string ExtensionOfLine(const QvString& line) {
    std::string extension;
    // Searches the whole line, so a file without a dot may find one in a folder name. For
    // "C:\backup.old\file" the loop collects "old", meets the "\" and clears it, which gives
    // "noext".
    const int32_t dot = line.FindCharReverse(line.GetLength() - 1, '.');
    if (dot >= 0 && dot < line.GetLength() - 1) {
        for (int32_t i = dot + 1; i < line.GetLength(); ++i) {
            const char c = line.GetCharAt(i);
            if (c == '/' || c == '\\') {
                extension.clear();
                break;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                continue;
            }
            // "_" separates the items and the totals in the lists, so it must not occur inside an
            // extension.
            extension += c == '_' ? '-' : QvToLowerAscii(c);
        }
    }
    if (extension.empty()) {
        return "noext";
    }
    // Numbered parts such as ".001" and ".002" thus share the key "nnn" instead of filling the
    // list one by one.
    if (extension.find_first_not_of("0123456789") == std::string::npos) {
        return std::string(extension.size(), 'n');
    }
    return extension;
}

// Appends the text of one key or entry (without the flag and "_") to the
// list, with the separator and the "t" marker before it.
void AppendItem(QvString* list, const QvString* item, bool* first, bool* seenT) {
    if (!*first) {
        list->AppendChar('_');
    }
    // Relies on sorted input, where the "t" items follow all "f" items. After "f_mkv" the
    // separator and the marker give "f_mkv____t_iso"; without any "f" item the list reads
    // "f____t_iso".
    if (item->GetCharAt(0) == 't' && !*seenT) {
        list->Append("___t_");
        *seenT = true;
    }
    list->Append(item->GetCStr() + 2);
    *first = false;
}

QvString ComposeList(QvStringVector* items, bool withGigabytes, int32_t limit, int32_t cut) {
    // Sorts the caller's vector in place. Byte order puts "f" before "t", which the single marker
    // of AppendItem needs.
    items->Sort(QvStringVector::ByteOrder);
    QvString list("f_");
    bool first = true;
    bool seenT = false;
    for (int32_t i = 0; i < items->GetCount(); ++i) {
        QvString item(items->GetAt(i));
        if (withGigabytes) {
            // The text after the last "_" is the byte total that GetBigFileExtensions appended:
            // "f_mkv_6000000000" becomes "f_mkv_6".
            const int32_t at = item.FindCharReverse(item.GetLength() - 1, '_');
            const int64_t bytes = item.Substring(at + 1, item.GetLength()).ToInt64(0);
            item.Erase(at + 1, item.GetLength());
            item.AppendInt64(Gigabytes(bytes));
        }
        AppendItem(&list, &item, &first, &seenT);
    }
    if (list.GetLength() > limit) {
        list.Erase(cut, list.GetLength());
        list.Append("___xxxx");
    }
    return list;
}

}  // namespace

void GetBigFileExtensions(QvString* extensions, QvString* sizes, int64_t lowestSize,
                          int64_t highestSize) {
    extensions->Set("_");
    sizes->Set("_");
    QvString path(InstallerDirInfoLookup(kQvDirScanners));
    path.Append("bigfilelist.dat");
    // A missing list is an ordinary case and is not logged, unlike one that exists but cannot be
    // opened.
    if (!QvFile::FileExists(&path)) {
        return;
    }
    QvFastFileReader reader;
    QvString error;
    if (!reader.QvSetRamCacheSize(kReaderCacheBytes, &error) ||
        !reader.QvOpenFileReadOnly(path.GetCStr(), &error)) {
        QvLogPrintf(
            "GetBigFileExtensions could not open bigFilesLogName could not QvOpenFileReadOnly F, "
            "err=%s, filename=%s",
            error.GetCStr(), path.GetCStr());
        return;
    }
    // Key ("f_mkv") -> total bytes, and the keys in order of first appearance.
    std::unordered_map<std::string, int64_t> totals;
    QvStringVector keys;
    QvString line;
    while (reader.QvReadOneLine(&line, &error)) {
        const char flag = line.GetCharAt(0);
        if (flag != 't' && flag != 'f') {
            continue;
        }
        const int64_t size = SizeOfLine(line);
        // The upper bound is exclusive, so adjoining bands do not count a file twice, and a size
        // that SizeOfLine capped is dropped even when highestSize is the largest value.
        if (size < lowestSize || size >= highestSize) {
            continue;
        }
        std::string key = std::string(1, flag) + "_" + ExtensionOfLine(line);
        // emplace leaves an existing total alone and returns its entry, so the 0 applies to a new
        // key only and a key enters the vector once.
        auto [entry, added] = totals.emplace(key, 0);
        entry->second = AddBytes(entry->second, size);
        if (added) {
            keys.AddCopy(key.c_str());
        }
    }
    if (keys.GetCount() == 0) {
        return;
    }
    QvStringVector entries;
    for (int32_t i = 0; i < keys.GetCount(); ++i) {
        QvString entry(keys.GetAt(i));
        entry.AppendChar('_');
        // The lookup finds its key, because keys enter the vector only after they are in the map.
        entry.AppendInt64(totals[keys.GetAt(i)->GetCStr()]);
        entries.AddCopy(entry.GetCStr());
    }
    *extensions = ComposeList(&keys, false, kExtensionsLimit, kExtensionsCut);
    *sizes = ComposeList(&entries, true, kSizesLimit, kSizesCut);
}
