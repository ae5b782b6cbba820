// The registration of a new private encryption key with the central
// authority's "api/hostkey", with the account's public key.
#pragma once

class QvString;

// Posts the old and the new key, each already hexadecimal text, unchanged
// (an empty one is sent empty). True when the data centre answered 200;
// *reply (required) then holds its answer, which the caller judges. False
// without a request when the public key file cannot be read.
bool DoHttpPostSetPrivateEncryptionKey(const char* oldKeyHex, const char* newKeyHex,
                                       QvString* reply);
