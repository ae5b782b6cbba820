// Process-wide values that one file of the back end keeps and the test reset
// (qvpaneltesting.h) forgets. Not for use outside the back end.
#pragma once

namespace qvpanel {

void ForgetUploadEstimateCacheForTesting();
void ForgetBannerTraceForTesting();
void ForgetUiLangTrackingForTesting();

}  // namespace qvpanel
