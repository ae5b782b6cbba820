// XML and JSON snippets: the text searches by which every program reads the
// suite's own XML files and the data centre's JSON answers. Their quirks are
// part of the format the writers keep to (one element per line, a blank
// after each JSON colon); do not "fix" them here.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "files/qvfile.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvutf16string.h"

namespace {

// The largest size_t, so a plain < treats "not found" as lying behind every real position; FindEnd
// and JsonValueOf rely on that.
constexpr size_t npos = std::string::npos;

// Copies by length rather than up to the first zero byte, so the copy is as long as the QvString.
std::string TextOf(const QvString* text) {
    return std::string(text->GetCStr(), static_cast<size_t>(text->GetLength()));
}

// The vector owns the new string once Add succeeds; when Add refuses it, it is still ours and is
// deleted here.
bool AddCopy(QvStringVector* vector, const std::string& text) {
    QvString* copy = new QvString();
    copy->Set(text.data(), static_cast<int32_t>(text.size()));
    if (!vector->Add(copy)) {
        delete copy;
        return false;
    }
    return true;
}

// The first occurrence of a pattern at or after a position. While the
// positions asked for only grow, as they do along one pass over a text, a
// search starts only when the last answer lies behind the position, so a
// whole pass costs one walk of the text per pattern however many elements it
// holds (a search from every element to the text's end made reading a file
// of many self-closing elements quadratic).
class ForwardFinder {
public:
    ForwardFinder(const std::string& text, std::string pattern)
        : text_(text), pattern_(std::move(pattern)) {}
    // Gives the remembered answer while it is still right. In "<a/><b/>" with the pattern "/>",
    // At(0) searches and finds 2, At(1) and At(2) return 2 at once, and At(3) searches again and
    // finds 6. A "not found" stays valid for every later position, so it is not searched for
    // again.
    size_t At(size_t from) {
        // from_ starts as npos, so the first call takes the first condition and searches. The same
        // condition catches a step backwards, where a nearer match may lie before the remembered
        // one.
        if (from < from_ || (found_ != npos && found_ < from)) {
            found_ = text_.find(pattern_, from);
        }
        from_ = from;
        return found_;
    }

private:
    // A reference, so the text must outlive the finder and stay unchanged while it is in use.
    const std::string& text_;
    const std::string pattern_;
    size_t from_ = npos;  // npos: nothing asked yet
    size_t found_ = npos;
};

// The end of the element whose name ends before start (see
// QvFile::FindEndOfXmlElement), found with the pass's finders.
struct ElementEndFinders {
    // The 3 added to the tag's length stands for "</" and ">". The three finders share the
    // caller's text by reference.
    ElementEndFinders(const std::string& text, const std::string& tag)
        : endTag(text, "</" + tag + ">"), selfClose(text, "/>"), nextOpen(text, "<"),
          endTagLength(tag.size() + 3) {}
    ForwardFinder endTag;
    ForwardFinder selfClose;
    ForwardFinder nextOpen;
    size_t endTagLength;
};

// Returns the index just past the element, or -1. With start 2 in <a x="1" /><b></a>, "/>" is at 9
// and the next "<" at 11, so the element closes itself and ends at 11. With start 2 in <a
// x="1"><c/></a>, the next "<" at 9 comes before "/>" at 11, which therefore belongs to a child;
// the end tag at 13 gives 17.
int FindEnd(const std::string& text, size_t start, ElementEndFinders* finders) {
    if (text.empty() || start >= text.size()) {
        return -1;
    }
    size_t end = finders->endTag.At(start);
    size_t selfClose = finders->selfClose.At(start);
    if (end != npos) {
        // An end tag was found and itself begins with "<", so nextOpen is a real position here.
        size_t nextOpen = finders->nextOpen.At(start);
        if (selfClose != npos && selfClose < nextOpen) {
            return static_cast<int>(selfClose + 2);
        }
        return static_cast<int>(end + finders->endTagLength);
    }
    // With no end tag ahead, the next "/>" ends the element, even when other tags stand in
    // between.
    return selfClose != npos ? static_cast<int>(selfClose + 2) : -1;
}

// Collects the elements whose start matches pattern; endOf gives the index
// just past an element's end, or -1 to skip that start.
template <typename EndOf>
void CollectElements(const std::string& text, const std::string& pattern, EndOf endOf,
                     QvStringVector* snippets) {
    ForwardFinder starts(text, pattern);
    size_t position = 0;
    for (;;) {
        // The search starts one past position, so a match at index 0 is not seen; the tests hold
        // this as part of the behaviour.
        size_t start = starts.At(position + 1);
        if (start == npos) {
            return;
        }
        int end = endOf(start);
        if (end < 0) {
            position = start;
            continue;
        }
        std::string element = text.substr(start, static_cast<size_t>(end) - start);
        // An element from 10 to 20 sets position to 18, and the next search starts at 19, its
        // closing ">". Elements inside it are thus passed over, while one that follows directly is
        // still found. Either way position moves forward, so the loop ends.
        position = element.size() >= 4 ? static_cast<size_t>(end) - 2 : start;
        AddCopy(snippets, element);
    }
}

// The index of the "}" that closes the "{" at open, counting nesting outside
// double-quoted strings; npos when there is none.
size_t MatchingBrace(const std::string& text, size_t open) {
    // Depth rises to 1 at open itself, so the first return to 0 is its partner. In { "n": "a } b"
    // } the inner brace stands within quotes and does not count.
    int depth = 0;
    bool inString = false;
    for (size_t i = open; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // A quote right after a backslash is taken as part of the string and leaves inString
            // alone; the check of i keeps text[i - 1] inside the text.
            if (i == 0 || text[i - 1] != '\\') {
                inString = !inString;
            }
            continue;
        }
        if (inString) {
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) {
                return i;
            }
        }
    }
    return npos;
}

