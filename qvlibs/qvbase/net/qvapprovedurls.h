// The approved address bases: an auto-update address is used only when it
// begins, byte for byte, with one of them. Nineteen bases, each ending with
// a slash, in this order:
//   - the central authorities ca000 to ca008 of the production domain, ca900
//     and ca901 of staging 1, ca910 and ca911 of staging 2, ca100 and ca101
//     of development: "https://ca" + three digits + "." + domain + "/";
//   - the public file store f000 (production), f900, f910 and f100 (the
//     same three further environments) on the storage domains:
//     "https://f" + three digits + "." + storage domain +
//     "/file/v7-ududoduv-urodod-ivired/".
// The domains are the deployment's (qvdeployment.h). Built once per process;
// any thread may read them.
#pragma once

#include <string>
#include <vector>

const std::vector<std::string>& QvApprovedUrlBases();

// The data centre's environments, in the order the approved bases list
// them: production, staging 1, staging 2, development.
enum QvServerEnvironment {
    kQvServerEnvProduction = 0,
    kQvServerEnvStaging1 = 1,
    kQvServerEnvStaging2 = 2,
    kQvServerEnvDevelopment = 3,
};

// The central-authority domain of an environment (qvdeployment.h); null for
// a number outside 0 to 3.
const char* QvCentralAuthorityDomainOf(int environment);

// The public file store of an environment without its final slash:
// "https://f" + three digits + "." + storage domain +
// "/file/v7-ududoduv-urodod-ivired"; empty for a number outside 0 to 3.
std::string QvPublicFileStoreBase(int environment);

// Whether the address begins (compared case-sensitively) with an approved
// base; false for null.
bool QvIsApprovedUrl(const char* url);
