/*
 * Takes bucket files out of the current view by hiding them or, for older versions, deleting them
 * on request. The cleanup reads the bucket's list line by line and holds each line against the
 * hash, which must already be filled from that list; names missing from it are left alone. The
 * other function is called for single hash entries and gets the rest from its context. Both
 * rebuild the stored name from plain name and time, because the bucket knows the file by that
 * name. A failed request is reported and the walk goes on.
 */
#include "bucket/qvr7hide.h"

#include "bucket/qvfastflat.h"
#include "bucket/qvr7flags.h"
#include "bucket/qvr7say.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "text/qvhashtable.h"

bool R7_HideOrDeleteAllOldVersions(const QvString& bucketListFileName, const QvString& flagOptions,
                                   QvHashTable* lastModHash, const QvString& apiUrl,
                                   const QvString& accountAuthToken, const QvString& bucketName,
                                   const QvString& bucketId) {
    const bool dryRun = R7_FlagsHave(flagOptions, 'n');
    const bool deleting = R7_FlagsHave(flagOptions, 'x');
    // Reused from line to line. For a.txt with the field "0000000000001000" the suffix takes the
    // last twelve digits, so the name becomes "a.txt_#m000000001000#.txt".
    QvString storedName;
    QvString reply;
    QvString error;
    const bool read =
        R7_ForEachParsedFastFlatLine(bucketListFileName, &error, [&](const QvFastFlatFields& f) {
            void* newest = nullptr;
            // An equal field means this line is the newest, so two lines with the same greatest
            // time are both kept.
            if (!lastModHash->Lookup(f.fileName.GetCStr(), &newest) || newest == nullptr ||
                R7_CompareLastModifiedFields(static_cast<const char*>(newest),
                                             f.lastModified.GetCStr()) == 0)
                return true;

            // The name that was uploaded: with its suffix when it carried one.
            if (f.hadLastModifiedSuffix)
                R7_AppendLastModifiedSuffix(f.fileName, f.lastModified.GetCStr() + 4, &storedName);
            else
                storedName.Set(&f.fileName);
            const char* done =
                deleting ? "Deleted old version (cleanup) of " : "Hid old version (cleanup) of ";
            const QvString doneLine(
                QvString("%s%s:%s", done, bucketName.GetCStr(), f.fileName.GetCStr()));
            if (dryRun) {
                R7_SayOnly(flagOptions, doneLine);
                return true;
            }
            if (deleting) {
                // The file id picks the one version to remove, so other versions under the same
                // stored name are not touched.
                if (QvHttp::R7_delete_file_version(&apiUrl, &f.fileId, &accountAuthToken,
                                                   &storedName, &reply))
                    R7_Say(flagOptions, doneLine);
                else
                    R7_Say(flagOptions,
                           QvString("ERROR: call to QvHttp::R7_delete_file_version "
                                    "failed for fileId: %s, json_results:%s",
                                    f.fileId.GetCStr(), QvHttpJsonForLog(&reply).c_str()));
            } else if (QvHttp::R7_hide_file(&apiUrl, &bucketId, &accountAuthToken, &storedName,
                                            &reply)) {
                R7_Say(flagOptions, doneLine);
            } else {
                R7_Say(flagOptions,
                       QvString("ERROR: call to QvHttp::R7_hide_file failed for "
                                "fileName: %s, json_results:%s",
                                storedName.GetCStr(), QvHttpJsonForLog(&reply).c_str()));
            }
            return true;
        });
    if (!read)
        QvLogPrintf(
            "ERROR: R7_HideOrDeleteAllOldVersions,  could not "
            "R7_HideOrDeleteAllOldVersions, err=%s, filename=%s",
            error.GetCStr(), bucketListFileName.GetCStr());
    return read;
}

void Function_HideFileInR7(const char* key, void* value, void* context) {
    QvR7HideContext& c = *static_cast<QvR7HideContext*>(context);
    const char* lastModified = static_cast<const char*>(value);
    // The plain name is the starting value and stays when no suffix applies.
    c.storedName.Set(key);
    // A bucket name that carried no suffix (its value all dashes) is stored
    // under its plain name, so that is the name to hide.
    const bool plain =
        R7_FlagsHave(c.flagOptions, 's') || lastModified == nullptr || lastModified[4] == '-';
    // The key is without suffix, so "c.txt" with "0000000000000007" has to become
    // "c.txt_#m000000000007#.txt" before the bucket can find it.
    if (!plain) {
        const QvString name(key);
        R7_AppendLastModifiedSuffix(name, lastModified + 4, &c.storedName);
    }
    if (R7_FlagsHave(c.flagOptions, 'n')) {
        R7_SayOnly(c.flagOptions,
                   QvString("- %s:%s", c.bucketName.GetCStr(), c.storedName.GetCStr()));
        return;
    }
    if (QvHttp::R7_hide_file(&c.apiUrl, &c.bucketId, &c.accountAuthToken, &c.storedName,
                             &c.reply)) {
        c.message.Format("- %s:%s", c.bucketName.GetCStr(), c.storedName.GetCStr());
    } else {
        c.message.Format(
            "ERROR: Function_HideFileInR7 - call to QvHttp::R7_hide_file failed for "
            "Name: %s, json_results:%s",
            c.storedName.GetCStr(), QvHttpJsonForLog(&c.reply).c_str());
    }
    // The callback returns nothing, so this message is the one sign a caller gets of a failed
    // hide.
    R7_Say(c.flagOptions, c.message);
}
