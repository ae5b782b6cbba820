/*
 * Decides where Next and Back lead, how the button row looks on each page, and the two help
 * addresses. Each function works from its arguments and constants alone and keeps no state, so a
 * caller can ask again at any time. A refused move comes back as nullopt, never as an error.
 */
#include "app/wizard_rules.h"

#include "app/qvrecoverapp_rules.h"
#include "qvdeployment.h"

std::optional<size_t> WizardTarget(const std::vector<int>& pageIds, size_t activeIndex, int answer, bool forward) {
    if (answer == -1 || activeIndex >= pageIds.size()) return std::nullopt;
    if (answer == 0) {
        if (forward) {
            if (activeIndex + 1 >= pageIds.size()) return std::nullopt;
            return activeIndex + 1;
        }
        if (activeIndex == 0) return std::nullopt;
        return activeIndex - 1;
    }
    // An answer other than -1 and 0 is a page id, looked up regardless of direction. The first
    // match wins, and an unknown id stays on the page.
    for (size_t i = 0; i < pageIds.size(); ++i) {
        if (pageIds[i] == answer) return i;
    }
    return std::nullopt;
}

WizardButtons DecideWizardButtons(int activePageId, int pageButtonId, int signInStep) {
    WizardButtons b;
    const bool standIn = pageButtonId != 0;
    b.restoreShown = standIn;
    b.backShown = b.nextShown = !standIn;
    switch (activePageId) {
        case kPageProgress:
            b.backKey = "prepareAnotherRestoreButtonLabel";
            b.backWidth = 220;
            b.centreBack = true;
            b.nextShown = false;
            break;
        case kPageSignIn:
            b.nextKey = signInStep == 102 ? "signIn" : "nextButtonLabel";
            b.nextWidth = 100;
            b.centreNext = true;
            b.backShown = false;
            break;
        case kPageTwoFactor:
            b.nextKey = "captionSubmitCode";
            b.nextWidth = 100;
            b.centreNext = true;
            b.backShown = false;
            break;
        default:
            b.backKey = "backButtonLabel";
            b.nextKey = "nextButtonLabel";
            break;
    }
    if (standIn) b.backShown = b.nextShown = false;
    return b;
}

std::string WizardHelpUrl(const std::string& languageTag) {
    std::string base = kQvHelpCentreUrl;
    // One trailing slash is dropped because the path appended below starts with its own.
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/hc/" + languageTag + "/articles/15383074527771/";
}

std::string PrivateKeyHelpUrl() {
    std::string base = kQvHelpCentreUrl;
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/hc/en-us/articles/360038171794";
}
