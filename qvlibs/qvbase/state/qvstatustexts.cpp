// The main window's status texts, thousands separators, the age of the host
// GUID, the private-key flag and the service's read-problem answer.
#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "files/qvreadxmlattr.h"
#include "log/qvlog.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvinterfacetexts.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"

namespace {

// Builds the main window's texts from one copy of the stored overview and answers some questions
// about this host from its GUID, settings and files. ComposeMainDialogStatusTexts may refresh the
// overview first, then fills each wanted output from the same copy, so file name and amounts
// belong together. Amounts take their separators from the interface locale. The private-key answer
// comes from a flag file, or from the host reply when that file is missing, and is yes where the
// one consulted cannot be read.
constexpr int64_t kMillisPerDay = 86400000;

// The thousands separator of the interface locale.
const char* LocaleThousandsSeparator() {
    const char* locale = QvSystem::GetUiLocale(false);
    for (const char* dotted : {"de_DE", "it_IT", "es_ES", "pt_BR", "ru_RU"}) {
        if (std::strcmp(locale, dotted) == 0) {
            return ".";
        }
    }
    // A locale not named here, such as en_US, gets the comma.
    return std::strcmp(locale, "fr_FR") == 0 ? " " : ",";
}

// "N file(s) / size": the count with separators and the word, then the bytes
// in KB, or in MB above 1,024 KB.
void ComposeAmountText(int64_t files, int64_t bytes, QvString* text) {
    // The count must go into an empty text because separators are placed by the whole text's
    // length; size is a string of its own for the same reason.
    text->Clear();
    QvUiUtil::AppendInt64WithLocaleSeparators(text, files);
    text->AppendChar(' ');
    QvString word;
    GetUtf8InterfaceText(files == 1 ? "file" : "files", &word);
    text->Append(&word);
    text->Append(" / ");
    // Divisions round down. 1 to 1,023 bytes are shown as 1 KB, exactly 1,024 KB stays in KB, and
    // 1,025 KB becomes 1 MB.
    int64_t kilobytes = bytes / 1024;
    int64_t megabytes = kilobytes / 1024;
    QvString size;
    if (bytes <= 0) {
        size.Set("0 KB");
    } else if (kilobytes == 0) {
        size.Set("1 KB");
    } else if (kilobytes > 1024) {
        QvUiUtil::AppendInt64WithLocaleSeparators(&size, megabytes);
        size.Append(" MB");
    } else {
        QvUiUtil::AppendInt64WithLocaleSeparators(&size, kilobytes);
        size.Append(" KB");
    }
    text->Append(&size);
}

void SetInterfaceText(const char* key, QvString* output) {
    if (output != nullptr) {
        GetUtf8InterfaceText(key, output);
    }
}

}  // namespace

// Expects plain digits, and a separator one character long; fewer than four digits stay as they
// are.
void QvUiUtil::InsertLocaleThousandsSeparators(QvString* number) {
    if (number == nullptr || number->GetLength() < 4) {
        return;
    }
    const char* separator = LocaleThousandsSeparator();
    number->Insert(number->GetLength() - 3, separator);
    // The offsets count separators already inserted: 7 is six digits and one separator. "1234567"
    // becomes "1234,567", now 8 long, then "1,234,567". "123456" becomes "123,456", which is not
    // longer than 7 and so gets no leading separator.
    for (int fromEnd : {7, 11, 15}) {
        if (number->GetLength() > fromEnd) {
            number->Insert(number->GetLength() - fromEnd, separator);
        }
    }
}

// Groups the whole text, not just the new digits, so text must be empty on entry: 12 appended to
// "abc" would give "ab,c12".
void QvUiUtil::AppendInt64WithLocaleSeparators(QvString* text, int64_t value) {
    if (text == nullptr) {
        return;
    }
    text->AppendInt64(value);
    InsertLocaleThousandsSeparators(text);
}

void QvUiUtil::ComposeMainDialogStatusTexts(QvString* selectedLabel, QvString* selectedAmount,
                                            QvString* scheduleLabel, QvString* scheduleText,
                                            QvString* remainingLabel, QvString* remainingAmount,
                                            QvString* transferLabel, QvString* currentFile) {
    // This form refreshes first; the other lets a caller show the overview already stored.
    ComposeMainDialogStatusTexts(true, selectedLabel, selectedAmount, scheduleLabel, scheduleText,
                                 remainingLabel, remainingAmount, transferLabel, currentFile);
}

