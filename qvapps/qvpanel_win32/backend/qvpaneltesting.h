// Tests only: forgets every process-wide value of the control panel's back end
// (the status poll, the banner's trace time, the last-transmission cache, the
// interface-language tracking, a shortened runner limit), so a test starts as
// a fresh control panel would.
#pragma once

void ForgetPanelBackendStateForTesting();
