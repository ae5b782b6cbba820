#include "qvpaneltesting.h"

#include "state/qvenginerunners.h"
#include "qvpanelinternal.h"
#include "qvsettingsrewrite.h"
#include "qvstatuspoll.h"

void ForgetPanelBackendStateForTesting() {
    MainWindowStatusPoll() = QvMainWindowStatusPoll();
    qvpanel::ForgetUploadEstimateCacheForTesting();
    qvpanel::ForgetBannerTraceForTesting();
    qvpanel::ForgetUiLangTrackingForTesting();
    SetEngineRunnerTimeLimitForTesting(0);
    ForgetSettingsWritersStateForTesting();
}
