// The exclusion rule engine: the parser that turns rule texts into the rule
// index, and the decision that asks the index about one path.
//
// Rules are grouped by their path prefix (the bucket key, compared with the
// path from its second byte on, after the drive letter) so that one prefix
// test decides for a whole bucket, and inside a bucket by file extension, so
// that one comparison skips every rule of another extension. Everything is
// compared as lower-cased bytes; path separators are not folded.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "settings/qvexcluderule.h"
#include "settings/qvinfomanager.h"
#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

// The parser passes this name to the XML reader to cut the elements out of a text; elements with
// other names are not looked at.
constexpr const char kRuleTag[] = "excludefname_rule";

// A bucket key is compared with the path over at most this many bytes.
constexpr int kMaxKeyCompare = 5000;

// ---- Byte pairs -------------------------------------------------------------
// The decision marks every pair of adjacent bytes of the lower-cased path in a
// bitmap of kPairBits bits; a rule keeps the hashes of a few pairs of each
// text it must find in the path. One missing pair rules the text out without
// searching for it. The bitmap only ever answers "maybe": the search decides.

constexpr uint32_t kPairBits = 1024;

// The casts to unsigned char keep bytes above 0x7F from being sign-extended, which would set the
// upper bits of the pair and give hashes that depend on the platform's char type.
inline uint32_t PairHash(char first, char second) {
    uint32_t pair = static_cast<uint32_t>(static_cast<unsigned char>(first)) << 8 |
                    static_cast<unsigned char>(second);
    // The product wraps at 32 bits and the shift keeps its top ten, so results run from 0 to 1023
    // and fit kPairBits exactly; shift and constant have to change together. The pair "ab" is
    // 0x6162 and hashes to 601.
    return (pair * 0x9E3779B1u) >> 22;  // 10 bits
}

// Adds the hashes of up to four pairs spread over the text.
void AddPairHashes(const char* text, QvExcludeFilenameRule* rule) {
    if (text == nullptr) {
        return;
    }
    // Texts of one byte or none have no pair, so the loop does not run and the text adds no hash.
    // Such a criterion is then left to the search alone.
    int32_t numPairs = static_cast<int32_t>(strlen(text)) - 1;
    int32_t take = numPairs < 4 ? numPairs : 4;
    for (int32_t k = 0; k < take; k++) {
        // Spreads the picks from the first pair to the last. Eleven bytes have ten pairs, and k *
        // 9 / 3 picks those at 0, 3, 6 and 9. A single pair is handled apart because take - 1
        // would be a division by zero.
        int32_t at = take == 1 ? 0 : k * (numPairs - 1) / (take - 1);
        // Runs for both contains texts of a rule and keeps appending, so the array must have room
        // for eight hashes. The texts are lower-cased by the parser, as the path is before its own
        // pairs are hashed.
        rule->containsPairHashes[rule->numContainsPairHashes++] =
            static_cast<uint16_t>(PairHash(text[at], text[at + 1]));
    }
}

// ---- Records ---------------------------------------------------------------

bool IsStar(const QvString* value) {
    // A missing criterion and a written "*" mean the same thing, no restriction. An empty string
    // is neither and does not count as a star.
    return value == nullptr || value->Equals("*");
}

// A copy of the criterion, or null for "*".
char* CopyCriterion(const QvString* value) {
    // The copy belongs to the record and is released by FreeRuleTexts. Storing null for "*" lets
    // the decision skip the criterion with a pointer test.
    return IsStar(value) ? nullptr : QvStrdup(value->GetCStr());
}

// True when the record's text (null standing for "*") equals the value.
bool SameCriterion(const char* recordValue, const QvString* value) {
    const char* text = value != nullptr ? value->GetCStr() : "*";
    return QvStrcmp(recordValue != nullptr ? recordValue : "*", text) == 0;
}

// The piece list is made with new and the other texts with QvStrdup, hence delete for one and free
// for the rest. The pointers are not cleared, so the caller has to drop or zero the record right
// afterwards.
void FreeRuleTexts(QvExcludeFilenameRule* rule) {
    free(rule->skipFirstCharThenStartsWith);
    free(rule->contains_1);
    free(rule->contains_2);
    delete rule->doesNotContain;
    free(rule->endsWith);
    free(rule->hasFileExtension);
}

// Exchanges what two records hold (key, hit count, criteria and the chain of
// their group), leaving their nextGroup links where they are.
void ExchangeRuleContents(QvExcludeFilenameRule* a, QvExcludeFilenameRule* b) {
    // The assignments below copy whole records, links included, so both nextGroup values are saved
    // first and put back at the end. The rules chained under nextRuleInGroup do travel with the
    // contents.
    QvExcludeFilenameRule* aNextGroup = a->nextGroup;
    QvExcludeFilenameRule* bNextGroup = b->nextGroup;
    QvExcludeFilenameRule saved = *a;
    *a = *b;
    *b = saved;
    a->nextGroup = aNextGroup;
    b->nextGroup = bNextGroup;
}

// The index of the bucket of rules without a prefix among the first count
// heads, or -1. During a parse that bucket carries the key "*"; between parses
// it has no key.
int FindStarBucket(const QvExcludeFilenameRule* index, int count) {
    // Accepts both forms of the key, so it gives the right answer in the middle of a parse as well
    // as between parses. At most one such bucket exists, since a parse looks a key up before it
    // adds a head.
    for (int i = 0; i < count; i++) {
        const char* key = index[i].skipFirstCharThenStartsWith;
        if (key == nullptr || QvStrcmp(key, "*") == 0) {
            return i;
        }
    }
    return -1;
}

