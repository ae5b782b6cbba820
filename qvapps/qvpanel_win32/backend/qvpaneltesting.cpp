/*
 * Clears each piece of process-wide back-end state through the module that keeps it, with 0 passed
 * as the runner limit.
 */
#include "qvpaneltesting.h"

#include "state/qvenginerunners.h"
#include "qvpanelinternal.h"
#include "qvsettingsrewrite.h"
#include "qvstatuspoll.h"

void ForgetPanelBackendStateForTesting() {
    MainWindowStatusPoll().ForgetForTesting();
    qvpanel::ForgetUploadEstimateCacheForTesting();
    qvpanel::ForgetBannerTraceForTesting();
    qvpanel::ForgetUiLangTrackingForTesting();
    SetEngineRunnerTimeLimitForTesting(0);
    ForgetSettingsWritersStateForTesting();
}
