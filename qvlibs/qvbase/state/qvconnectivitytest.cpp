// QvUiUtil: the threaded connectivity test.
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvdeployment.h"
#include "qvplatformprocess.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Without a leading slash, because it is appended to addresses that already end in one. The suffix
// below has the slash, so that cutting it off leaves an address without a trailing slash.
constexpr char kClientVersionPath[] = "api/clientversion.xml";
constexpr char kClientVersionSuffix[] = "/api/clientversion.xml";
constexpr int kMaxUrls = 50;
constexpr int64_t kWaitLimitMillis = 30000;
constexpr int64_t kStartSpacingMillis = 30;
// The last failed attempt returns without a pause, so a file that stays unreadable costs ten
// pauses of 300 ms, 3 seconds in all.
constexpr int kReadAttempts = 11;
constexpr int64_t kReadRetryMillis = 300;

unsigned ProcessId() {
    return QvPlatformCurrentProcessId();
}

// Addresses beyond the limit are dropped silently. The longest list composed here has seven: three
// production authorities, the configured one and three sites.
void AddUrl(QvStringVector* urls, const QvString& url) {
    if (urls->GetCount() < kMaxUrls) {
        urls->AddCopy(url.GetCStr());
    }
}

// "https://ca" + cluster + "." + domain + "/api/clientversion.xml".
void AddCentralAuthority(QvStringVector* urls, const char* cluster, const char* domain) {
    QvString url;
    url.Format("https://ca%s.%s/%s", cluster, domain, kClientVersionPath);
    AddUrl(urls, url);
}

bool NamesDomain(const QvString& address, const char* domain) {
    QvString marker(domain);
    marker.AppendChar('/');
    QvString lower(&address);
    lower.ToLower();
    marker.ToLower();
    return lower.Find(0, &marker) >= 0;
}

// The addresses to test, in order: the environment's central authorities,
// the configured one when not among them, and the public sites.
void ComposeUrlList(const QvString& dataCenter, bool onlyCentralAuthorities, QvStringVector* urls) {
    QvString configured(&dataCenter);
    configured.Append(kClientVersionPath);
    // Stays null for an unknown environment, which has logged its own error line and so skips the
    // general one below.
    const char* environment = nullptr;
    if (NamesDomain(dataCenter, kQvProductionDomain)) {
        environment = "PRODUCTION";
        AddCentralAuthority(urls, "000", kQvProductionDomain);
        AddCentralAuthority(urls, "001", kQvProductionDomain);
    } else if (NamesDomain(dataCenter, kQvStaging1Domain)) {
        environment = "STAGING_1";
        AddCentralAuthority(urls, "900", kQvStaging1Domain);
        AddCentralAuthority(urls, "901", kQvStaging1Domain);
    } else if (NamesDomain(dataCenter, kQvStaging2Domain)) {
        environment = "STAGING_2";
        AddCentralAuthority(urls, "910", kQvStaging2Domain);
        AddCentralAuthority(urls, "911", kQvStaging2Domain);
    } else if (NamesDomain(dataCenter, kQvTestDomain)) {
        environment = "TEST";
        // This environment has no fixed authorities: the configured address is the only one, and
        // the check for duplicates below then finds it present.
        AddUrl(urls, configured);
    } else if (NamesDomain(dataCenter, kQvDevelopmentDomain)) {
        environment = "DEVELOPMENT";
        AddUrl(urls, configured);
        QvString clusterHundred;
        clusterHundred.Format("https://ca100.%s/", kQvDevelopmentDomain);
        if (dataCenter.StartsWithNoCase(&clusterHundred)) {
            AddCentralAuthority(urls, "101", kQvDevelopmentDomain);
        }
    } else {
        QvLogPrintf(
            "ERROR - QvUiUtil::ThreadedConnectivityTest (processid=%u) - unknown environment "
            "unsupported, falling back to using production, myDataCenter=%s",
            ProcessId(), dataCenter.GetCStr());
        AddCentralAuthority(urls, "000", kQvProductionDomain);
        AddCentralAuthority(urls, "001", kQvProductionDomain);
        AddCentralAuthority(urls, "002", kQvProductionDomain);
    }
    if (environment != nullptr) {
        QvLogPrintf(
            "QvUiUtil::ThreadedConnectivityTest (processid=%u) - environment %s, myDataCenter=%s",
            ProcessId(), environment, dataCenter.GetCStr());
    }
    // The comparison is exact. In production a configured ca001 is already listed and is asked
    // once, while ca005 is added as a third authority.
    if (!urls->Contains(configured.GetCStr())) {
        AddUrl(urls, configured);
    }
    // The sites must stay the last three entries, since the reading loop of
    // ThreadedConnectivityTest tells them from authorities by position.
    if (!onlyCentralAuthorities) {
        AddUrl(urls, QvString(kQvConnectivityTestGoogleUrl));
        AddUrl(urls, QvString(kQvConnectivityTestWikipediaUrl));
        AddUrl(urls, QvString(kQvConnectivityTestRedditUrl));
    }
}

}  // namespace