// Takes the key of the "*" bucket away again and makes it the last head.
void ParkStarBucketLast(QvExcludeFilenameRule* index, int count) {
    // New heads are appended during a parse, so the star bucket may no longer be the last one.
    // Last place matters because it fits every path: the buckets with a prefix get to decide
    // before it.
    int star = FindStarBucket(index, count);
    if (star < 0) {
        return;
    }
    // The null key is the mark the decision looks for: it skips the prefix test. Only the head's
    // key goes; the other records of the bucket keep their "*".
    free(index[star].skipFirstCharThenStartsWith);
    index[star].skipFirstCharThenStartsWith = nullptr;
    if (star != count - 1) {
        // Swapping whole heads is enough to move a bucket. The chained records point forward only
        // and none of them points back to its head.
        QvExcludeFilenameRule saved = index[star];
        index[star] = index[count - 1];
        index[count - 1] = saved;
    }
}

// ---- Parsing ---------------------------------------------------------------

// Removes every "<!-- ... -->" from the text. An opening without its end is
// logged and ends the removal; the rest of the text stays as it is.
void RemoveComments(QvString* text) {
    int32_t from = 0;
    while (true) {
        int32_t open = text->Find(from, "<!--");
        if (open < 0) {
            return;
        }
        // The search starts on the second dash of the opening, so that dash may also belong to the
        // end mark. In "<!--->" the end is found at offset 3 and all six bytes go.
        int32_t close = text->Find(open + 3, "-->");
        if (close < 0) {
            QvString line(
                "ERROR: QvInfoManager::ParseExcludeFileNameRules_AddToArray - could not find end "
                "of "
                "comment, where START of comment is: ");
            // Logs from the unclosed opening to the end of the text. Rules behind it are still in
            // the text and are parsed as usual.
            line.Append(text->GetCStr() + open);
            QvLog(&line);
            return;
        }
        text->Erase(open, close + 3 - open);
        // Removing a comment can join "<!" and "--" into a new opening; look
        // again from just before the cut.
        from = open >= 3 ? open - 3 : 0;
    }
}

// The element error log line of the given letter.
void LogBadRule(char letter, int n, const char* dataSetName, const QvString* snippet) {
    const char* reason = "";
    const char* separator = ", Here is xmlSnippet: ";
    switch (letter) {
        case 'A':
            reason = " did not contain criteria \"plat\" so it will be skipped! From dataSet=";
            separator = ", Here is xmlSnippet : ";
            break;
        case 'B':
            reason = " did not contain criteria \"osVers\" so it will be skipped! From dataSet=";
            break;
        case 'C':
            reason =
                " did not contain criteria \"skipFirstCharThenStartsWith\" so it will be skipped! "
                "From dataSet=";
            break;
        case 'D':
            reason =
                " criteria \"skipFirstCharThenStartsWith\" is to short so this rule will be "
                "skipped! From dataSet=";
            // The blanks in the separators differ between the letters. A test compares the line of
            // letter D as a whole, so the spacing is part of the expected output.
            separator = ",  Here is xmlSnippet: ";
            break;
        case 'E':
            reason =
                " did not contain criteria \"contains_1\" so it will be skipped! From dataSet=";
            separator = ",   Here is xmlSnippet: ";
            break;
        case 'F':
            reason =
                " did not contain criteria \"contains_2\" so it will be skipped! From dataSet=";
            break;
        case 'G':
            reason =
                " did not contain criteria \"doesNotContain\" so it will be skipped! From dataSet=";
            break;
        case 'H':
            reason = " did not contain criteria \"endsWith\" so it will be skipped! From dataSet=";
            break;
        case 'I':
            reason =
                " did not contain criteria \"hasFileExtension\" so it will be skipped! From "
                "dataSet=";
            break;
    }
    QvString line("ERROR - QvInfoManager::ParseExcludeFileNameRules - BAD_EXCLUDEFNAME_RULE_");
    line.AppendChar(letter);
    line.Append(".  XML rule num=");
    line.AppendInt(n);
    line.Append(reason);
    line.Append(dataSetName);
    line.Append(separator);
    line.Append(snippet);
    QvLog(&line);
}

// Reads one criterion of an element into value, lower-cased. False when it is
// missing or empty.
bool ReadCriterion(const QvString* snippet, const char* name, QvString* value) {
    // A criterion without effect has to be written as "*" in the rule text, since leaving it out
    // or empty gets the whole rule refused. Lower-casing happens here because the path is
    // lower-cased before it is compared with the stored criteria.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(snippet->GetCStr(), name, value) ||
        value->IsEmpty()) {
        return false;
    }
    value->ToLower();
    return true;
}

// ---- The decision's work state ----------------------------------------------

// The path of the decision in progress, lower-cased, and its extension (a
// range inside it). The string is made on the first decision and reused, so a
// decision allocates only for a path longer than any before.
QvString* g_lowerPath = nullptr;
// Points into the text of g_lowerPath, so it holds only until the next path is prepared. This work
// state is shared by all decisions, which therefore must not run at the same time.
const char* g_extension = "";
int32_t g_extensionLength = 0;
// Sixteen words of 64 bits, one bit for each possible pair hash.
uint64_t g_pathPairs[kPairBits / 64];

