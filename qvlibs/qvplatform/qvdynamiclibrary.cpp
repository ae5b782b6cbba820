/*
 * Maps the Windows library calls onto dlopen, dlsym and dlclose, with the pointer from dlopen
 * serving as the handle.
 */
#include "qvdynamiclibrary.h"

#include <dlfcn.h>

#include "qvpaths.h"

namespace qvhost {

namespace {
constexpr int kErrorModuleNotFound = 126;
}  // namespace

QvLibraryHandle LoadLibrary(const std::string& windowsPath, int* error) {
    std::string hostPath;
    void* library = nullptr;
    if (WindowsPathToHost(windowsPath, &hostPath)) {
        // RTLD_NOW resolves undefined symbols at once, so a library that lacks one fails here and
        // not at a later call.
        library = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (error != nullptr) *error = library != nullptr ? 0 : kErrorModuleNotFound;
    return library;
}

void* GetProcAddress(QvLibraryHandle library, const char* exportName) {
    if (library == nullptr || exportName == nullptr) return nullptr;
    return dlsym(library, exportName);
}

void FreeLibrary(QvLibraryHandle library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace qvhost
