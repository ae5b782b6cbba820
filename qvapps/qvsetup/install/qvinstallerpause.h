// The installer's pause of backups while it replaces the programs, which
// keeps a pause of the user's own: the user's "pauseinfo.xml" is kept aside
// in "pauseinfo_before_install.xml" while the installer's pause (two hours,
// reason "installer") stands, and put back at the end.
#pragma once

// Writes the installer's pause over "pauseinfo.xml" of the data folder;
// first keeps the user's pause aside, unless one is kept already (from an
// earlier run that did not end) or the file holds the installer's own pause.
void ForInstaller_WriteOutPauseInfoXmlToStopQvuplink();
// Ends the installer's pause: the user's pause goes back into place when one
// was kept, else "pauseinfo.xml" is deleted.
void Installer_EndInstallerPause();