// Returns false for a missing file, a null or empty search text, an empty file and one that stays
// unreadable, so a caller cannot tell these from text that was not found.
bool QvUiUtil::LookInFileForStringIgnoreCase(const QvString* fileName, const char* strToVerify) {
    if (!QvFile::FileExists(fileName)) {
        return false;
    }
    if (strToVerify == nullptr) {
        QvLog("ERROR: QvUiUtil::LookInFileForStringIgnoreCase illegal NULL arg strToVerify");
        return false;
    }
    QvString contents;
    // A file can exist before it can be read, for instance while the child that writes it still
    // has it open, hence the retries.
    for (int attempt = 1; !QvFile::ReadFileIntoQvString(fileName->GetCStr(), &contents);
         ++attempt) {
        if (attempt == kReadAttempts) {
            QvLogPrintf(
                "ERROR: QvUiUtil::LookInFileForStringIgnoreCase file exists but could not read "
                "after 9 attempts, failing fileName=%s, looking for strToVerify=%s",
                fileName->GetCStr(), strToVerify);
            return false;
        }
        QvSleep(kReadRetryMillis);
    }
    return !contents.IsEmpty() && strToVerify[0] != '\0' && contents.FindNoCase(strToVerify) >= 0;
}

// Starts one hidden qvuplink per address, each told to write what it fetched to its own temporary
// file, then polls for those files and searches them. TRUE means that the test ran, not that
// anything answered. The call blocks its thread for the whole wait, slightly over 30 seconds when
// an address stays silent.
bool QvUiUtil::ThreadedConnectivityTest(bool onlyCentralAuthorities,
                                        QvStringVector* clusterAuthorityUrlsThatAreAliveRet,
                                        bool* googleReachable, bool* wikipediaReachable,
                                        bool* redditReachable) {
    InitGlobalStatePaths();
    if (clusterAuthorityUrlsThatAreAliveRet == nullptr) {
        QvLogPrintf(
            "ERROR QvUiUtil::ThreadedConnectivityTest (processid=%u) - illegal NULL arg "
            "clusterAuthorityUrlsThatAreAliveRet, bailing returning FALSE",
            ProcessId());
        return false;
    }
    // Emptied before the other early return, so a caller never sees authorities of an earlier run.
    clusterAuthorityUrlsThatAreAliveRet->Clear();

    QvString dataCenter;
    GetDataCenterUrlWithTrailingSlash(&dataCenter, kQvUrlKindCentralAuthority);
    QvLogPrintf("B_Length=%d, URL=%s", dataCenter.GetLength(), dataCenter.GetCStr());
    QvString myUrlToTestWith(&dataCenter);
    myUrlToTestWith.Append(kClientVersionPath);
    QvLogPrintf("C_Length=%d, clientVersionURL=%s", myUrlToTestWith.GetLength(),
                myUrlToTestWith.GetCStr());

    QvStringVector urls;
    ComposeUrlList(dataCenter, onlyCentralAuthorities, &urls);
    // In the same order as siteWords below, which shares the index. A null flag means that the
    // caller does not want that site's result; the others start as false, so they are also valid
    // when the program is missing.
    bool* const siteFlags[] = {googleReachable, wikipediaReachable, redditReachable};
    for (bool* flag : siteFlags) {
        if (flag != nullptr)
            *flag = false;
    }

    QvString program;
    QvFile::GetInstallDir(&program);
    program.Append("qvuplink");
    program.Append(".exe");
    if (!QvFile::FileExists(&program)) {
        QvLogPrintf(
            "ERROR QvUiUtil::ThreadedConnectivityTest (processid=%u) - qvuplink does not exist "
            "here where expected=%s, returning FALSE out of function",
            ProcessId(), program.GetCStr());
        return false;
    }

    const int count = urls.GetCount();
    QvStringVector files;
    for (int i = 0; i < count; ++i) {
        QvString file;
        // The file's appearance is the sign of an answer, so the name must not belong to an
        // existing file. Entry i of files belongs to entry i of urls throughout.
        QvFile::ComposeUniqueTempFileName(&file, "qvt", ".txt");
        files.AddCopy(file.GetCStr());
        QvString address(urls.GetAt(i));
        address.Trim();
        QvString command;
        // The program and the file are quoted because their paths may contain blanks.
        command.Format("\"%s\" -fetchurltofile %s \"%s\"", program.GetCStr(), address.GetCStr(),
                       file.GetCStr());
        QvLogPrintf(
            "Inside QvUiUtil::ThreadedConnectivityTest (processid=%u) - about to run qvuplink "
            "-fetchurltofile with cmd: %s",
            ProcessId(), command.GetCStr());
        // A child that cannot start is not noticed here; its file never appears and the wait below
        // runs to its limit.
        QvSystem::RunCommandAsyncHidden(&command);
        QvSleep(kStartSpacingMillis);
    }

    // Wait for the answers: fast at first, slower later, at most 30 seconds
    // on the monotonic clock (a wall clock set back would stretch the wait).
    const int64_t started = qvhost::GetClock()->MonotonicMilliseconds();
    // One mark per address; once set it stays set, so later passes look only for the files still
    // missing.
    std::string answered(static_cast<size_t>(count), '\0');
    for (int pass = 1;; ++pass) {
        bool all = true;
        for (int i = 0; i < count; ++i) {
            if (answered[i] == '\0' && QvFile::FileExists(files.GetAt(i))) {
                answered[i] = 1;
            }
            all = all && answered[i] != '\0';
        }
        if (all) {
            break;
        }
        // Nine pauses of 100 ms and ten of 500 ms make 5.9 seconds, then one second each. The
        // limit is tested after a pause, so with exact pauses the wait ends at 30.9 seconds, the
        // first sum above 30.
        QvSleep(pass <= 9 ? 100 : pass <= 19 ? 500 : 1000);
        if (qvhost::GetClock()->MonotonicMilliseconds() - started > kWaitLimitMillis) {
            QvLogPrintf(
                "INTERESTING: Inside QvUiUtil::ThreadedConnectivityTest (processid=%u) - at least "
                "one of the URLs did not respond within 30 seconds (processid=%u)",
                ProcessId(), ProcessId());
            break;
        }
    }

    // Read the answers; a file that came after the limit still counts.
    const char* const siteWords[] = {"google", "wikipedia", "reddit"};
    for (int i = 0; i < count; ++i) {
        const QvString* url = urls.GetAt(i);
        const QvString* file = files.GetAt(i);
        const bool present = QvFile::FileExists(file);
        for (int site = 0; site < 3; ++site) {
            // The site is recognised by its word in the address, not by its position in the list.
            if (siteFlags[site] == nullptr || url->Find(0, siteWords[site]) < 0) {
                continue;
            }
            if (!present) {
                *siteFlags[site] = false;
            } else if (LookInFileForStringIgnoreCase(file, "<head")) {
                *siteFlags[site] = true;
            }
        }
        // A site's page may happen to contain the version marker, and must not be reported as a
        // living authority.
        const bool publicSite = !onlyCentralAuthorities && i >= count - 3;
        // An existing file is not enough, since a child may also write a failure text; only the
        // marker of the version document proves that an authority answered.
        if (present && !publicSite &&
            LookInFileForStringIgnoreCase(file, "popup_upgrade_dialog_version")) {
            QvString alive(url);
            if (alive.EndsWith(kClientVersionSuffix)) {
                alive.Erase(
                    alive.GetLength() - static_cast<int32_t>(sizeof kClientVersionSuffix - 1),
                    static_cast<int32_t>(sizeof kClientVersionSuffix - 1));
            }
            clusterAuthorityUrlsThatAreAliveRet->AddCopy(alive.GetCStr());
        }
    }
    // Done only after all answers are read; a file that cannot be deleted, or never appeared, does
    // not change the result.
    for (int i = 0; i < count; ++i) {
        QvBestEffort(QvFile::DeleteFile(files.GetAt(i)), "clean-up of our temporaries");
    }
    QvLogPrintf(
        "Returning out of QvUiUtil::ThreadedConnectivityTest (processid=%u) - returning TRUE",
        ProcessId());
    return true;
}
