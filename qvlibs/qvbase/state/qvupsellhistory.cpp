// The upgrade-offer history: display decision, records of the notice, the
// "VH" items kept in step with the account, and the summary for the data
// centre.
#include "state/qvupsellhistory.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "state/qvjsonutils.h"
#include "state/qvlockedfile.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvex.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

using nlohmann::json;

namespace {

constexpr int kError = -3;
constexpr int kWarning = -2;
constexpr int kPlain = 0;

// A macro rather than a function, so that the file, line and function name in the log are those of
// the place that logs.
#define QV_UPSELL_LOG(level, ...) \
    QvLogWithLevel(level, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)

constexpr char kDisplayed[] = "USD_D";
constexpr char kReport[] = "Report";
constexpr char kRollbackChange[] = "VH";
constexpr char kCouldNotLock[] = "Couldn't lock the upsell history file";

// Gives "" for an item that is no object or whose action is missing or no string. It never throws
// for a damaged item, and "" matches no known action, so callers can compare the result directly.
std::string ActionOf(const json& item) {
    if (!item.is_object()) {
        return "";
    }
    auto action = item.find("action");
    return action != item.end() && action->is_string() ? action->get<std::string>() : "";
}

// Showing the notice counts here as well as closing it, so the last notice action in a summary can
// be "USD_D" when no closing was recorded after it.
bool IsNoticeAction(const std::string& action) {
    return action == "USD_D" || action == "USD_T" || action == "USD_C" || action == "USD_U";
}

// Ascending by timestamp, equal times in their order.
void SortByTime(json& items) {
    std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
        return a.at("timestamp").get<int64_t>() < b.at("timestamp").get<int64_t>();
    });
}

// Puts changes in the order of their own operator<, which the comparison and std::set_union in
// InternalPeriodicUpdate both depend on.
void SortChanges(std::vector<QvAccountUtils::AccountTypeChange>& changes) {
    std::stable_sort(changes.begin(), changes.end());
}