// The extension of a lower-cased path: the text after the last dot of the
// last path component, without the dot; empty when that component has no dot
// or ends with one (the rule of QvFile::GetFileExtension).
void FindExtension(const char* path, int32_t length) {
    // Reset first, because the loop below can leave without finding an extension. "a.tar.gz" gives
    // "gz", while "name." and "c:\dir.old\readme" both give an empty one.
    g_extension = "";
    g_extensionLength = 0;
    for (int32_t i = length - 1; i >= 0; i--) {
        char c = path[i];
        if (c == '.') {
            if (i != length - 1) {
                g_extension = path + i + 1;
                g_extensionLength = length - i - 1;
            }
            return;
        }
        // A separator reached before a dot means that the last component has none. Without this
        // stop the dot of a folder name would be taken for the start of an extension.
        if (c == '\\' || c == '/') {
            return;
        }
    }
}

// Has to run before the functions below that read the prepared path, its extension or its pairs.
// One call serves all buckets tried for that path.
void PreparePath(const QvString* path) {
    if (g_lowerPath == nullptr) {
        g_lowerPath = new QvString();
    }
    g_lowerPath->Set(path);
    g_lowerPath->ToLower();
    // The pointer is taken only after the copy and the lower-casing are done, since the extension
    // found next points into this same buffer.
    const char* text = g_lowerPath->GetCStr();
    int32_t length = g_lowerPath->GetLength();
    FindExtension(text, length);
    // Bits left over from the previous path could not cause a wrong answer, but they would let
    // through more rules to the full search.
    memset(g_pathPairs, 0, sizeof(g_pathPairs));
    // Written as i + 1 < length so that empty and one-byte paths set no bit at all.
    for (int32_t i = 0; i + 1 < length; i++) {
        uint32_t hash = PairHash(text[i], text[i + 1]);
        // The upper four bits of the hash choose the word and the lower six the bit. Hash 601
        // lands in word 9, bit 25, because 9 * 64 is 576. PathMayContainTextsOf reads the bits
        // back the same way.
        g_pathPairs[hash >> 6] |= uint64_t{1} << (hash & 63);
    }
}

// True when the text equals the prepared path's extension exactly.
bool IsPathExtension(const char* text) {
    // Compares by the stored length and then checks that the rule's text ends there too, so "tm"
    // and "tmpx" both fail for a path ending in ".tmp". A path without an extension would match an
    // empty text only, which the parser does not let into a rule.
    for (int32_t i = 0; i < g_extensionLength; i++) {
        if (text[i] == '\0' || text[i] != g_extension[i]) {
            return false;  // the text ended first, or differs
        }
    }
    return text[g_extensionLength] == '\0';
}

// False when the path surely lacks a text the rule must find in it.
bool PathMayContainTextsOf(const QvExcludeFilenameRule* rule) {
    // Every kept hash must be present, because the pairs of a contained text are all in the path
    // as well. A rule without hashes passes and is decided by the later tests.
    for (int i = 0; i < rule->numContainsPairHashes; i++) {
        uint32_t hash = rule->containsPairHashes[i];
        if ((g_pathPairs[hash >> 6] & (uint64_t{1} << (hash & 63))) == 0) {
            return false;
        }
    }
    return true;
}

// Searches the whole path, NUL bytes included (a C string search would stop
// at the first).
bool ContainsText(std::string_view path, const char* needle) {
    // The needle still ends at its first NUL; it is the path whose full length is searched.
    return path.find(needle) != std::string_view::npos;
}

// True when every criterion of the record holds for the prepared path.
bool RuleExcludesPreparedPath(const QvExcludeFilenameRule* rule) {
    // Prefix and extension are not tested here: BucketExcludesFile and its caller have done so.
    // The cheap tests come first, the suffix comparison and then the pair bitmap, so that the
    // searches run for few rules.
    const char* path = g_lowerPath->GetCStr();
    size_t length = static_cast<size_t>(g_lowerPath->GetLength());
    const std::string_view whole(path, length);
    if (rule->endsWith != nullptr) {
        size_t suffixLength = strlen(rule->endsWith);
        // The length test must come first. For a path shorter than the suffix the subtraction in
        // the memcmp argument would go below zero and wrap around.
        if (length < suffixLength ||
            memcmp(path + length - suffixLength, rule->endsWith, suffixLength) != 0) {
            return false;
        }
    }
    if (!PathMayContainTextsOf(rule)) {
        return false;
    }
    if (rule->contains_1 != nullptr && (length == 0 || !ContainsText(whole, rule->contains_1))) {
        return false;
    }
    if (rule->contains_2 != nullptr && (length == 0 || !ContainsText(whole, rule->contains_2))) {
        return false;
    }
    // Each piece is an exception of its own, and finding one of them in the path is enough to keep
    // the rule from excluding it.
    if (rule->doesNotContain != nullptr) {
        const QvStringVector* pieces = rule->doesNotContain;
        for (int32_t i = 0; i < pieces->GetCount(); i++) {
            const QvString* piece = pieces->GetAt(i);
            // Empty pieces, as a text like "a||b" can give, are passed over. An empty needle is
            // found in any path and would switch the rule off for good.
            if (piece != nullptr && !piece->IsEmpty() && ContainsText(whole, piece->GetCStr())) {
                return false;
            }
        }
    }
    return true;
}

