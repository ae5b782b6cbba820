// Small helpers the restore client's pages share: the page fonts ("Segoe
// UI" at a point size, as the pages' templates ask) and the text lookup the
// page rules take.
#pragma once

#include <QFont>
#include <QLocale>
#include <QString>
#include <functional>
#include <string>

#include "app/restorepages_rules.h"

class QvDialog;
class QWidget;
class ResizerLayout;

// "Segoe UI" at the point size (heights from 96 design pixels per inch) and
// weight (400 normal, 600 semi-bold, 700 bold).
QFont PageFont(int points, int weight = 400);
// Sets the font of the dialog's control, when it has one.
void SetControlFont(QvDialog* dialog, int id, const QFont& font);
// The suite's path ("D:\\RestoreTemp") of a folder the folder picker
// answered (a host path); a path under no drive of the suite, or one that is
// not a host path, comes back unchanged ("" stays "": nothing was chosen).
std::string SuitePath(const std::string& picked);
// The host path the folder picker starts from for a suite's path; "" (the
// picker's first drive) when the path names no folder of the suite's drives.
std::string PickerStartFolder(const std::string& suitePath);
// The interface text of a key in the current language ("" when missing).
UiTextLookup UiTexts();
// Lays the resizer out for a client area of this size and moves every
// control it holds (found by its id through controlOf) to its panel.
void PlaceControlsByResizer(ResizerLayout& resizer, int width, int height,
                            const std::function<QWidget*(int)>& controlOf);
// A file's modification time as the server gave it ("Mar 5, 2024, 7:08 AM",
// entities and all), shown in the interface language: the month's name and
// the order of the parts as that language writes them ("5. März 2024,
// 07:08"). English, and a text not of that form, show as the server wrote it.
std::string ModifiedTimeText(const std::string& serverText);

// The backup time pickers' forms in a language: its short date with the
// year in four digits ("M/d/yyyy" in English, "dd.MM.yyyy" in German) and
// its short time with the seconds ("h:mm:ss AP", "HH:mm:ss").
QString PickerDateFormat(const QLocale& locale);
QString PickerTimeFormat(const QLocale& locale);
// What kind of file a name is, in words a person reads ("plain text
// document"), from its name alone (the file need not exist); for a name
// whose kind is not known, and in languages other than English, its
// extension and the language's word for a file ("XYZ File", "TXT Datei"),
// or that word alone.
std::string FileTypeName(const std::string& utf8Name);
