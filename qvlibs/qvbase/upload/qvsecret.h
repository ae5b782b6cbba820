// Wiping secrets (AES keys and IVs, key blocks, the plain text of a key)
// from memory once they are no longer needed. A plain memset of memory that
// is freed or goes out of scope next may be dropped by the compiler as a
// dead store; this wipe may not (OpenSSL's cleanse).
#pragma once

#include <cstddef>

// Overwrites count bytes at bytes with zeros; nothing for null.
void QvWipeSecret(void* bytes, size_t count);

// The whole of one object (an array, a struct of key material).
template <typename T>
void QvWipeSecretObject(T* object) {
    QvWipeSecret(object, sizeof *object);
}
