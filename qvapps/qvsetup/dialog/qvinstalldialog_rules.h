// The installer window's arithmetic and text rules, without a window: the
// analysing page's clock, the category sizes of the completion page, the
// credential test, the hit tests and the language table, so that each can
// be tested alone. The window (qvapps/qvsetup/window) calls them.
#pragma once

#include <cstdint>
#include <string>

namespace installdialog {

// The window's fixed geometry, in the window's pixels.
inline constexpr int kWindowWidth = 540;
inline constexpr int kWindowHeight = 430;
inline constexpr int kMainButtonCentreX = 260;  // where Enter clicks on the sign-in page
inline constexpr int kMainButtonCentreY = 406;
inline constexpr int kCompletionButtonCentreX = 251;  // where Enter clicks on the last page
inline constexpr int kCompletionButtonCentreY = 406;
// The painted language button and the open menu's rows (20 pixels each,
// the first at kLanguageMenuTop + 1).
inline constexpr int kLanguageButtonLeft = 390, kLanguageButtonTop = 26;
inline constexpr int kLanguageButtonWidth = 126, kLanguageButtonHeight = 22;
inline constexpr int kLanguageMenuLeft = 396, kLanguageMenuTop = 48;

// The filled width of the progress bar s whole seconds after the
// installation started (2 to 196 pixels).
int ProgressWidthAt(int64_t seconds);
// The education picture and text shown s seconds after the start (0 to 5).
int EducationIndexAt(int64_t seconds);

// True when left <= x <= right and y <= bottom (the caller tests the top).
bool PointInBox(int x, int y, int left, int bottom, int right);

// A typed e-mail or password is usable: not empty, no byte below 32 and no
// DEL, at most 50 UTF-16 units.
bool IsCredentialTextCompliant(const std::string& utf8);

// The interface languages in the order of the language index (0 en_US to
// 10 pt_BR).
inline constexpr int kLanguageCount = 11;
const char* LanguageName(int index);  // "" outside the table
// The languages whose texts run longer: the account box moves up 10
// pixels, and the education text starts higher.
bool IsLongTextLanguage(const std::string& locale);         // ja_JP ko_KR fr_FR de_DE es_ES ru_RU pt_BR
bool EducationTextStartsHigher(const std::string& locale);  // the same without ja_JP

// The menu row under (x, y) of the open language menu: for a click (bottom
// edge 269) or a mouse move (bottom edge 268); -1 for none.
int LanguageRowAt(int x, int y, bool mouseMove);
// The language button that opens the menu.
bool HitsLanguageButton(int x, int y);
// The main button of the sign-in page and the OK button of the completion page.
bool HitsSignInButton(int x, int y);
bool HitsCompletionButton(int x, int y);

// A category size of the completion page: the bytes (decimal text, "" or
// anything unreadable counting as 0) as whole megabytes, at least 1 for a
// positive size, grouped by thousands with the language's separator ("."
// for de_DE it_IT es_ES pt_BR ru_RU, " " for fr_FR, else ","), then " MB".
std::string FormatCategorySize(const std::string& bytesText, const std::string& locale);

// The text with every occurrence of what replaced by with.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with);

// The R7 API address of the central-authority address's domain family (the
// production address when none matches).
std::string ApiUrlForCentralAuthority(const std::string& caUrl);

// The link of an uninstall warning: from its first "http" up to the first
// carriage return or space after it (or the end); "" without "http".
std::string LinkInMessage(const std::string& message);

}  // namespace installdialog