// Takes the first place where the quoted key, a colon and one blank stand together, at whatever
// nesting depth. On false nothing has been written to value, and null gives true without writing
// either, so callers must clear value first.
bool JsonValueOf(const std::string& text, const char* key, QvString* value) {
    std::string pattern = std::string("\"") + key + "\": ";
    size_t at = text.find(pattern);
    if (at == npos) {
        return false;
    }
    size_t start = at + pattern.size();
    if (start >= text.size()) {
        return false;
    }
    char first = text[start];
    if (first == '"') {
        size_t from = start + 1;
        size_t end = npos;
        // The nearest quote followed by a comma, a line feed or a brace ends the string. This
        // steps over the escaped quote in "a\"b", since a b follows it.
        for (const char* closing : {"\",", "\"\n", "\"}"}) {
            size_t found = text.find(closing, from);
            if (found < end) {
                end = found;
            }
        }
        // None of the three endings is there, as when a blank follows the closing quote; then the
        // next quote of any kind ends the string.
        if (end == npos) {
            end = text.find('"', from);
            if (end == npos) {
                return false;
            }
        }
        QvString raw;
        raw.Set(text.data() + from, static_cast<int32_t>(end - from));
        QvFile::JsonUnescapeString(&raw, value);
        return true;
    }
    // A number is copied as text, up to a line end or comma that must exist: 12345 before a comma
    // is found, but "7 }" at the end of the text is not. A leading minus does not enter this
    // branch and ends in false.
    if ((first >= '0' && first <= '9') || first == '.') {
        size_t end = text.find_first_of("\n\r,", start);
        if (end == npos) {
            return false;
        }
        value->Set(text.data() + start, static_cast<int32_t>(end - start));
        return true;
    }
    // compare looks at no more characters than the text still has, so a text cut short here simply
    // does not match.
    if (text.compare(start, 4, "null") == 0) {
        return true;
    }
    if (text.compare(start, 5, "false") == 0) {
        value->Set("false");
        return true;
    }
    if (text.compare(start, 4, "true") == 0) {
        value->Set("true");
        return true;
    }
    return false;
}

}  // namespace

// Two passes over the text: first the start tags followed by a blank, then the bare ones. The
// result is therefore grouped by kind, not by place in the text: a bare element ahead of one with
// attributes comes after it.
bool QvFile::GetAllXmlSnippetsWithTagNameInXml(const QvString* xml, const char* tag,
                                               QvStringVector* snippets) {
    if (snippets == nullptr) {
        return false;
    }
    snippets->Clear();
    if (xml == nullptr || tag == nullptr || tag[0] == '\0') {
        return false;
    }
    std::string text = TextOf(xml);
    std::string name = tag;

    std::string withAttributes = "<" + name + " ";
    ElementEndFinders ends(text, name);
    CollectElements(
        text, withAttributes,
        [&](size_t start) { return FindEnd(text, start + withAttributes.size(), &ends); },
        snippets);

    std::string bare = "<" + name + ">";
    ForwardFinder endTag(text, "</" + name + ">");
    ForwardFinder selfCloses(text, "/>");
    CollectElements(
        text, bare,
        [&](size_t start) {
            size_t after = start + bare.size();
            // Here an end tag anywhere ahead wins, and "/>" counts when there is none. For
            // "<vol>x</vol>" starting at 1, after is 6, the end tag is at 7, and the end is 7 + 3
            // + 3 = 13.
            size_t end = endTag.At(after);
            if (end != npos) {
                return static_cast<int>(end + name.size() + 3);
            }
            size_t selfClose = selfCloses.At(after);
            return selfClose != npos ? static_cast<int>(selfClose + 2) : -1;
        },
        snippets);
    return snippets->GetCount() > 0;
}

