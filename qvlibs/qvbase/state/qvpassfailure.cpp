/*
 * Keeps a single XML record of the last failed backup pass, shared by the programs that report
 * one. A new failure replaces the whole record through a temporary file. Reading finds the
 * attributes by name and treats a record without a positive time as none. Forgetting reads first
 * and deletes only a record whose program matches, so a record that cannot be read is left where
 * it is.
 */
#include "state/qvpassfailure.h"

#include "files/qvfile.h"
#include "text/qvtime.h"

namespace {

constexpr int kWriteAttempts = 2;
constexpr int kMoveAttempts = 10;
constexpr int kSleepMillis = 100;

QvString RecordPath() {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append(kQvLastPassFailedFile);
    return path;
}

}  // namespace

bool QvRecordPassFailure(const char* program, const char* reason) {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                 "a write into it says when it is missing");
    // Both texts end up inside quoted attributes, where a bare quote or ampersand would break the
    // record. Null is written as an empty attribute.
    QvString escapedProgram;
    QvString escapedReason;
    QvFile::XmlEscape(program != nullptr ? program : "", &escapedProgram);
    QvFile::XmlEscape(reason != nullptr ? reason : "", &escapedReason);
    char local[kDateTimeCharsSize];
    GetLocalDateTimeChars(local);
    QvString xml("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n");
    xml.AppendFormat("<lastpassfailed program=\"%s\" gmt_millis=\"%lld\" localdatetime=\"%s\" "
                     "reason=\"%s\" />\n</contents>\n",
                     escapedProgram.GetCStr(), static_cast<long long>(GetCurrentGmtMillis()),
                     local, escapedReason.GetCStr());
    const QvString path = RecordPath();
    return QvFile::ReplaceFileThroughTemporary(&path, &xml, kWriteAttempts, kMoveAttempts,
                                               kSleepMillis) ==
           QvFile::ReplaceResult::kReplaced;
}

bool QvForgetPassFailure(const char* program) {
    QvPassFailure failure;
    // Having nothing to delete counts as success. For example, forgetting "qvscanner" leaves a
    // record written by "qvuplink" in place and returns true.
    if (!QvReadPassFailure(&failure) || !failure.program.Equals(program)) {
        return true;
    }
    const QvString path = RecordPath();
    return QvFile::DeleteFile(&path);
}

bool QvReadPassFailure(QvPassFailure* failure) {
    const QvString path = RecordPath();
    QvString text;
    if (!QvFile::ReadFileIntoQvString(path.GetCStr(), &text)) {
        return false;
    }
    return QvParsePassFailure(text.GetCStr(), failure);
}

bool QvParsePassFailure(const char* text, QvPassFailure* failure) {
    QvString millis;
    // The time goes into a local and is checked before failure is touched, so a refused text
    // changes nothing in it.
    if (text == nullptr || failure == nullptr ||
        !QvFile::GetUniqueStrAttrFromXmlSnippet(text, "gmt_millis", &millis) ||
        millis.ToInt64(0) <= 0) {
        return false;
    }
    failure->gmtMillis = millis.ToInt64(0);
    // These results are not checked: the time alone decides whether there is a record.
    QvFile::GetUniqueStrAttrFromXmlSnippet(text, "program", &failure->program);
    QvFile::GetUniqueStrAttrFromXmlSnippet(text, "localdatetime", &failure->localDateTime);
    QvFile::GetUniqueStrAttrFromXmlSnippet(text, "reason", &failure->reason);
    return true;
}