// True when the key matches the path from the path's second byte on, both
// compared lower-cased, over at most kMaxKeyCompare bytes.
bool KeyMatchesPath(const char* key, const char* path, int32_t pathLength) {
    // Key byte i is held against path byte i + 1. For the key ":\temp\" and the path
    // "C:\Temp\a.txt" the colon meets the path's colon, and the key ends after seven equal bytes,
    // which is a match.
    for (int32_t i = 0; i < kMaxKeyCompare; i++) {
        if (key[i] == '\0') {
            return true;
        }
        // The bounds test protects the read of path[i + 1] and makes a path that ends before the
        // key a mismatch. The path comes in as the caller gave it, so it is lower-cased byte by
        // byte here while the key already is.
        if (i + 1 >= pathLength || key[i] != QvToLowerAscii(path[i + 1])) {
            return false;
        }
    }
    // Reached only by keys of at least kMaxKeyCompare bytes that agreed so far; what lies beyond
    // that length is not compared.
    return true;
}

// ---- Hit-count listing -------------------------------------------------------

int HitCountOf(const QvString* text, bool first) {
    // A text without the attribute is logged and ranks as zero hits, so sorting goes on. The flag
    // only chooses which of the two compared texts the log line names.
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text->GetCStr(), "hitCount", &value)) {
        QvString line(first ? "ERROR: sortByHitCountAttribute - no hitCount in xmlStr1="
                            : "ERROR: sortByHitCountAttribute - no hitCount in xmlStr2=");
        line.Append(text);
        QvLog(&line);
        return 0;
    }
    return value.ToInt(0);
}

// Null is written out as "*", the reverse of what CopyCriterion does on the way in.
void AppendAttribute(QvString* text, const char* name, const char* value) {
    text->AppendChar(' ');
    text->Append(name);
    text->Append("=\"");
    text->Append(value != nullptr ? value : "*");
    text->AppendChar('"');
}

}  // namespace

// ---- Records ---------------------------------------------------------------

void FreeExcludeFilenameRules(QvExcludeFilenameRule* index, int count) {
    // Walks three levels: the heads in the caller's array, the groups of a head and the rules of a
    // group. Each link is read before its record is freed.
    if (index == nullptr) {
        return;
    }
    for (int i = 0; i < count; i++) {
        QvExcludeFilenameRule* group = &index[i];
        while (group != nullptr) {
            QvExcludeFilenameRule* nextGroup = group->nextGroup;
            QvExcludeFilenameRule* rule = group->nextRuleInGroup;
            while (rule != nullptr) {
                QvExcludeFilenameRule* next = rule->nextRuleInGroup;
                FreeRuleTexts(rule);
                free(rule);
                rule = next;
            }
            FreeRuleTexts(group);
            // The first group of a bucket is the array element itself and was not allocated on its
            // own, so only its texts are released. The array stays with the caller.
            if (group != &index[i]) {
                free(group);
            }
            group = nextGroup;
        }
        // Zeroing makes the head reusable for the next load, and a repeated call finds nothing but
        // null pointers here.
        memset(&index[i], 0, sizeof(index[i]));
    }
}

// Writes over the fields without releasing what they held, so the record must be new or zeroed. It
// serves array heads and chained records alike.
void QvInfoManager::InitExcludeRuleNode(QvExcludeFilenameRule* rule, const QvString* key,
                                        const QvString* contains_1, const QvString* contains_2,
                                        const QvString* doesNotContain, const QvString* endsWith,
                                        const QvString* hasFileExtension) {
    if (rule == nullptr) {
        return;
    }
    // The key is stored as text even when it is "*", unlike the other criteria, because the parser
    // looks buckets up by comparing keys. ParkStarBucketLast turns the head's "*" into null at the
    // end of a parse.
    rule->skipFirstCharThenStartsWith = QvStrdup(key != nullptr ? key->GetCStr() : "*");
    rule->hitCount = 0;
    rule->contains_1 = CopyCriterion(contains_1);
    rule->contains_2 = CopyCriterion(contains_2);
    rule->doesNotContain = nullptr;
    if (!IsStar(doesNotContain)) {
        rule->doesNotContain = new QvStringVector();
        QvString::SplitIntoStringVector(doesNotContain, '|', rule->doesNotContain);
    }
    rule->endsWith = CopyCriterion(endsWith);
    rule->hasFileExtension = CopyCriterion(hasFileExtension);
    rule->nextRuleInGroup = nullptr;
    rule->nextGroup = nullptr;
    // The counter must be zero before the two calls below, since both append to the same list.
    // They also need the contains texts to be in place already.
    rule->numContainsPairHashes = 0;
    AddPairHashes(rule->contains_1, rule);
    AddPairHashes(rule->contains_2, rule);
}

bool QvInfoManager::IsSameExcludeRule(const QvExcludeFilenameRule* rule, const QvString* key,
                                      const QvString* contains_1, const QvString* contains_2,
                                      const QvString* doesNotContain, const QvString* endsWith,
                                      const QvString* hasFileExtension) {
    if (rule == nullptr) {
        return false;
    }
    return SameCriterion(rule->skipFirstCharThenStartsWith, key) &&
           SameCriterion(rule->contains_1, contains_1) &&
           SameCriterion(rule->contains_2, contains_2) && SameCriterion(rule->endsWith, endsWith) &&
           SameCriterion(rule->hasFileExtension, hasFileExtension) &&
           (rule->doesNotContain == nullptr) == IsStar(doesNotContain);
}