void QvUiUtil::ComposeMainDialogStatusTexts(bool readStatusFirst, QvString* selectedLabel,
                                            QvString* selectedAmount, QvString* scheduleLabel,
                                            QvString* scheduleText, QvString* remainingLabel,
                                            QvString* remainingAmount, QvString* transferLabel,
                                            QvString* currentFile) {
    InitGlobalStatePaths();
    if (readStatusFirst) {
        // Called for its refresh of the stored overview; the answer itself is not needed.
        BackupIsTransmitting();
    }
    QvOverviewStatus overview;
    CopyLastOverview(&overview);
    if (currentFile != nullptr) {
        currentFile->Set(&overview.currentFile);
    }
    SetInterfaceText("MainDialog_Transferring", transferLabel);
    SetInterfaceText("MainDialog_SelectedForBackup", selectedLabel);
    SetInterfaceText("MainDialog_BackupSchedule", scheduleLabel);
    SetInterfaceText("MainDialog_RemainingFiles", remainingLabel);

    // A total of 0 within the first day is taken as not counted yet and shown as pending; from 24
    // hours on it is shown as a real 0. The remaining amount follows the same decision, even when
    // its own count is 0.
    bool counted = overview.totalFiles != 0 || GetDaysSinceFirstBackupEnded() >= 1;
    if (selectedAmount != nullptr) {
        if (counted) {
            ComposeAmountText(overview.totalFiles, overview.totalBytes, selectedAmount);
        } else {
            GetUtf8InterfaceText("MainDialog_Pending", selectedAmount);
        }
    }
    if (remainingAmount != nullptr) {
        if (counted) {
            ComposeAmountText(overview.remainingFiles, overview.remainingBytes, remainingAmount);
        } else {
            GetUtf8InterfaceText("MainDialog_Pending", remainingAmount);
        }
    }
    if (scheduleText != nullptr) {
        // Codes 0 and 1 share a text; an unknown code gets a fixed English one.
        switch (QvInfoManager::GetSettings().backupScheduleCode) {
            case 0:
            case 1: GetUtf8InterfaceText("ScheduleTab_Continuously", scheduleText); break;
            case 2: GetUtf8InterfaceText("ScheduleTab_OncePerDay", scheduleText); break;
            case 3: GetUtf8InterfaceText("ScheduleTab_OnlyWhenClickBackupNow", scheduleText); break;
            default: scheduleText->Set("Unknown backup schedule"); break;
        }
    }
}

// Counts from the time held in this host's GUID, not from a file about the backup. Whole days:
// 86,399,999 ms give 0 and 86,400,000 give 1.
int64_t QvUiUtil::GetDaysSinceFirstBackupEnded() {
    return (GetCurrentGmtMillis() - GetGmtMillisEmbeddedInThisHguid()) / kMillisPerDay;
}

bool QvUiUtil::GetIfUserHasPrivateEncryptionKey() {
    InitGlobalStatePaths();
    QvString flagFile = ReportsDirFilePath("qvflag_user_has_priv_encr_key.txt");
    // Only a flag file seen to be missing leaves the answer to the reply: one
    // the disk would not show is an unreadable one.
    QvString flag;
    const QvReadOutcome read = QvReadWholeFile(flagFile.GetCStr(), &flag);
    if (read != QvReadOutcome::kMissing) {
        if (read != QvReadOutcome::kRead) {
            QvLogPrintf("ERROR: QvUiUtil::GetIfUserHasPrivateEncryptionKey no read: %s",
                        flagFile.GetCStr());
            // Once the file is deleted, the next call finds no flag and asks the reply instead; if
            // the delete fails, the next call comes through here again.
            QvBestEffort(QvFile::DeleteFile(&flagFile),
                         "a consumed flag; a leftover is only taken again");
            return true;
        }
        // The first letter decides, in either case, so "True" and "t" both mean yes.
        return flag.GetCharAtLower(0) == 't';
    }
    // A reply that could not be read errs towards yes, as the flag file does.
    QvString hostKey;
    const QvXmlAttrOutcome reply =
        QvReadXmlAttribute(global_qvdc_synchostinfoXml.GetCStr(), "hostkey", &hostKey);
    if (reply == QvXmlAttrOutcome::kUnreadable) {
        QvLogPrintf("ERROR: QvUiUtil::GetIfUserHasPrivateEncryptionKey no read: %s",
                    global_qvdc_synchostinfoXml.GetCStr());
        return true;
    }
    // A reply without a hostkey is a no, unlike one that could not be read.
    return reply == QvXmlAttrOutcome::kFound && hostKey.GetCharAtLower(0) == 't';
}

// A fixed answer that reads nothing; state may be null.
bool QvUiUtil::GetQvWardenReadProblemState(QvString* state) {
    if (state != nullptr) {
        state->Set("yes_none");
    }
    return true;
}
