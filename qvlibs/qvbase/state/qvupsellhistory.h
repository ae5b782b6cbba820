// QvUpsellHistory: the record, on this computer, of the notice that offers a
// longer version history to an account on the 30-day rollback setting, shown
// at most once per computer; and the summary of that record which the upload
// engine sends to the data centre.
//
// The record is "upgrade_history.json" in the reports folder: a JSON array of
// items {"action", "timestamp" (GMT milliseconds)[, "to"]}, in ascending
// time, written one item per line under its lock file. Actions: "USD_D" the
// notice was shown; "USD_T", "USD_C", "USD_U" it was closed otherwise, by
// "no", by "yes"; "VH" the account's rollback setting changed to "to" (kept
// in step with the account's history); "Report" everything before was sent.
//
// Every operation reads the file afresh under its lock (waiting at most
// 0.25 s) and lets the lock go before it returns; the control panel and the
// upload engine may use the file at the same time. No operation throws: a
// lock not had, or a file that cannot be read or written, is logged and
// answered with false or an empty summary. An object is used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "state/qvaccountutils.h"

class QvLockedFile;

class QvUpsellHistory {
public:
    // How the notice was closed.
    enum DialogCloseMethod {
        kClosedOtherwise = 0,  // recorded as "USD_T"
        kDeclined = 1,         // "USD_C" (also for an invalid method)
        kAccepted = 2,         // "USD_U"
    };

    // Uses a QvAccountUtils of its own, or the given one (tests).
    QvUpsellHistory();
    explicit QvUpsellHistory(std::shared_ptr<QvAccountUtils> accountUtils);
    virtual ~QvUpsellHistory();

    // Always true here.
    virtual bool IsUpsellEnabled() const;
    // True when the notice is due: enabled, not a group account, the account's
    // latest rollback change (in the history's own order) is to "rb030d", and
    // the record holds no "USD_D" item yet. Brings the "VH" items in step
    // first.
    virtual bool ShouldDisplayUpsellDialog() const;
    // Record that the notice was shown ("USD_D") or how it was closed, now.
    // True when the item was stored.
    virtual bool UpsellDialogWasDisplayed();
    virtual bool UpsellDialogWasDismissed(DialogCloseMethod method);
    // The account web site's sign-in address that leads to the upgrade page,
    // with the account login, the host GUID and the interface locale.
    virtual std::string GetUpgradeSignInUrl();
    // The items since the last "Report" as compact JSON ("null" when none of
    // them has a summary form), with reportTime set to now; empty (and
    // reportTime 0) when the record is empty, unreadable or ends with a
    // "Report".
    virtual std::string GetStatsPortalReport(int64_t& reportTime) const;
    // Records "Report" at reportTime (now when negative).
    virtual bool AppendReport(int64_t reportTime);
    // Brings the "VH" items in step with the account's rollback history.
    virtual void PeriodicUpdate();

    // Appends one item (timestamp negative: now) after bringing the "VH"
    // items in step. True when stored.
    bool InternalAppendAction(const char* action, int64_t timestamp) const;
    // The "VH" items of the file as changes; empty when it is no array.
    std::vector<QvAccountUtils::AccountTypeChange> InternalUpsellAccountHistory(
        QvLockedFile& file) const;
    // Replaces the file's "VH" items by the union of the account's history
    // and the file's own, when the two differ.
    void InternalPeriodicUpdate(QvLockedFile& file) const;

private:
    std::shared_ptr<QvAccountUtils> accountUtils_;
};

// The summary form of the item at index of a history sorted by time: "USD_D"
// with its display count, the closing items as they are, "VH" with "from",
// the last notice action and its time and the display count; null (logged)
// for "Report" and unknown actions.
nlohmann::json StaticConvertInternalJsonToExternal(const nlohmann::json& history, uint32_t index);
