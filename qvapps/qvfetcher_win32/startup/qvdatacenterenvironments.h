// The restore downloader's data-centre environments and the two addresses
// its sign-in uses, and its build of the data-centre address routine.
#pragma once

class QvString;

// One environment: its name, its data-centre (central-authority) address,
// whose host answers sign-in and restore requests, and the first-touch
// address of the cloud API, which the first sign-in request goes to.
struct DataCenterEnvironment {
    const char* name;
    const char* dataCenterUrl;
    const char* firstTouchApiServerUrl;
};

// The four environments in their order: "Production", "NET", "PET", "Dev".
inline constexpr int kQvDataCenterEnvironmentCount = 4;
extern const DataCenterEnvironment kQvDataCenterEnvironments[kQvDataCenterEnvironmentCount];

// The current addresses, "Production"'s from the start of the process. Only
// the data-centre address dialog changes them; the window thread alone
// reads and writes them.
extern QvString global_currentDataCenterUrl;
extern QvString global_currentFirstTouchApiServerUrl;

// The downloader's build of GetDataCenterUrlWithTrailingSlash: kind 2 the
// central authority of the install file (read once per process; "qvcaurl",
// else "qvurl" with "//ul" turned into "//ca000", else production cluster
// 000, logged), kind 5 the help site; any other kind the central authority,
// logged as a kind that does not exist. Always ends with "/".
void QvFetcherDataCenterUrlWithTrailingSlash(QvString* output, int theTypeToRet);