// A bucket is a chain of groups, one for each extension, and a group is a chain of rules whose
// first record is a rule itself. The group without an extension, if there is one, is kept last. A
// duplicate also gives true; false means a null head or failed memory.
bool QvInfoManager::InsertRuleWithSameSkipFirstCharThenStartsWith(
    QvExcludeFilenameRule* head, const QvString* key, const QvString* contains_1,
    const QvString* contains_2, const QvString* doesNotContain, const QvString* endsWith,
    const QvString* hasFileExtension) {
    if (head == nullptr) {
        QvLog(
            "ERROR: InsertRuleWithSameSkipFirstCharThenStartsWith called with NULL topRuleTree, "
            "not valid!");
        return false;
    }
    bool ruleHasExtension = !IsStar(hasFileExtension);
    QvExcludeFilenameRule* lastGroup = head;
    for (QvExcludeFilenameRule* group = head; group != nullptr; group = group->nextGroup) {
        lastGroup = group;
        // A rule without an extension fits only the group without one, never a group that names an
        // extension, so the decision can skip a group by looking at its first record.
        bool fits = ruleHasExtension
                        ? (group->hasFileExtension != nullptr &&
                           QvStrcmp(group->hasFileExtension, hasFileExtension->GetCStr()) == 0)
                        : group->hasFileExtension == nullptr;
        if (!fits) {
            continue;
        }
        // Duplicates are looked for in the fitting group alone, which is enough: a rule with the
        // same extension cannot be in another group.
        for (QvExcludeFilenameRule* rule = group; rule != nullptr; rule = rule->nextRuleInGroup) {
            if (IsSameExcludeRule(rule, key, contains_1, contains_2, doesNotContain, endsWith,
                                  hasFileExtension)) {
                QvString line(
                    "INTERESTING (sometimes happens) - QvInfoManager::ParseExcludeFileNameRules "
                    "-duplicate XML rule_1 skipFirstChar=");
                line.Append(key);
                line.Append(", hasFileExtension=");
                line.Append(hasFileExtension);
                line.Append(", contains_1=");
                line.Append(contains_1);
                line.Append(", contains_2=");
                line.Append(contains_2);
                line.Append(", endsWith=");
                line.Append(endsWith);
                QvLog(&line);
                // Nothing is added, but the rule is covered by the one already there, so the
                // caller gets the same answer as for an insertion.
                return true;
            }
        }
        auto* rule = static_cast<QvExcludeFilenameRule*>(calloc(1, sizeof(QvExcludeFilenameRule)));
        if (rule == nullptr) {
            QvString line(
                "ERROR - QvInfoManager::InsertRuleWithSameSkipFirstCharThenStartsWith - malloc of "
                "tiny amount of memory_Z_22 failed. skipFirstCharPat=");
            line.Append(key);
            line.Append(", fileExt=");
            line.Append(hasFileExtension);
            line.Append(", contains_1=");
            line.Append(contains_1);
            line.Append(", contains_2=");
            line.Append(contains_2);
            line.Append(", endsWith=");
            line.Append(endsWith);
            QvLog(&line);
            return false;
        }
        InitExcludeRuleNode(rule, key, contains_1, contains_2, doesNotContain, endsWith,
                            hasFileExtension);
        // The new rule goes in right behind the group's first record, which must stay put because
        // it may be the array head. Adding A, B and C therefore gives the order A, C, B.
        rule->nextRuleInGroup = group->nextRuleInGroup;
        group->nextRuleInGroup = rule;
        return true;
    }

    // Reached only when the bucket has no group for this extension yet, so the rule becomes the
    // first record of a new one.
    auto* rule = static_cast<QvExcludeFilenameRule*>(calloc(1, sizeof(QvExcludeFilenameRule)));
    if (rule == nullptr) {
        QvString line(
            "ERROR - QvInfoManager::InsertRuleWithSameSkipFirstCharThenStartsWith - malloc of tiny "
            "amount of memory_Z_11 failed. skipFirstCharPat=");
        line.Append(key);
        line.Append(", fileExt=");
        line.Append(hasFileExtension);
        QvLog(&line);
        return false;
    }
    InitExcludeRuleNode(rule, key, contains_1, contains_2, doesNotContain, endsWith,
                        hasFileExtension);
    if (ruleHasExtension) {
        // The group is linked in directly behind the head, which puts it ahead of an extensionless
        // group further down. Starting from iso, adding tmp and then dat gives iso, dat, tmp.
        rule->nextGroup = head->nextGroup;
        head->nextGroup = rule;
        // The extensionless group stays the bucket's last.
        if (rule->nextGroup == nullptr && head->hasFileExtension == nullptr) {
            // An extensionless head is the bucket's only group, since that group is always last.
            // The head cannot move within the array, so the contents change places instead: a head
            // without extension plus a new iso rule leaves iso in the head and the other one
            // behind it.
            ExchangeRuleContents(head, rule);
        }
    } else {
        // The loop ran to the end without a fit, so lastGroup is the bucket's tail and there is no
        // extensionless group so far. Adding at the tail keeps that group last.
        lastGroup->nextGroup = rule;
    }
    return true;
}

