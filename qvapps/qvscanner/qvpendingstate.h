// Stand-ins for shared-state helpers that are still being written elsewhere;
// each goes once the shared library has its own.
#pragma once

class QvString;
class QvStringVector;

namespace qvpending {

bool SelfDestructFlagIsSet();
void GetPerVolumeBackedUpSummary(QvString* report, QvString* abstract);
bool QvRollback_GetMostCurrentFinalizedHistoryUxeString(QvString* text, int flags);
void ComposeMainDialogStatusTexts(bool readStatusFirst, QvString* a, QvString* b, QvString* c,
                                  QvString* d, QvString* e, QvString* f, QvString* g, QvString* h);
bool FirstBackupStillInProgress();
void QvUiUtil_GetListOfTodoFilesOnSystem(QvStringVector* out);
void GetDataCenterUrlWithTrailingSlash(QvString* out, int kind);
void InsertDigitGroupSeparators(QvString* text);

}  // namespace qvpending
