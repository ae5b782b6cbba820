// Network facts of this computer as the suite uses them in names and logs.
// (The socket and address functions of QvNet join this class.)
#pragma once

class QvString;

class QvNet {
public:
    // The computer's host name up to its first dot, lower-cased through the
    // ASCII table; "unknown" when the host cannot tell or nothing is left
    // before the dot. Found once per process and kept. Nothing for null.
    // The first call is not locked: programs make it on their main thread
    // before starting others.
    static void GetShortHostName(QvString* output);

    // The short name of a full host name by the rule above (no cache).
    static void ShortHostNameOf(const char* fullName, QvString* output);
};
