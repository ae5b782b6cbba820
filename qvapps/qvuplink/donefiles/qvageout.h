// The age-out of one storage, on the data centre's instruction: every done
// line that still records a live version in that storage (and every dedup
// line that refers to one) is tweaked so that it no longer matches the file
// on disk: its modification and creation times move 2,001 ms back and the
// last character of its SHA-1 changes. The next backup pass then sends those
// files again, into a storage that lives on.
//
// A storage is named by a 7-character storage id (line version 4's storage
// field) or by a 19-character vault target id (line version 5's cvt). Each
// instruction, named by its id and its 14-character date-time, is carried out
// once: "qvreports\qv_aged_<id>_<date-time>.txt" records that it was. The
// record is written when the work is finished, so an age-out cut short (the
// engine stopped, a rewritten done file that could not be written or moved
// into place) is carried out again at the next self-heal; a second tweak of
// a line already tweaked leaves it just as unlike the file on disk.
// "qvreports\qv_aged_last.txt" gains "<date-time>_00" when the work begins
// and "<date-time>_<lines tweaked>" ("_0" when no line referred to the
// storage) when it ends.
//
// The instruction's values come from the data centre and name the record,
// so each must have its documented form or the instruction is refused
// (logged) before anything is written:
//   storage id       7 ASCII letters or digits;
//   vault target id  "c", 3 digits, "_v", 7 digits, "_t", 4 digits;
//   date-time        14 digits, "YYYYMMDDhhmmss".
//
// Both run on the engine's main thread inside the self-heal, under the
// four-hour file-id lock. All todo files are deleted.
#pragma once

// Whether a value has the form above; false for null.
bool IsAgeOutStorageId(const char* text);
bool IsAgeOutVaultTargetId(const char* text);
bool IsAgeOutDateTime(const char* text);

// True when at least one line was tweaked, or when the run stopped at a
// failed move after rewriting a done file; false for bad arguments (null, or
// not of their form), an
// instruction already carried out, or nothing to tweak.
bool HealingDoOnlyOnce_Age_qvstorageid_OutFromQvDoneFiles(const char* qvstorageidIn,
                                                          const char* instructionDateTimeIn);
bool HealingDoOnlyOnce_Age_qvcvt_OutFromQvDoneFiles(const char* qvcvtIn,
                                                    const char* instructionDateTimeIn);
