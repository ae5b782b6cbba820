#include "net/qvapprovedurls.h"

#include <cstring>

#include "qvdeployment.h"

namespace {

constexpr char kFileStorePath[] = "/file/v7-ududoduv-urodod-ivired/";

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
        {"f000", kQvProductionStorageDomain, kFileStorePath},
        {"f900", kQvStaging1StorageDomain, kFileStorePath},
        {"f910", kQvStaging2StorageDomain, kFileStorePath},
        {"f100", kQvDevelopmentStorageDomain, kFileStorePath},
    };
    std::vector<std::string> bases;
    for (const Host& host : hosts) {
        bases.push_back(std::string("https://") + host.prefix + "." + host.domain + host.path);
    }
    return bases;
}

}  // namespace

const std::vector<std::string>& QvApprovedUrlBases() {
    static const std::vector<std::string> bases = MakeBases();
    return bases;
}

bool QvIsApprovedUrl(const char* url) {
    if (url == nullptr) {
        return false;
    }
    for (const std::string& base : QvApprovedUrlBases()) {
        if (std::strncmp(url, base.c_str(), base.size()) == 0) {
            return true;
        }
    }
    return false;
}
