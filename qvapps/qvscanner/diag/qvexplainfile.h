// The explain-file report ("-explainfile"): why a given file is or is not
// backed up. It follows the name through the installation facts, the state of
// the backup, every per-volume file list line that mentions it and the
// exclusion rules' verdict on each listed file; for the one file meant for
// backup also its facts and read rights, its entries in the file-id file, the
// todo files, the done files and the upload engine's logs. The report is
// appended to the report file piece by piece and ends with a one-word
// diagnosis.
#pragma once

#include "state/qvdatafolderfiles.h"

class QvString;
class QvStringVector;

// Appends the report for searchedName (matched as a byte-exact substring) to
// reportPath and sets diagnosis (first "unknown"). False when the report's
// header could not be appended ("could_not_append_to_output_file") or the
// name is far too common; true when a report was produced.
bool QvExplainFile(const QvString* searchedName, const QvString* reportPath, QvString* diagnosis);

// The per-volume todo files ("qv_todo_*todo.dat") of qvbackup\qvdatacenter,
// sorted; out is emptied first. Nothing for null (logged).
void QvUiUtil_GetListOfPerVolumeTodoFilesOnSystem(QvStringVector* out);
