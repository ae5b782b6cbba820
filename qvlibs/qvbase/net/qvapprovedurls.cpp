/*
 * Builds the list of approved address bases and checks addresses against it. The central
 * authorities come from a fixed table and the file stores from kEnvironments, through the same
 * function that callers use to build a download address, so the two cannot drift apart. The list
 * is made on first use and then only read.
 */
#include "net/qvapprovedurls.h"

#include <cstring>

#include "qvdeployment.h"

namespace {

// Ends with a slash, which QvPublicFileStoreBase takes off and MakeBases puts back.
constexpr char kFileStorePath[] = "/file/v7-ududoduv-urodod-ivired/";

struct Environment {
    const char* centralAuthorityDomain;
    const char* fileStoreHost;
    const char* storageDomain;
};

// By QvServerEnvironment.
constexpr Environment kEnvironments[] = {
    {kQvProductionDomain, "f000", kQvProductionStorageDomain},
    {kQvStaging1Domain, "f900", kQvStaging1StorageDomain},
    {kQvStaging2Domain, "f910", kQvStaging2StorageDomain},
    {kQvDevelopmentDomain, "f100", kQvDevelopmentStorageDomain},
};
// Follows the table's size; both functions that take an environment number use it as their upper
// bound.
constexpr int kEnvironmentCount = sizeof kEnvironments / sizeof kEnvironments[0];

// The order of the bases is part of the contract: hosts as listed, then one file store per
// environment.
std::vector<std::string> MakeBases() {
    struct Host {
        const char* prefix;
        const char* domain;
        const char* path;
    } const hosts[] = {
        {"ca000", kQvProductionDomain, "/"},
        {"ca001", kQvProductionDomain, "/"},
        {"ca002", kQvProductionDomain, "/"},
        {"ca003", kQvProductionDomain, "/"},
        {"ca004", kQvProductionDomain, "/"},
        {"ca005", kQvProductionDomain, "/"},
        {"ca006", kQvProductionDomain, "/"},
        {"ca007", kQvProductionDomain, "/"},
        {"ca008", kQvProductionDomain, "/"},
        {"ca900", kQvStaging1Domain, "/"},
        {"ca901", kQvStaging1Domain, "/"},
        {"ca910", kQvStaging2Domain, "/"},
        {"ca911", kQvStaging2Domain, "/"},
        {"ca100", kQvDevelopmentDomain, "/"},
        {"ca101", kQvDevelopmentDomain, "/"},
    };
    std::vector<std::string> bases;
    for (const Host& host : hosts) {
        bases.push_back(std::string("https://") + host.prefix + "." + host.domain + host.path);
    }
    for (int environment = 0; environment < kEnvironmentCount; ++environment) {
        bases.push_back(QvPublicFileStoreBase(environment) + "/");
    }
    return bases;
}

}  // namespace

const std::vector<std::string>& QvApprovedUrlBases() {
    // A local static is initialised once, even when several threads make the first call together.
    static const std::vector<std::string> bases = MakeBases();
    return bases;
}

const char* QvCentralAuthorityDomainOf(int environment) {
    if (environment < 0 || environment >= kEnvironmentCount) {
        return nullptr;
    }
    return kEnvironments[environment].centralAuthorityDomain;
}

std::string QvPublicFileStoreBase(int environment) {
    if (environment < 0 || environment >= kEnvironmentCount) {
        return std::string();
    }
    const Environment& env = kEnvironments[environment];
    std::string base = std::string("https://") + env.fileStoreHost + "." + env.storageDomain +
                       kFileStorePath;
    // Drops the final slash, so a caller can append text that begins with one.
    base.pop_back();
    return base;
}

bool QvIsApprovedUrl(const char* url) {
    if (url == nullptr) {
        return false;
    }
    for (const std::string& base : QvApprovedUrlBases()) {
        // Compares only the base's length; a shorter address differs at its terminator. The base's
        // closing slash keeps a longer host name from matching.
        if (std::strncmp(url, base.c_str(), base.size()) == 0) {
            return true;
        }
    }
    return false;
}