// Adds to what the index already holds, so several data sets can be parsed into it one after
// another. Single bad rules are logged and skipped; false is returned for null arguments and for
// texts with no element or too many.
bool QvInfoManager::ParseExcludeFileNameRules(const QvString* ruleText,
                                              QvExcludeFilenameRule* index, int* countInOut,
                                              const char* dataSetName) {
    if (dataSetName == nullptr) {
        dataSetName = "";
    }
    if (countInOut == nullptr) {
        QvString line(
            "ERROR: QvInfoManager::ParseExcludeFileNameRules, num_qvExcludeFilenameRulesArrayInOut "
            "bad NULL param for dataSet=");
        line.Append(dataSetName);
        QvLog(&line);
        return false;
    }
    if (ruleText == nullptr) {
        QvString line(
            "ERROR: QvInfoManager::ParseExcludeFileNameRules, xmlContainingExcludeRules bad NULL "
            "param for dataSet=");
        line.Append(dataSetName);
        QvLog(&line);
        return false;
    }
    if (index == nullptr) {
        QvString line(
            "ERROR: QvInfoManager::ParseExcludeFileNameRules, qvExcludeFilenameRulesArrayInOut bad "
            "NULL param for dataSet=");
        line.Append(dataSetName);
        QvLog(&line);
        return false;
    }
    // Works on a copy of the count and stores it only at the end. The early returns come before
    // any head is added, so the caller's number stays right for them too.
    int count = *countInOut;
    if (count < 0) {
        count = 0;
    }

    // The "*" bucket gets its key back so this parse finds it by key.
    for (int i = 0; i < count; i++) {
        // The key has to be an allocated copy, as ParkStarBucketLast and FreeRuleTexts release it
        // with free.
        if (index[i].skipFirstCharThenStartsWith == nullptr) {
            index[i].skipFirstCharThenStartsWith = QvStrdup("*");
        }
    }

    // Removing comments changes the text, so it is done on a copy. It must come before the
    // elements are cut out, or rules inside a comment would be loaded as well.
    QvString text(ruleText);
    RemoveComments(&text);
    QvStringVector elements;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, kRuleTag, &elements);
    int numElements = elements.GetCount();
    if (numElements < 1) {
        QvString line(
            "ERROR: QvInfoManager::ParseExcludeFileNameRules, could not parse any "
            "excludefname_rule out of dataSet=");
        line.Append(dataSetName);
        QvLog(&line);
        // The star bucket got its key back above, so this exit has to take it away again. The
        // decision passes over a head whose key is the single character "*", and the rules of that
        // bucket would stop working.
        ParkStarBucketLast(index, count);
        return false;
    }
    if (numElements >= kQvTooManyExcludeRuleElements) {
        QvString line(
            "ERROR - QvInfoManager::ParseExcludeFileNameRules - TOO_MANY_EXCLUEFNAME_RULE.  We "
            "found ");
        line.AppendInt(numElements);
        line.Append(" excludefname_rule from dataSet=");
        line.Append(dataSetName);
        line.Append(
            ", which is too many for our static datastructures to handle so we are bailing out.");
        QvLog(&line);
        ParkStarBucketLast(index, count);
        return false;
    }
    {
        QvString line("QvInfoManager::ParseExcludeFileNameRules - found ");
        line.AppendInt(numElements);
        line.Append(" excludefname_rule from dataSet=");
        line.Append(dataSetName);
        line.Append(", now beginning to parse the rules");
        QvLog(&line);
    }

    // Counts the rules that reached the index or were found there already. Rules for other
    // platforms or versions, and refused ones, leave the loop before the increment.
    int numApplied = 0;
    // Declared outside the loop so that the strings are reused from one element to the next. Each
    // is read anew before it is used.
    QvString plat, osVers, key, contains_1, contains_2, doesNotContain, endsWith, extension;
    for (int n = 0; n < numElements; n++) {
        const QvString* snippet = elements.GetAt(n);
        if (snippet == nullptr) {
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(snippet->GetCStr(), "plat", &plat)) {
            LogBadRule('A', n, dataSetName, snippet);
            continue;
        }
        plat.ToLower();
        // Rules for other platforms are expected in the shared texts, so they are skipped without
        // a log line. This test comes before the others, so their remaining criteria are not
        // checked here.
        if (!plat.Equals("win")) {
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(snippet->GetCStr(), "osVers", &osVers)) {
            LogBadRule('B', n, dataSetName, snippet);
            continue;
        }
        osVers.ToLower();
        // Only rules for every version apply. One written for a single version, such as "XP", is
        // dropped without a log line.
        if (!osVers.Equals("*")) {
            continue;
        }
        if (!ReadCriterion(snippet, "skipFirstCharThenStartsWith", &key)) {
            LogBadRule('C', n, dataSetName, snippet);
            continue;
        }
        // Cuts a volume name off the front of the key. In "volumes/macintosh hd/users/" the search
        // from byte 9 skips the slash at 7 and finds the one at 20, which leaves "users/". The
        // length test keeps the start position inside the text.
        if (key.GetLength() >= 10 && key.Find(0, "volumes/") >= 0) {
            int32_t slash = key.FindChar(9, '/');
            if (slash >= 0) {
                key.Erase(0, slash + 1);
            }
        }
        if (key.GetLength() < 4 && !key.Equals("*")) {
            LogBadRule('D', n, dataSetName, snippet);
            continue;
        }
        if (!ReadCriterion(snippet, "contains_1", &contains_1)) {
            LogBadRule('E', n, dataSetName, snippet);
            continue;
        }
        if (!ReadCriterion(snippet, "contains_2", &contains_2)) {
            LogBadRule('F', n, dataSetName, snippet);
            continue;
        }
        if (!ReadCriterion(snippet, "doesNotContain", &doesNotContain)) {
            LogBadRule('G', n, dataSetName, snippet);
            continue;
        }
        if (!ReadCriterion(snippet, "endsWith", &endsWith)) {
            LogBadRule('H', n, dataSetName, snippet);
            continue;
        }
        if (!ReadCriterion(snippet, "hasFileExtension", &extension)) {
            LogBadRule('I', n, dataSetName, snippet);
            continue;
        }

        // A plain search over the heads, comparing lower-cased keys. No key is null at this point,
        // because the star bucket got its text back at the start of the parse.
        int head = -1;
        for (int i = 0; i < count; i++) {
            if (QvStrcmp(index[i].skipFirstCharThenStartsWith, key.GetCStr()) == 0) {
                head = i;
                break;
            }
        }
        if (head >= 0) {
            InsertRuleWithSameSkipFirstCharThenStartsWith(&index[head], &key, &contains_1,
                                                          &contains_2, &doesNotContain, &endsWith,
                                                          &extension);
        } else if (count >= kQvMaxExcludeRuleHeads) {
            // No room for another bucket: the rule is refused, the index stays whole.
            QvString line(
                "ERROR - QvInfoManager::ParseExcludeFileNameRules - TOO_MANY_UNIQUE_"
                "skipFirstCharThenStartsWith, rule skipped. XML rule num=");
            line.AppendInt(n);
            line.Append(" From dataSet=");
            line.Append(dataSetName);
            line.Append(", Here is xmlSnippet: ");
            line.Append(snippet);
            QvLog(&line);
            continue;
        } else {
            // The first rule of a new prefix is stored in the array element itself, with no
            // allocation of its own. The test above guarantees that the element exists.
            InitExcludeRuleNode(&index[count], &key, &contains_1, &contains_2, &doesNotContain,
                                &endsWith, &extension);
            count++;
        }
        numApplied++;
    }

    ParkStarBucketLast(index, count);
    {
        QvString line("QvInfoManager::ParseExcludeFileNameRules - SUCCESSFULLY PARSED ");
        line.AppendInt(numElements);
        line.Append(" excludefname_rule from dataSet=");
        line.Append(dataSetName);
        line.Append(", and found ");
        line.AppendInt(numApplied);
        line.Append(" that applied to me, with ");
        line.AppendInt(count);
        line.Append(" unique skipFirstCharThenStartsWith now in the array, returning success.");
        QvLog(&line);
    }
    *countInOut = count;
    return true;
}

