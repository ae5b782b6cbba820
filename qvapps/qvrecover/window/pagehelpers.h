// Small helpers the restore client's pages share: the page fonts ("Segoe
// UI" at a point size, as the pages' templates ask) and the text lookup the
// page rules take.
#pragma once

#include <QFont>
#include <string>

#include "app/restorepages_rules.h"

class QvDialog;

// "Segoe UI" at the point size (heights from 96 design pixels per inch) and
// weight (400 normal, 600 semi-bold, 700 bold).
QFont PageFont(int points, int weight = 400);
// Sets the font of the dialog's control, when it has one.
void SetControlFont(QvDialog* dialog, int id, const QFont& font);
// The interface text of a key in the current language ("" when missing).
UiTextLookup UiTexts();
