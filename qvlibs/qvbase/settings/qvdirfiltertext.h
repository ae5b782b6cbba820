#pragma once

// The folder filters and file-type sets of settings text already read, for
// the settings reader, which reads the file once and takes every part of its
// record from that one text.

class QvHashTable;
class QvString;
class QvStringVector;

// QvInfoManager::ParseQvInfoForFilesToWatch of the settings file's text:
// the same records and excluded extensions. False only for a null argument.
bool QvParseSettingsTextForFilesToWatch(const QvString& settings, QvHashTable** records, int* count,
                                        QvHashTable* excludedExtensions);

// The file-type sets of the "filesetdef" elements taken from the file named
// fileName (for the log lines), into the caller's kQvMaxFileSets slots, as
// GetAllFileSetDefsFromQvInfoFile fills them. False only for a null argument.
bool GetFileSetDefsFromElements(const QvStringVector& elements, const char* fileName,
                                QvStringVector* slots, int* count, const char* callerName);
