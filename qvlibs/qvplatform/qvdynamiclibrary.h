// Libraries loaded at run time by file name and bound by export name, in
// place of LoadLibrary, GetProcAddress and FreeLibrary.
//
// The suite's libraries keep their Windows names in the install folder
// ("qvshim.dll"), as its programs do: each is a shared object of this host
// under that name. A library is loaded from the Windows path given (the
// caller names the folder, as the standard search order would find the
// program's own folder first); its exports are found by name.
#pragma once

#include <string>

namespace qvhost {

using QvLibraryHandle = void*;

// Loads the library at the Windows path; null on failure, with *error (may
// be null) the Win32 error number (126: the module was not found or could
// not be loaded).
QvLibraryHandle LoadLibrary(const std::string& windowsPath, int* error);
// The export's address; null when the library has no such export.
void* GetProcAddress(QvLibraryHandle library, const char* exportName);
// Lets the library go; the handle is no longer valid.
void FreeLibrary(QvLibraryHandle library);

}  // namespace qvhost
