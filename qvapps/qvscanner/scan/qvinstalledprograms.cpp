// The installed-programs report.
#include "scan/qvinstalledprograms.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "log/qvlog.h"
#include "scan/qvscannerfiles.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvutil.h"

namespace {

constexpr int kWriteAttempts = 6;
constexpr int kMoveAttempts = 11;
constexpr int kRetrySleepMillis = 500;
// Has to match the marker in the decoded paths exactly. A row whose marker differs would be tested
// as a fixed path and not once per user.
constexpr char kUserPlaceholder[] = "%USER%";

// Several rows may share one code, one row for each place where a program may be installed. The
// order of the rows is the order of the letters in the report, so moving a row changes the
// report's text.
struct ProgramRow {
    // The path, "%USER%" standing for each user profile folder in turn,
    // stored obscured: its hexadecimal form with the first digit moved to the
    // end. Empty ends the table.
    const char* obscuredPath;
    char code;
};

// clang-format off
constexpr ProgramRow kPrograms[] = {
    // C:\Program Files (x86)\Dropbox\Client\Dropbox.exe
    {"33a5c50726f6772616d2046696c65732028783836295c44726f70626f785c436c69656e7"
     "45c44726f70626f782e6578654",
     'd'},
    // C:\Program Files\Dropbox\Client\Dropbox.exe
    {"33a5c50726f6772616d2046696c65735c44726f70626f785c436c69656e745c44726f706"
     "26f782e6578654",
     'd'},
    // %USER%\AppData\Roaming\Dropbox\bin\Dropbox.exe
    {"555534552255c417070446174615c526f616d696e675c44726f70626f785c62696e5c447"
     "26f70626f782e6578652",
     'd'},
    // C:\Program Files\Google\Drive File Stream
    {"33a5c50726f6772616d2046696c65735c476f6f676c655c44726976652046696c6520537"
     "47265616d4",
     'g'},
    // %USER%\AppData\Local\Microsoft\OneDrive\OneDrive.exe
    {"555534552255c417070446174615c4c6f63616c5c4d6963726f736f66745c4f6e6544726"
     "976655c4f6e6544726976652e6578652",
     'o'},
    // C:\Program Files\Microsoft OneDrive\OneDrive.exe
    {"33a5c50726f6772616d2046696c65735c4d6963726f736f6674204f6e6544726976655c4"
     "f6e6544726976652e6578654",
     'o'},
    // C:\Program Files\Common Files\Apple\Internet Services\iCloud.exe
    {"33a5c50726f6772616d2046696c65735c436f6d6d6f6e2046696c65735c4170706c655c4"
     "96e7465726e65742053657276696365735c69436c6f75642e6578654",
     'i'},
    // C:\Program Files (x86)\Common Files\Apple\Internet Services\iCloud.exe
    {"33a5c50726f6772616d2046696c65732028783836295c436f6d6d6f6e2046696c65735c4"
     "170706c655c496e7465726e65742053657276696365735c69436c6f75642e6578654",
     'i'},
    // C:\Program Files\Microsoft Office\root\Office16\OUTLOOK.EXE
    {"33a5c50726f6772616d2046696c65735c4d6963726f736f6674204f66666963655c726f6"
     "f745c4f666669636531365c4f55544c4f4f4b2e4558454",
     'm'},
    // C:\Program Files (x86)\Microsoft Office\root\Office16\OUTLOOK.EXE
    {"33a5c50726f6772616d2046696c65732028783836295c4d6963726f736f6674204f66666"
     "963655c726f6f745c4f666669636531365c4f55544c4f4f4b2e4558454",
     'm'},
    // C:\Program Files\Mozilla Thunderbird\thunderbird.exe
    {"33a5c50726f6772616d2046696c65735c4d6f7a696c6c61205468756e646572626972645"
     "c7468756e646572626972642e6578654",
     't'},
    // C:\Program Files\Adobe\Adobe Lightroom Classic\Lightroom.exe
    {"33a5c50726f6772616d2046696c65735c41646f62655c41646f6265204c69676874726f6"
     "f6d20436c61737369635c4c69676874726f6f6d2e6578654",
     'l'},
    // C:\Program Files (x86)\Quicken\qw.exe
    {"33a5c50726f6772616d2046696c65732028783836295c517569636b656e5c71772e65786"
     "54",
     'q'},
    {"", 0},
};
// clang-format on

// The path of a row: the last digit moved back to the front, then decoded.
bool RestorePath(const char* obscured, QvString* path) {
    QvString hex(obscured);
    int32_t length = hex.GetLength();
    // One byte takes two hexadecimal digits, so anything shorter cannot hold a path.
    if (length < 2) {
        return false;
    }
    // The last digit is copied before it is erased, then put in front. For example "33a4" becomes
    // "433a", which decodes to "C:". A new row has to be stored the same way, with its first digit
    // at the end.
    QvString last = hex.Substring(length - 1, 1);
    hex.Erase(length - 1, 1);
    hex.Insert(0, &last);
    return QvUtil::HexDecodeToQvString(hex.GetCStr(), path);
}

void FindUserFolders(QvStringVector* users) {
    QvString root("C:\\Users");
    QvFileInfoList entries;
    // When the folder cannot be listed the user list stays empty. Rows with the user marker then
    // match nothing, while rows with a fixed path are still checked and the report is still
    // written.
    if (!QvFile::GetListOfFileInfosInDir(&root, &entries)) {
        QvLog("CreateInstalledProgramsReport - Windows had trouble listing C:\\Users folder");
        return;
    }
    for (int32_t i = 0; i < entries.count; ++i) {
        // Entries are not filtered: a plain file or a shared profile is tried like any other and
        // simply yields no match. The name later takes the place of the whole marker and nothing
        // here puts "C:\Users" in front of it, so it has to be a full path.
        users->AddCopy(entries.items[i]->name->GetCStr());
    }
}

}  // namespace

