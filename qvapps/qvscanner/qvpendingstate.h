// Stand-ins for shared-state helpers that are still being written elsewhere;
// each goes once the shared library has its own.
#pragma once

class QvString;
class QvStringVector;

namespace qvpending {

void GetPerVolumeBackedUpSummary(QvString* report, QvString* abstract);
void QvUiUtil_GetListOfTodoFilesOnSystem(QvStringVector* out);

}  // namespace qvpending
