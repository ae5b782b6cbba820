// The check of a window's shown texts, for the window tests of every
// language a program offers.
//
// QvShownTextFaults(window) walks the window's visible widgets and names
// every text that a user would see wrong:
// - a raw key: the text holds "ERR_" followed by a name (what the suite's
//   text lookups answer for a key they cannot find);
// - an HTML entity shown as such ("&nbsp;", "&amp;", "&#8217;", ...), after
//   a rich-text label's markup is rendered;
// - a text cut off by its control, measured with the control's font and its
//   style's own text rectangle, clipped by the ancestors up to the window (a
//   scroll area's viewport ends the walk): a label without word wrap wider
//   or taller than its contents, a word-wrapped label whose height for its
//   width exceeds its height, push buttons, check boxes, radio buttons,
//   group box titles, tabs (of tab bars and of wrapping tab rows), and
//   every item of a combo box against the field that shows the chosen one. Text elided to fit counts as cut off.
//   A control wholly outside the window shows nothing and is not measured.
//   A single line whose line box is a little taller than its room passes
//   when its glyphs, centred, stay inside.
// An owner-drawn button's text is measured against the whole button (its
// owner paints the face where it likes). The window title and the items of
// list and tree widgets are checked for raw keys and entities.
//
// Each fault is one line: the control's class, object name (the dialog
// template's id), its text and what is wrong ("needs 143x15 px, has 120x15").
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

class QWidget;

std::vector<std::string> QvShownTextFaults(QWidget* window);

// The raw keys and entities of a text shown outside a widget (a menu's
// items, a message box), one line each.
std::vector<std::string> QvTextWordFaults(const std::string& text);

// The languages a text file offers, in its order: the "lang" attribute of
// each element of the given name ("qvpanel_text", "installertext").
std::vector<std::string> QvTextFileLanguages(const std::string& path, const std::string& element);

// Shows the window as its program does (a QvDialog through Show, which
// initialises it), lets queued events run and paints it once, so that every
// text it shows has been looked up and laid out.
void QvShowForTextCheck(QWidget* window);

// When the environment variable QV_TEXTCHECK_SCREENSHOTS names a folder,
// saves the window as the screen shows it (the window system's own copy of
// the window: on an X server the pixels of its X window) to
// "<folder>/<language>/<window name>.png", for a person to look at, once the
// window has been exposed (a window the screen still shows black is saved
// so, its name ending "_black"); does nothing otherwise. QvShowsWholeTexts
// calls it.
void QvSaveScreenPicture(QWidget* window, const std::string& windowName, const std::string& language);

// Passes when the window shows no faulty text and the text lookup missed
// no key while it was made (missingKeys: what the program's lookup noted);
// the failure names the window and language, then one fault a line.
::testing::AssertionResult QvShowsWholeTexts(QWidget* window, const std::string& windowName,
                                             const std::string& language,
                                             const std::vector<std::string>& missingKeys = {});
#define QvExpectWholeTexts(...) EXPECT_TRUE(QvShowsWholeTexts(__VA_ARGS__))
