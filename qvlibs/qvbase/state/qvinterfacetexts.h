// The texts the suite shows to the user, from the install folder's
// "qvpanel_interface.xml": one "qvpanel_text" element per language, its
// "lang" attribute the locale ("en_US") and one attribute per text key.
#pragma once

#include <string>
#include <vector>

class QvString;

// Sets text to the key's text in the interface language (QvSystem::GetUiLocale),
// else in English ("en_US"), else to "ERR_" followed by the key (logged).
// The texts of the main window's keys are kept once found, per language; any
// other key is looked up in the file on every call. Any thread may call. A
// null key or text does nothing.
void GetUtf8InterfaceText(const char* key, QvString* text);

// Reads the install folder's "qvpanel_interface.xml" again and makes it the
// text source (an unreadable file leaves it empty, so every key gives its
// missing-key text); forgets the kept texts. Any thread may call.
void ReloadInterfaceTexts();

// The keys the suite's text lookups could not find (neither in the interface
// language nor in English), each once, in the order first missed; at most
// 256 are kept. Every program's lookup notes its misses here, so a window
// that asked for a text its file lacks can be told even when it paints the
// text itself. Any thread may call.
void NoteMissingInterfaceText(const std::string& key);
// The keys noted since the last call; the record is empty afterwards.
std::vector<std::string> TakeMissingInterfaceTexts();