// Collects one letter per match and not per program. If one fixed path with code 'd' exists and
// two users have the per-user program with the same code, the report reads "yes_ddd".
void CreateInstalledProgramsReport() {
    QvStringVector users;
    FindUserFolders(&users);
    QvString codes;
    // The row with the empty path ends the loop. Without it the loop would run past the end of the
    // table.
    for (const ProgramRow* row = kPrograms; row->obscuredPath[0] != '\0'; ++row) {
        QvString path;
        // A row that does not decode is left out without a log line, and the other rows are still
        // checked.
        if (!RestorePath(row->obscuredPath, &path)) {
            continue;
        }
        // A negative position means that the marker is absent, so the path is the same for all
        // users and is tested once.
        if (path.Find(0, kUserPlaceholder) < 0) {
            if (QvFile::FileExists(&path)) {
                codes.AppendChar(row->code);
            }
            continue;
        }
        for (int32_t u = 0; u < users.GetCount(); ++u) {
            // Works on a copy, because path has to keep its marker for the next user.
            QvString forUser(&path);
            forUser.ReplaceFirst(0, kUserPlaceholder, users.GetAt(u)->GetCStr());
            if (QvFile::FileExists(&forUser)) {
                codes.AppendChar(row->code);
            }
        }
    }
    // With no match codes is empty, so appending it below leaves "no_none" as it is.
    QvString content(codes.IsEmpty() ? "no_none" : "yes_");
    content.Append(&codes);

    QvString report;
    GetReportsFilePath(kInstalledProgramsFileName, &report);
    QvFile::ReplaceResult result = QvFile::ReplaceFileThroughTemporary(
        &report, &content, kWriteAttempts, kMoveAttempts, kRetrySleepMillis);
    // Both kinds of failure are only logged. The caller gets no result and the scan is not held up
    // by a missing report.
    if (result == QvFile::ReplaceResult::kWriteFailed) {
        QvLogPrintf("ERROR: CreateInstalledProgramsReport - could not write out tmpFileName=%s.tmp",
                    report.GetCStr());
    } else if (result == QvFile::ReplaceResult::kMoveFailed) {
        QvLogPrintf(
            "ERROR: CreateInstalledProgramsReport - could not AtomicSwapIn tmpFileName=%s.tmp",
            report.GetCStr());
    } else {
        QvLog("Successfully wrote out install report");
    }
}
