// The parsed exclusion rule and the rule index that the decision of
// QvInfoManager::UserWantsThisFileBackedUpEx reads.
//
// The index is an array of records owned by the caller, used as bucket heads,
// plus an int count of heads in use. Each head is the first record of one
// bucket (every rule with the same skipFirstCharThenStartsWith key) and at the
// same time the first record of the bucket's first extension group. Further
// records hang off the heads and are allocated one by one by the parser.
//
// Invariants after every successful parse:
//  - no two heads carry the same key;
//  - within a bucket the extension groups are chained through nextGroup; all
//    records of one group share hasFileExtension (or all have none); the group
//    without an extension, if any, is the bucket's last group;
//  - the bucket of rules without a prefix, if any, is the last head and its
//    key is absent (null).
#pragma once

#include <cstdint>

class QvStringVector;

// The room callers give the index: at most this many heads.
constexpr int kQvMaxExcludeRuleHeads = 10000;

// A data set of this many "excludefname_rule" elements or more is refused.
constexpr int kQvTooManyExcludeRuleElements = 9998;

// Byte pairs of contains_1 and contains_2 kept per rule for the decision's
// quick test (see QvExcludeFilenameRule::containsPairHashes).
constexpr int kQvContainsPairHashes = 8;

// One parsed rule. Every text is lower-cased, owned by the record and freed
// with free(); an absent criterion (null) stands for "*", which sets no
// condition. A zero-filled record is an unused head.
struct QvExcludeFilenameRule {
    char* skipFirstCharThenStartsWith;  // bucket key; null only for the "*" bucket
    uint64_t hitCount;                  // paths this rule excluded since it was parsed
    char* contains_1;
    char* contains_2;
    QvStringVector* doesNotContain;  // pieces of the value split at "|"
    char* endsWith;
    char* hasFileExtension;
    QvExcludeFilenameRule* nextRuleInGroup;  // next rule of the same extension group
    QvExcludeFilenameRule* nextGroup;        // on a group's first record: the next group

    // Made with the record from contains_1 and contains_2, read only by the
    // decision: hashes of some byte pairs of those texts. A path that lacks
    // one of these pairs cannot contain them, which spares the substring
    // search for most rules.
    uint16_t containsPairHashes[kQvContainsPairHashes];
    uint8_t numContainsPairHashes;
};

// Frees every record and text of the index's first count heads and zeroes
// those heads, so the array can be parsed into again from a count of 0. A
// null index or a count below 1 does nothing.
void FreeExcludeFilenameRules(QvExcludeFilenameRule* index, int count);