// ---- The decision ------------------------------------------------------------

bool QvInfoManager::BucketExcludesFile(QvExcludeFilenameRule* head) {
    if (head == nullptr || g_lowerPath == nullptr) {
        return false;
    }
    for (QvExcludeFilenameRule* group = head; group != nullptr; group = group->nextGroup) {
        // One comparison with the group's first record answers for the whole group, because its
        // rules share the extension. A group without an extension is searched for any path.
        if (group->hasFileExtension != nullptr && !IsPathExtension(group->hasFileExtension)) {
            continue;
        }
        for (QvExcludeFilenameRule* rule = group; rule != nullptr; rule = rule->nextRuleInGroup) {
            if (RuleExcludesPreparedPath(rule)) {
                // The search ends at the first rule that fits, so only the deciding rule is
                // counted. Others that would also exclude the path keep their number.
                rule->hitCount++;
                return true;
            }
        }
    }
    return false;
}

bool QvInfoManager::UserWantsThisFileBackedUpEx(const QvString* path, QvExcludeFilenameRule* index,
                                                int64_t fileSize, int64_t sizeLimit, int count) {
    // The size is tested before the index, so a file over the limit is refused even when there are
    // no rules. A file of exactly the limit passes.
    if (fileSize > sizeLimit) {
        return false;
    }
    // Without an index there is no rule that could exclude the file.
    if (index == nullptr) {
        return true;
    }
    const char* text = path != nullptr ? path->GetCStr() : "";
    int32_t length = path != nullptr ? path->GetLength() : 0;
    // These two bytes reject most buckets without a call. For "C:\Temp\a.txt" they are "t" and
    // "e", the third and fourth byte of the key ":\temp\". A path too short for them gives NUL,
    // which leaves only the bucket without a key.
    char key0 = length >= 4 ? QvToLowerAscii(text[3]) : '\0';
    char key1 = length >= 5 ? QvToLowerAscii(text[4]) : '\0';

    // The path is copied, lower-cased and hashed at the first bucket that could apply, and once
    // only. Buckets whose prefix does not fit cost no more than the byte tests.
    bool prepared = false;
    for (int i = 0; i < count; i++) {
        QvExcludeFilenameRule* head = &index[i];
        const char* key = head->skipFirstCharThenStartsWith;
        if (key != nullptr) {
            // Keys are at least 4 bytes long; the bytes at 2 and 3 are the
            // path's bytes at 3 and 4.
            if (key[0] == '\0' || key[1] == '\0' || key[2] != key0 || key0 == '\0' ||
                key[3] != key1 || !KeyMatchesPath(key, text, length)) {
                continue;
            }
        }
        if (!prepared) {
            PreparePath(path);
            prepared = true;
        }
        // One excluding bucket settles the answer, and the remaining ones are not tried.
        if (BucketExcludesFile(head)) {
            return false;
        }
    }
    return true;
}