// The file's items, or null when there is no file or its text cannot be
// parsed (as an array when asked); the caller then treats it as holding
// nothing. A file that is there but cannot be read is no empty history: that
// throws (QvEx), so the caller writes nothing.
json ParseOrNull(QvLockedFile& file, bool asArray) {
    if (!file.IsRegularFile()) {
        return nullptr;
    }
    // Kept outside the try block on purpose: caught below, a failed read would become null, and
    // the caller would overwrite the existing history as if it were empty.
    const std::string text = file.ReadContentsOrThrow();
    QvJsonUtils jsonUtils;
    try {
        return asArray ? jsonUtils.ParseArray(text) : jsonUtils.Parse(text);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Runs one operation on the locked history file, turning every failure into
// a log line: an error of the JSON library or a QvEx (a damaged item, a
// write that failed). False when the file was not locked or an error came.
template <typename Operation>
bool WithHistoryFile(QvAccountUtils& accountUtils, Operation operation) {
    // The one file object is held for the whole operation, so its reads and writes happen under a
    // single lock. An operation should use the file it is given and not call WithHistoryFile
    // again, which would ask for the lock a second time.
    std::shared_ptr<QvLockedFile> file = accountUtils.GetUpgradeHistoryFile();
    if (!file->IsLocked()) {
        QV_UPSELL_LOG(kWarning, "%s", kCouldNotLock);
        return false;
    }
    try {
        return operation(*file);
    } catch (const json::exception& error) {
        QV_UPSELL_LOG(kError, "JSON error while parsing: %d, %s", error.id, error.what());
    } catch (const QvEx& error) {
        QV_UPSELL_LOG(kError, "%s", error.what());
    }
    return false;
}

}  // namespace

QvUpsellHistory::QvUpsellHistory() : accountUtils_(std::make_shared<QvAccountUtils>()) {}

QvUpsellHistory::QvUpsellHistory(std::shared_ptr<QvAccountUtils> accountUtils)
    : accountUtils_(std::move(accountUtils)) {}

QvUpsellHistory::~QvUpsellHistory() = default;

bool QvUpsellHistory::IsUpsellEnabled() const {
    return true;
}

std::vector<QvAccountUtils::AccountTypeChange> QvUpsellHistory::InternalUpsellAccountHistory(
    QvLockedFile& file) const {
    std::vector<QvAccountUtils::AccountTypeChange> changes;
    // Having no file yet is normal and returns quietly; going on would give null below and log it
    // as a content error.
    if (!file.IsRegularFile()) {
        return changes;
    }
    json items = ParseOrNull(file, false);
    if (!items.is_array()) {
        QV_UPSELL_LOG(kError,
                      "The upsell history file content isn't a JSON array:\n--------\n%s\n--------\n"
                      "Treating it as having no history",
                      file.FileContentsAsCppString().c_str());
        return changes;
    }
    static const char kNoTo[] =
        "The upsell history file contains a VH value without a usable \"to\" value; ignoring it";
    // Damaged "VH" items are skipped one by one, so the good ones still count. The skipped ones
    // disappear from the file the next time InternalPeriodicUpdate rewrites it, because that puts
    // back only the changes returned here.
    for (const json& item : items) {
        if (ActionOf(item) != kRollbackChange) {
            continue;
        }
        auto to = item.find("to");
        std::string code = to != item.end() && to->is_string() ? to->get<std::string>() : "";
        if (code.empty()) {
            QV_UPSELL_LOG(kWarning, "%s", kNoTo);
            continue;
        }
        auto timestamp = item.find("timestamp");
        // Rejects fractions such as 1.5 as well as strings, so the get<int64_t>() below cannot
        // throw.
        if (timestamp == item.end() || !timestamp->is_number_integer()) {
            QV_UPSELL_LOG(kWarning,
                          "The upsell history file contains a VH value without a usable "
                          "\"timestamp\" value; ignoring it");
            continue;
        }
        QvAccountUtils::AccountType type = QvAccountUtils::AccountTypeFromCode(code);
        if (type == QvAccountUtils::kError) {
            QV_UPSELL_LOG(kWarning, "%s", kNoTo);
            continue;
        }
        changes.push_back({timestamp->get<int64_t>(), type});
    }
    return changes;
}

void QvUpsellHistory::InternalPeriodicUpdate(QvLockedFile& file) const {
    std::vector<QvAccountUtils::AccountTypeChange> account = accountUtils_->GetAccountHistory();
    std::vector<QvAccountUtils::AccountTypeChange> recorded = InternalUpsellAccountHistory(file);
    if (account.empty() && recorded.empty()) {
        return;
    }
    SortChanges(account);
    SortChanges(recorded);
    // Both lists are sorted by now, so a different order alone causes no rewrite.
    if (account == recorded) {
        return;
    }
    std::vector<QvAccountUtils::AccountTypeChange> merged;
    // A union keeps recorded changes that the account's history no longer holds. For equal
    // elements std::set_union keeps the larger of the two counts: one copy in the account and two
    // in the file give two, which std::unique then reduces to one.
    std::set_union(account.begin(), account.end(), recorded.begin(), recorded.end(),
                   std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());

    json items = ParseOrNull(file, true);
    json kept = json::array();
    // When there was no usable file, items is null and this loop runs zero times, so the new file
    // holds just the merged changes.
    for (json& item : items) {
        if (ActionOf(item) != kRollbackChange) {
            kept.push_back(std::move(item));
        }
    }
    for (const QvAccountUtils::AccountTypeChange& change : merged) {
        kept.push_back({{"timestamp", change.timestamp},
                        {"action", kRollbackChange},
                        {"to", QvAccountUtils::CodeFromAccountType(change.to)}});
    }
    // The "VH" items were added last and the sort is stable, so a notice item with the same
    // timestamp stays ahead of them and counts as earlier in the summary.
    SortByTime(kept);
    QvJsonUtils().WriteArray(kept, file);
}

bool QvUpsellHistory::InternalAppendAction(const char* action, int64_t timestamp) const {
    return WithHistoryFile(*accountUtils_, [&](QvLockedFile& file) {
        InternalPeriodicUpdate(file);
        // Must be read after the update above, which may have rewritten the file; items read
        // earlier would overwrite its fresh "VH" items. A null result is fine, since push_back
        // turns null into an array.
        json items = ParseOrNull(file, true);
        // Zero is kept as a real timestamp; only negative values are replaced by the current time,
        // taken once the lock is held.
        items.push_back({{"timestamp", timestamp < 0 ? GetCurrentGmtMillis() : timestamp},
                         {"action", action}});
        SortByTime(items);
        QvJsonUtils().WriteArray(items, file);
        return true;
    });
}

bool QvUpsellHistory::ShouldDisplayUpsellDialog() const {
    if (!IsUpsellEnabled() || accountUtils_->IsGroupAccount()) {
        return false;
    }
    // Checked before the history file is opened, so an account not on this setting never waits for
    // the lock.
    std::vector<QvAccountUtils::AccountTypeChange> account = accountUtils_->GetAccountHistory();
    if (account.empty() || account.back().to != QvAccountUtils::kRb030d) {
        return false;
    }
    return WithHistoryFile(*accountUtils_, [&](QvLockedFile& file) {
        InternalPeriodicUpdate(file);
        // The account has changes, so the update should have left at least one "VH" item. If there
        // is still no content, the record is not being kept, and the notice is held back.
        if (!file.IsRegularFile() || file.Size() == 0) {
            return false;
        }
        QvJsonUtils jsonUtils;
        // Does not use ParseOrNull: its null would hold no "USD_D" and so answer true. An error
        // thrown here reaches WithHistoryFile and answers false.
        json items = jsonUtils.ParseArray(file);
        return std::none_of(items.begin(), items.end(),
                            [](const json& item) { return ActionOf(item) == kDisplayed; });
    });
}

// The stored item is what makes ShouldDisplayUpsellDialog answer false from then on; after a false
// result here the notice can still be due.
bool QvUpsellHistory::UpsellDialogWasDisplayed() {
    return InternalAppendAction(kDisplayed, -1);
}

bool QvUpsellHistory::UpsellDialogWasDismissed(DialogCloseMethod method) {
    const char* action = "USD_C";
    switch (method) {
        case kClosedOtherwise: action = "USD_T"; break;
        case kDeclined: action = "USD_C"; break;
        case kAccepted: action = "USD_U"; break;
        default:
            QV_UPSELL_LOG(kError, "Invalid close method argument: %d", static_cast<int>(method));
            break;
    }
    return InternalAppendAction(action, -1);
}

// Sorting puts the report at its own time, not at the end. With a summary made at 1000, a closing
// at 1200 and then AppendReport(1000), the closing lands after the report and goes into the next
// summary.
bool QvUpsellHistory::AppendReport(int64_t reportTime) {
    return InternalAppendAction(kReport, reportTime);
}

void QvUpsellHistory::PeriodicUpdate() {
    // The result is dropped because failures are already logged; a change not stored this time
    // still differs at the next call and is tried again.
    WithHistoryFile(*accountUtils_, [&](QvLockedFile& file) {
        InternalPeriodicUpdate(file);
        return true;
    });
}

// Writes nothing itself, not even the sort order. Until AppendReport stores a "Report", another
// call covers the same items again.
std::string QvUpsellHistory::GetStatsPortalReport(int64_t& reportTime) const {
    reportTime = 0;
    std::string summary;
    std::shared_ptr<QvLockedFile> file = accountUtils_->GetUpgradeHistoryFile();
    QvJsonUtils jsonUtils;
    json items;
    try {
        items = jsonUtils.ParseArray(*file);
    } catch (const QvEx& error) {
        QV_UPSELL_LOG(kPlain, "Couldn't read upsell history file as a JSON array: %s",
                      error.what());
        return summary;
    }
    if (items.empty()) {
        QV_UPSELL_LOG(kPlain, "The upsell history file was empty");
        return summary;
    }
    try {
        SortByTime(items);
        if (ActionOf(items.back()) == kReport) {
            QV_UPSELL_LOG(kPlain, "The last upsell history item was a report");
            return summary;
        }
        size_t start = 0;
        // i is one past the item tested, so it is also the index of the first unsent item. For VH,
        // Report, USD_D the match comes at i = 2, and start becomes 2; with no report, start stays
        // 0.
        for (size_t i = items.size(); i > 0; --i) {
            if (ActionOf(items[i - 1]) == kReport) {
                start = i;
                break;
            }
        }
        json entries;  // null until an entry is added
        for (size_t i = start; i < items.size(); ++i) {
            // Gets the whole history, not just the unsent part, because the display count and the
            // "from" value also draw on items before the last report.
            json entry = StaticConvertInternalJsonToExternal(items, static_cast<uint32_t>(i));
            if (!entry.is_null()) {
                entries.push_back(std::move(entry));
            }
        }
        reportTime = GetCurrentGmtMillis();
        summary = entries.dump();
    } catch (const json::exception& error) {
        QV_UPSELL_LOG(kError, "JSON error while parsing: %d, %s", error.id, error.what());
        // One damaged item discards the whole summary. reportTime is reset too, since dump() can
        // throw after it was set, for example on invalid UTF-8.
        reportTime = 0;
        summary.clear();
    }
    return summary;
}

std::string QvUpsellHistory::GetUpgradeSignInUrl() {
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindAccountWebSite);
    url.Append("user_signin.htm?hopto=vh_upgrade.htm&utm_source=Windows&utm_medium=Client"
               "&utm_campaign=evh_popup0");
    QvString login;
    QvFile::GetUniqueStrAttrFromXmlFile(QvInfoManager::GetQvInfoXmlPath().GetCStr(), "qvlogin",
                                        &login);
    QvString encodedLogin;
    // Encoded because a character such as & or + in the login would otherwise change the meaning
    // of the query.
    QvUtil::UrlEncode(login.GetCStr(), &encodedLogin);
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    url.AppendFormat("&email=%s&hguid=%s&locale=%s", encodedLogin.GetCStr(), hguid.GetCStr(),
                     QvSystem::GetUiLocale(false));
    return url.GetCStr();
}

