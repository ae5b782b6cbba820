// The version history plan of this computer, for the main window's
// version-history line (the other host facts are QvUiUtil's host facts).
#pragma once

// The plan codes.
enum QvVersionHistoryPlan {
    kPlanGroupAccount = 0,    // the host belongs to a group account
    kPlanTwoDays = 1,         // "_rb002d"
    kPlanTwoDaysForever = 2,  // "_rb002z"
    kPlanThirtyDays = 3,      // "_rb030d", none, or unknown
    kPlanOneYear = 4,         // "_rb365d"
    kPlanOneYearForever = 5,  // "_rb365z"
};

// kPlanGroupAccount for a host of a group account, else GetRollbackPlanCode.
int GetVersionHistoryPlanCode();

// The plan of the newest finalized rollback setting (RollbackPlanOfSetting);
// an unreadable or empty history counts as "none" (logged).
int GetRollbackPlanCode();

// The plan a rollback setting text names: the first of the marks "_rb030d",
// "_rb365d", "_rb365z", "_rb002d", "_rb002z" it holds (case matters);
// kPlanThirtyDays for "none", a null text or none of the marks.
int RollbackPlanOfSetting(const char* setting);
