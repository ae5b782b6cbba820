#include "bucket/qvr7hide.h"

#include <cstring>

#include "bucket/qvfastflat.h"
#include "bucket/qvr7flags.h"
#include "bucket/qvr7say.h"
#include "files/qvfastfilereader.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "text/qvhashtable.h"

bool R7_HideOrDeleteAllOldVersions(const QvString& bucketListFileName, const QvString& flagOptions,
                                   QvHashTable* lastModHash, const QvString& apiUrl,
                                   const QvString& accountAuthToken, const QvString& bucketName,
                                   const QvString& bucketId) {
    QvFastFileReader reader;
    QvString error;
    reader.QvSetRamCacheSize(QvFastFileReader::kDefaultCacheSize, &error);
    if (!reader.QvOpenFileReadOnly(bucketListFileName.GetCStr(), &error)) {
        QvLogPrintf("ERROR: R7_HideOrDeleteAllOldVersions,  could not "
                    "R7_HideOrDeleteAllOldVersions, err=%s, filename=%s",
                    error.GetCStr(), bucketListFileName.GetCStr());
        return false;
    }
    const bool dryRun = R7_FlagsHave(flagOptions, 'n');
    const bool deleting = R7_FlagsHave(flagOptions, 'x');
    QvString line, eventTime, fileId, name, lastModified, size, storedName, reply;
    bool suffix = false;
    while (reader.QvReadOneLine(&line, &error)) {
        if (line.GetLength() < kFastFlatMinSimpleLength || line.GetCharAt(0) == '#')
            continue;
        if (line.GetCharAt(0) != 's' && line.GetCharAt(0) != 'v') {
            QvLogPrintf("ERROR: R7_Read_FastFlat_FileIntoLastModHash - bad line, skipping and "
                        "continuing: %s",
                        line.GetCStr());
            continue;
        }
        if (!R7_Parse_FastFlat_PullFileIdAndFileName(line, &eventTime, &fileId, &name,
                                                     &lastModified, &size, &suffix, nullptr))
            continue;
        void* newest = nullptr;
        if (!lastModHash->Lookup(name.GetCStr(), &newest) || newest == nullptr ||
            std::memcmp(newest, lastModified.GetCStr(), 16) == 0)
            continue;

        // The name that was uploaded: with its suffix when it carried one.
        if (suffix)
            R7_AppendLastModifiedSuffix(name, lastModified.GetCStr() + 4, &storedName);
        else
            storedName.Set(&name);
        const char* done = deleting ? "Deleted old version (cleanup) of " :
                                      "Hid old version (cleanup) of ";
        if (dryRun) {
            R7_SayOnly(flagOptions,
                       QvString("%s%s:%s", done, bucketName.GetCStr(), name.GetCStr()));
            continue;
        }
        if (deleting) {
            if (QvHttp::R7_delete_file_version(&apiUrl, &fileId, &accountAuthToken, &storedName,
                                               &reply)) {
                R7_Say(flagOptions, QvString("%s%s:%s", done, bucketName.GetCStr(), name.GetCStr()));
            } else {
                R7_Say(flagOptions, QvString("ERROR: call to QvHttp::R7_delete_file_version failed "
                                             "for fileId: %s, json_results:%s",
                                             fileId.GetCStr(), reply.GetCStr()));
            }
        } else if (QvHttp::R7_hide_file(&apiUrl, &bucketId, &accountAuthToken, &storedName,
                                        &reply)) {
            R7_Say(flagOptions, QvString("%s%s:%s", done, bucketName.GetCStr(), name.GetCStr()));
        } else {
            R7_Say(flagOptions, QvString("ERROR: call to QvHttp::R7_hide_file failed for "
                                         "fileName: %s, json_results:%s",
                                         storedName.GetCStr(), reply.GetCStr()));
        }
    }
    return true;
}

void Function_HideFileInR7(const char* key, void* value, void* context) {
    QvR7HideContext& c = *static_cast<QvR7HideContext*>(context);
    const char* lastModified = static_cast<const char*>(value);
    c.storedName.Set(key);
    // A bucket name that carried no suffix (its value all dashes) is stored
    // under its plain name, so that is the name to hide.
    const bool plain = R7_FlagsHave(c.flagOptions, 's') || lastModified == nullptr ||
                       lastModified[4] == '-';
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
        c.message.Format("ERROR: Function_HideFileInR7 - call to QvHttp::R7_hide_file failed for "
                         "Name: %s, json_results:%s",
                         c.storedName.GetCStr(), c.reply.GetCStr());
    }
    R7_Say(c.flagOptions, c.message);
}
