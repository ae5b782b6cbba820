// The upload engine's option table: every option the engine knows, in the
// order main tests them, with what its arguments are and the handler that
// serves it. This table is the one place an option is registered; a family
// of handlers plugs in by naming its function in the option's row.
//
// Each name carries a description of its arguments: words separated by one
// blank, each the kind of one argument in its position ("apiUrl email
// [password]"), optional ones in brackets. The kinds (QvArgumentKind below)
// say which arguments are secrets; the masked positions of the call line,
// the least and the most number of arguments all follow from the
// description, so a new secret argument is masked by describing it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/qvoptionrow.h"

// The kinds of argument an argument description may name.
struct QvArgumentKind {
    const char* word;
    bool secret;  // a password, code, token, key, phrase or other credential
};

const QvArgumentKind* QvArgumentKinds(size_t* count);

// Rows 4 to 108, in dispatch order.
const QvOptionRow* QvOptionRows(size_t* count);

// The step before dispatch: the backup pass command's heal request.
extern const QvPreDispatchStep kQvHealRequestStep;

// The first row one of whose names the option text matches under the row's
// rule; null when none does. *name receives the matching name.
const QvOptionRow* QvFindOptionRow(const QvString* option, const QvOptionName** name);

// The argument description of one of a row's names (resolving "as the
// first").
const char* QvArgumentDescription(const QvOptionRow& row, const QvOptionName& name);

// The words of a description, brackets kept ("[password]").
std::vector<std::string> QvArgumentWords(const char* description);

// The least number of arguments (the words without brackets) and the most.
int QvLeastArguments(const char* description);
int QvMostArguments(const char* description);

// Whether the argument at a position of the call line (the option is
// position 1, its first argument position 2) is logged as "xXxXxXx". The
// option is looked up ignoring case, so a mistyped "-RestoreList" still
// hides its password; every argument of an option the table does not know
// is masked, and so is a word the kinds do not know. Besides, the positions
// the call line has always hidden stay hidden, also beyond an option's
// description (a fifth argument of "-restorelist"); other arguments beyond
// the description are shown.
bool QvCallLineArgumentIsMasked(const QvString* option, int position);
