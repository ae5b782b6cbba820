// The password of an account the silent installation creates without one.
#pragma once

class QvString;

// Twelve characters from "a" to "z" and "0" to "9", made from 96 bits of the
// system's random source. False (password empty) when the source fails.
bool Installer_GenerateRandomPassword(QvString* password);