// Reads the item at index strictly, so a missing action or timestamp throws a json::exception, but
// reads the actions of its neighbours through ActionOf, which tolerates damage.
json StaticConvertInternalJsonToExternal(const json& history, uint32_t index) {
    const json& item = history.at(index);
    std::string action = item.at("action").get<std::string>();
    int64_t timestamp = item.at("timestamp").get<int64_t>();
    uint64_t displayCount = 0;
    // Includes index itself, so the first "USD_D" gets a display count of 1.
    for (uint32_t i = 0; i <= index; ++i) {
        if (ActionOf(history[i]) == kDisplayed) {
            ++displayCount;
        }
    }
    if (action == kDisplayed) {
        return {{"action", action}, {"timestamp", timestamp}, {"display_count", displayCount}};
    }
    if (IsNoticeAction(action)) {
        return item;
    }
    if (action == kRollbackChange) {
        json entry = {{"action", action},
                      {"timestamp", timestamp},
                      {"to", item.at("to")},
                      {"from", "none"},
                      {"last_dialog_action", "none"},
                      {"last_dialog_action_time", 0.0}};
        // Stops before index, so a change is never its own "from". Later matches overwrite earlier
        // ones: for VH to "rb030d" at 100, USD_D at 200, USD_C at 250 and VH at 300, the last item
        // gets from "rb030d", last action "USD_C", time 250 and display count 1.
        for (uint32_t i = 0; i < index; ++i) {
            const json& earlier = history[i];
            std::string earlierAction = ActionOf(earlier);
            if (earlierAction == kRollbackChange) {
                entry["from"] = earlier.at("to");
            } else if (IsNoticeAction(earlierAction)) {
                entry["last_dialog_action"] = earlierAction;
                entry["last_dialog_action_time"] = earlier.at("timestamp");
            }
        }
        entry["display_count"] = displayCount;
        return entry;
    }
    QV_UPSELL_LOG(kError,
                  action == kReport
                      ? "The upsell history file contains an unexpected report at timestamp %zu: %s"
                      : "The upsell history file contains an unrecognized action at timestamp %zu: %s",
                  static_cast<size_t>(timestamp), action.c_str());
    // The caller leaves null entries out of the summary, so an unknown action does not stop the
    // other items from being sent.
    return nullptr;
}
