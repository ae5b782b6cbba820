// The wizard frame's decisions, without windows: where Next and Back lead,
// how the button row looks on each page, and the help addresses.
#pragma once

#include <optional>
#include <string>
#include <vector>

// A page's answer to Next or Back: -1 stay, 0 the neighbouring page in the
// list, other values the page with that id.
// The page reached, as an index into the list of page ids; nullopt: stay.
std::optional<size_t> WizardTarget(const std::vector<int>& pageIds, size_t activeIndex, int answer, bool forward);

// What the frame's buttons are after UpdateButtons.
struct WizardButtons {
    bool backShown = false, nextShown = false, restoreShown = false;
    std::string backKey, nextKey;   // text keys; "" leaves the text as it is
    // Widths in design pixels (0: keep the remembered first rectangles) and
    // whether the shown button is centred in the frame.
    int backWidth = 0, nextWidth = 0;
    bool centreBack = false, centreNext = false;
};
// pageButtonId: the active page's stand-in button (12326 on the
// file-selection page, else 0); signInStep: the sign-in record's step.
WizardButtons DecideWizardButtons(int activePageId, int pageButtonId, int signInStep);

// The wizard's help link: the help article for the language tag.
std::string WizardHelpUrl(const std::string& languageTag);
// The key dialog's "Learn more" article (the same for every language).
std::string PrivateKeyHelpUrl();

// A rectangle centred horizontally in a client area of this width, keeping
// its top and size: its new left.
inline int CentredLeft(int clientWidth, int width) { return (clientWidth - width) / 2; }