// ---- Hit-count listing -------------------------------------------------------

void QvInfoManager::AppendExcludeRuleAsXml(const QvExcludeFilenameRule* rule,
                                           QvStringVector* output) {
    if (rule == nullptr || output == nullptr) {
        return;
    }
    // The platform, the version and the optional flag are fixed text. The parser admits only win
    // and "*" into the index, and the record does not keep the flag.
    auto* text = new QvString("<excludefname_rule plat=\"win\" osVers=\"*\" ruleIsOptional=\"t\"");
    AppendAttribute(text, "skipFirstCharThenStartsWith", rule->skipFirstCharThenStartsWith);
    AppendAttribute(text, "contains_1", rule->contains_1);
    AppendAttribute(text, "contains_2", rule->contains_2);
    if (rule->doesNotContain == nullptr) {
        AppendAttribute(text, "doesNotContain", nullptr);
    } else {
        // Joins the pieces with the same character that InitExcludeRuleNode split them at, giving
        // back the form of a rule text.
        QvString joined;
        for (int32_t i = 0; i < rule->doesNotContain->GetCount(); i++) {
            if (i > 0) {
                joined.AppendChar('|');
            }
            joined.Append(rule->doesNotContain->GetAt(i));
        }
        AppendAttribute(text, "doesNotContain", joined.GetCStr());
    }
    AppendAttribute(text, "endsWith", rule->endsWith);
    AppendAttribute(text, "hasFileExtension", rule->hasFileExtension);
    text->Append(" hitCount=\"");
    text->AppendInt64(static_cast<int64_t>(rule->hitCount));
    text->Append("\" />");
    // The list takes over the new string when Add succeeds; otherwise it still belongs to this
    // function and is deleted here.
    if (!output->Add(text)) {
        delete text;
    }
}

// Lists the rules group by group in the order in which the decision tries them. The result is true
// even for a null head, which adds nothing.
bool QvInfoManager::CollectExcludeRulesOfBucket(const QvExcludeFilenameRule* head,
                                                QvStringVector* output) {
    for (const QvExcludeFilenameRule* group = head; group != nullptr; group = group->nextGroup) {
        for (const QvExcludeFilenameRule* rule = group; rule != nullptr;
             rule = rule->nextRuleInGroup) {
            AppendExcludeRuleAsXml(rule, output);
        }
    }
    return true;
}

int sortByHitCountAttribute(const void* a, const void* b) {
    // The array being sorted holds pointers, so qsort passes the address of a pointer and one more
    // step is needed to reach the string.
    const QvString* first = *static_cast<const QvString* const*>(a);
    const QvString* second = *static_cast<const QvString* const*>(b);
    // Null entries sort before the others and equal each other, which keeps the order consistent
    // for qsort.
    if (first == nullptr || second == nullptr) {
        return first == second ? 0 : (first == nullptr ? -1 : 1);
    }
    int firstCount = HitCountOf(first, true);
    int secondCount = HitCountOf(second, false);
    if (firstCount != secondCount) {
        // The lowest count comes first, so rules that were not hit lead the list. The values are
        // compared and not subtracted, since a difference could overflow an int.
        return firstCount < secondCount ? -1 : 1;
    }
    // The text breaks ties. qsort does not keep equal elements in their order, so without this the
    // listing could differ between runs.
    return QvStrcmp(first->GetCStr(), second->GetCStr());
}

bool QvInfoManager::CollectStringArrayOfExcludeRulesWithHitCounts(
    const QvExcludeFilenameRule* index, int count, QvStringVector* output) {
    if (output == nullptr) {
        QvLog(
            "ERROR: QvInfoManager::CollectStringArrayOfExcludeRulesWithHitCounts, NULL arg "
            "hitCountStrRet");
        return false;
    }
    // Cleared before the other arguments are checked, so a failed call leaves an empty list and
    // not the result of an earlier one.
    output->Clear();
    if (index == nullptr) {
        QvLog(
            "ERROR: QvInfoManager::CollectStringArrayOfExcludeRulesWithHitCounts, NULL arg "
            "qvExcludeFilenameRules");
        return false;
    }
    if (count < 1) {
        QvString line(
            "ERROR: QvInfoManager::CollectStringArrayOfExcludeRulesWithHitCounts, BAD arg "
            "num_qvExcludeFilenameRules less than 1=");
        line.AppendInt(count);
        QvLog(&line);
        return false;
    }
    QvStringVector collected;
    for (int i = 0; i < count; i++) {
        CollectExcludeRulesOfBucket(&index[i], &collected);
    }
    // Only this array of pointers is sorted; the strings stay with the collected list, which goes
    // away at the end of the function. That is why the output receives copies.
    std::vector<QvString*> order(collected.GetElements(),
                                 collected.GetElements() + collected.GetCount());
    if (order.size() > 1) {
        qsort(order.data(), order.size(), sizeof(QvString*), sortByHitCountAttribute);
    }
    for (QvString* text : order) {
        output->AddCopy(text != nullptr ? text->GetCStr() : nullptr);
    }
    return true;
}