bool QvFile::GetAllXmlSnippetsWithTagNameInXmlFile(const char* path, const char* tag,
                                                   QvStringVector* snippets) {
    // Cleared before the file is read, so an unreadable file does not leave the results of an
    // earlier call.
    if (snippets != nullptr) {
        snippets->Clear();
    }
    QvString contents;
    if (!ReadFileIntoQvString(path, &contents)) {
        return false;
    }
    return GetAllXmlSnippetsWithTagNameInXml(&contents, tag, snippets);
}

int QvFile::FindEndOfXmlElement(const QvString* xml, int32_t start, const char* tag) {
    if (xml == nullptr || tag == nullptr || start < 0) {
        return -1;
    }
    // A named copy, because the finders keep a reference to it until FindEnd returns.
    const std::string text = TextOf(xml);
    ElementEndFinders finders(text, tag);
    return FindEnd(text, static_cast<size_t>(start), &finders);
}

bool QvFile::GetFirstXmlStartTag(const char* text, const char* tag, QvString* output) {
    if (output == nullptr) {
        return false;
    }
    output->Clear();
    if (text == nullptr || tag == nullptr) {
        return false;
    }
    std::string all = text;
    std::string open = std::string("<") + tag;
    for (size_t at = all.find(open); at != npos; at = all.find(open, at + 1)) {
        size_t after = at + open.size();
        // The name must end here, or "<contentsx/>" would pass for "contents"; such a match is
        // skipped and the search goes on one character later.
        if (after < all.size() && (all[after] == ' ' || all[after] == '/' || all[after] == '>')) {
            size_t close = all.find('>', after);
            // No ">" follows this tag, so none can follow a later one either, and the search
            // stops.
            if (close == npos) {
                return false;
            }
            output->Set(all.data() + at, static_cast<int32_t>(close + 1 - at));
            return true;
        }
    }
    return false;
}

bool QvFile::GetUniqueStrAttrFromJsonSnippet(const char* json, const char* key, QvString* value) {
    if (value == nullptr) {
        return false;
    }
    // Cleared before anything can fail, so a failed lookup leaves an empty value, and a JSON null
    // gives true with an empty one.
    value->Clear();
    if (json == nullptr || key == nullptr) {
        return false;
    }
    return JsonValueOf(json, key, value);
}

bool QvFile::GetUniqueStrAttrFromJsonSnippet(const QvString* json, const char* key,
                                             QvString* value) {
    if (value == nullptr) {
        return false;
    }
    // This happens before json is read, so json and value must be different strings.
    value->Clear();
    if (json == nullptr || key == nullptr) {
        return false;
    }
    return JsonValueOf(TextOf(json), key, value);
}

bool QvFile::GetAllJsonSnippetsFromNamedList(const QvString* json, const char* listName,
                                             QvStringVector* snippets) {
    if (snippets == nullptr) {
        return false;
    }
    snippets->Clear();
    if (json == nullptr || listName == nullptr || listName[0] == '\0') {
        return false;
    }
    std::string text = TextOf(json);
    std::string pattern = std::string("\"") + listName + "\": [";
    // Searching from 1 leaves out a list name at the very start of the text, where no enclosing
    // "{" can precede it.
    size_t list = text.find(pattern, 1);
    if (list == npos || text.find(']', list + pattern.size() - 1) == npos) {
        return false;
    }
    // Index 0 is skipped because the brace there encloses the whole answer and would be returned
    // as one object. The scan covers the text from here on; the list's name decides whether it
    // takes place.
    size_t position = 1;
    for (;;) {
        size_t open = text.find('{', position);
        if (open == npos) {
            break;
        }
        size_t close = MatchingBrace(text, open);
        if (close == npos) {
            // This brace has no partner, but one further on may have, so the scan moves on by a
            // single character.
            position = open + 1;
            continue;
        }
        std::string object = text.substr(open, close + 1 - open);
        AddCopy(snippets, object);
        // Going on just before the closing brace passes over nested objects. One as short as "{}"
        // steps from open instead, since close - 1 would be open itself and find it again.
        position = object.size() < 4 ? open + 1 : close - 1;
    }
    return snippets->GetCount() > 0;
}

