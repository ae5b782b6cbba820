// What the engine's bucket-tool handlers share: the bucketName:folder
// argument, the account sign-in, the bucket lookup, the tools' console, and
// the figures of their closing lines. Each helper that refuses prints and
// logs its message and returns false; the handler then returns the exit
// code the helper set.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

class QvUplinkRun;

// The exit code of a tool that ran and did not do its job (authorization
// refused, bucket not found, a listing, upload or deletion that failed);
// 1 stays a wrong command line, 0 a job done. The last line printed says
// what failed.
inline constexpr int kR7ToolFailedExit = 2;

// Names the run's console as the bucket tools' console while a handler runs.
class QvR7ToolConsole {
public:
    explicit QvR7ToolConsole(QvUplinkRun& run);
    ~QvR7ToolConsole();
    QvR7ToolConsole(const QvR7ToolConsole&) = delete;
    QvR7ToolConsole& operator=(const QvR7ToolConsole&) = delete;
};

// How a handler checks bucketName:folder.
struct QvR7FolderRules {
    bool refuseTrailingSlash = false;  // a folder ending with "/" is refused
    bool tutorial = false;             // a refusal is followed by the sync tutorial
};

// Splits the argument at its first ":". Refused (exit code 1): no colon, a
// folder that begins with "/", and by the rules one that ends with "/".
bool QvR7SplitBucketFolder(QvUplinkRun& run, const QvString& argument, QvR7FolderRules rules,
                           QvString* bucketName, QvString* folder, int* exitCode);

// The words of a sign-in's failures.
struct QvR7SignInTexts {
    const char* failed = "ERROR: failed to authorize";
};

// Authorizes the account and takes "apiUrl" and "authorizationToken" from
// the answer. A failed call: the failure text to the log and standard error;
// a missing value: the "Did not find" text with the answer on standard
// output. Both exit code 0.
bool QvR7SignIn(QvUplinkRun& run, const QvString& accountId, const QvString& applicationKey,
                int timeoutMillis, QvR7SignInTexts texts, QvString* apiUrl, QvString* token,
                int* exitCode);

// The id of the account's bucket of that name. A failed listing sends
// listFailed to the log and standard error; no such bucket, or none with an
// id, the lookup's texts. Exit code 0.
bool QvR7LookUpBucket(QvUplinkRun& run, const QvString& apiUrl, const QvString& accountId,
                      const QvString& token, const QvString& bucketName, const char* listFailed,
                      QvString* bucketId, int* exitCode);

// Seconds of a closing line: at least `least`.
double QvR7Seconds(int64_t millis, double least);

// The text logged and printed on standard output.
void QvR7LogAndPrint(QvUplinkRun& run, const QvString& text);
