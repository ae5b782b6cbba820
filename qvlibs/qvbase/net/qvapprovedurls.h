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

// Whether the address begins (compared case-sensitively) with an approved
// base; false for null.
bool QvIsApprovedUrl(const char* url);