bool QvFile::GetBucketSnippetsByName(const QvString* json, const char* bucketName,
                                     QvStringVector* snippets) {
    if (snippets == nullptr) {
        return false;
    }
    snippets->Clear();
    if (json == nullptr || bucketName == nullptr) {
        return false;
    }
    QvStringVector buckets;
    // The result need not be checked: without a list, buckets stays empty, the loop does not run
    // and the count below gives false.
    GetAllJsonSnippetsFromNamedList(json, "buckets", &buckets);
    for (int32_t i = 0; i < buckets.GetCount(); ++i) {
        QvString name;
        // strcmp stops at a zero byte, so the lengths are compared as well; otherwise a name going
        // on after a zero byte would match its first part.
        if (GetUniqueStrAttrFromJsonSnippet(buckets.GetAt(i), "bucketName", &name) &&
            strcmp(name.GetCStr(), bucketName) == 0 &&
            static_cast<size_t>(name.GetLength()) == strlen(bucketName)) {
            AddCopy(snippets, TextOf(buckets.GetAt(i)));
        }
    }
    return snippets->GetCount() > 0;
}

bool QvFile::JsonEscapeString(const char* text, QvString* output) {
    if (output == nullptr) {
        return false;
    }
    output->Clear();
    if (text == nullptr) {
        return false;
    }
    std::string escaped;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '\b':
                escaped += "\\b";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\f':
                escaped += "\\f";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '"':
                escaped += "\\\"";
                break;
            case '/':
                escaped += "\\/";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            // Other bytes pass unchanged, among them UTF-8 sequences and control characters
            // without a case above, such as 0x01.
            default:
                escaped += *p;
        }
    }
    output->Set(escaped.data(), static_cast<int32_t>(escaped.size()));
    return true;
}

bool QvFile::JsonUnescapeString(const QvString* text, QvString* output) {
    if (text == nullptr || output == nullptr) {
        return false;
    }
    std::string work = TextOf(text);
    auto store = [&] { output->Set(work.data(), static_cast<int32_t>(work.size())); };
    if (work.find('\\') == npos) {
        store();
        return true;
    }
    std::string quotesDone;
    quotesDone.reserve(work.size());
    for (size_t i = 0; i < work.size(); ++i) {
        if (work[i] == '\\' && i + 1 < work.size() && work[i + 1] == '"') {
            quotesDone += '"';
            ++i;
        } else {
            quotesDone += work[i];
        }
    }
    work.swap(quotesDone);
    // Each round replaces all copies of one escape, so the search can begin at the front again.
    // Six characters give way to one UTF-16 unit, at most three bytes in UTF-8, so the text
    // shrinks each round and the loop ends.
    for (size_t at = work.find("\\u"); at != npos; at = work.find("\\u")) {
        if (work.size() - (at + 2) < 4) {
            store();
            return false;
        }
        std::string digits = work.substr(at + 2, 4);
        for (char c : digits) {
            // Checks for printable ASCII, not for hexadecimal digits. Bytes from 0x80 up are
            // refused either way: they are negative where char is signed and above 126 where it is
            // not.
            if (c < 32 || c > 126) {
                store();
                return false;
            }
        }
        QvString hex(digits.c_str());
        // 45 is the code of "-", which the tests expect in place of an escape whose digits are not
        // hexadecimal.
        char16_t unit = static_cast<char16_t>(hex.HexToInt64(45));
        QvUtf16String wide;
        wide.Set(&unit, 1);
        QvString converted;
        if (!QvUtf16String::ConvertUtf16QvStringToUtf8(&wide, &converted, nullptr)) {
            store();
            return false;
        }
        std::string escape = work.substr(at, 6);
        std::string replacement(converted.GetCStr(), static_cast<size_t>(converted.GetLength()));
        for (size_t same = work.find(escape); same != npos;
             same = work.find(escape, same + replacement.size())) {
            work.replace(same, escape.size(), replacement);
        }
    }
    store();
    return true;
}
