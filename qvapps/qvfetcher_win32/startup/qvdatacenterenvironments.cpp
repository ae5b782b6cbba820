/*
 * Holds the fixed address table of the four environments and the pair of addresses in current use,
 * which starts out as the table's first entry. The routine below prepares the global state paths,
 * then passes on the help site or the central authority. An unknown kind is answered with the
 * central authority too, so a caller that passes a string gets an address back.
 */
#include "startup/qvdatacenterenvironments.h"

#include "log/qvlog.h"
#include "qvdeployment.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"

const DataCenterEnvironment kQvDataCenterEnvironments[kQvDataCenterEnvironmentCount] = {
    {"Production", kQvProductionCentralAuthorityUrl, kQvProductionCloudApiUrl},
    {"NET", kQvStaging1CentralAuthorityUrl, kQvStaging1CloudApiUrl},
    {"PET", kQvStaging2CentralAuthorityUrl, kQvStaging2CloudApiUrl},
    {"Dev", kQvTestCentralAuthorityUrl, kQvTestCloudApiUrl},
};

// Both globals copy entry 0, so reordering the table would change the environment the process
// starts with.
QvString global_currentDataCenterUrl(kQvDataCenterEnvironments[0].dataCenterUrl);
QvString global_currentFirstTouchApiServerUrl(kQvDataCenterEnvironments[0].firstTouchApiServerUrl);

void QvFetcherDataCenterUrlWithTrailingSlash(QvString* output, int theTypeToRet) {
    if (output == nullptr)
        return;
    QvUiUtil::InitGlobalStatePaths();
    if (theTypeToRet == kQvUrlKindHelpCentre) {
        GetDataCenterUrlWithTrailingSlash(output, kQvUrlKindHelpCentre);
        return;
    }
    GetDataCenterUrlWithTrailingSlash(output, kQvUrlKindCentralAuthority);
    if (theTypeToRet != kQvUrlKindCentralAuthority) {
        // Logged after the fetch because the message prints the address that was chosen.
        QvLogPrintf(
            "ERROR: GetDataCenterUrlWithTrailingSlash() unknown theTypeToRet=%d - case which does "
            "not exist, returning: %s",
            theTypeToRet, output->GetCStr());
    }
}
