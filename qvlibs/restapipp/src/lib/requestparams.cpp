/*
 * Sets the starting values of request options and records, and controls where a tree request's key
 * text goes: it is left out of copies and overwritten on destruction.
 */
#include "lib/requestparams.h"

#include <algorithm>

#include "config/configmanager.h"
#include "lib/apicontext.h"

namespace restapipp {

RequestOptions RequestOptions::Defaults() {
    RequestOptions options;
    // The configuration is read only after the API context has started; before that the timing
    // line is off.
    options.logCallTime =
        ApiContext::IsInitialized() && ConfigManager::GetInstance().GetLogCallTime();
    return options;
}

void RequestParamsBase::Reset() {
    apiId = -1;
    executionMode = 0;
    logWriterIndex = 0;
    unusedValue = 0;
    notOwnedByCall = false;
    answered = false;
    logCallTime = false;
}

RequestParamsR5BuildFileTree::RequestParamsR5BuildFileTree(const RequestParamsR5BuildFileTree& other)
    : RequestParamsBase(other),
      hguid(other.hguid),
      beginBackupTime(other.beginBackupTime),
      lastBackupTime(other.lastBackupTime),
      objectId(other.objectId),
      continueLoading(other.continueLoading),
      reloadOrChecked(other.reloadOrChecked),
      cacheReply(other.cacheReply),
      cacheRawReply(other.cacheRawReply) {}

RequestParamsR5BuildFileTree::~RequestParamsR5BuildFileTree() {
    // The destructor's body runs before the members are destroyed, so the buffer is still there to
    // overwrite.
    std::fill(pek.begin(), pek.end(), '\0');
}

}  // namespace restapipp
