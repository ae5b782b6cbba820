/*
 * Implements a JSON value as a tagged union and a recursive-descent reader that builds it from
 * NUL-terminated text. The reader picks a branch by the next character in parse_value_at_depth,
 * which calls the array and object readers, and these call it again for their elements with the
 * depth raised by one. All of them share one cursor with its line and column, and fail turns that
 * position into the exception that ends the parse. Results are built in locals and moved outward,
 * so a throw frees whatever was half built.
 */
#include "text/qvjson.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "text/qvcstring.h"

namespace json {

// ---------------------------------------------------------------- value

value::value(std::string text) : kind_(string_kind) {
    // Text, arrays and objects live on the heap because the union holds only a pointer to them.
    // kind_ says which member is in use and must change together with the payload.
    payload_.text = new std::string(std::move(text));
}

value::value(bool flag) : kind_(boolean_kind) {
    payload_.flag = flag;
}

value::value(double number) : kind_(number_kind) {
    payload_.number = number;
}

value::value(array_t elements) : kind_(array_kind) {
    payload_.elements = new array_t(std::move(elements));
}

value::value(object_t members) : kind_(object_kind) {
    payload_.members = new object_t(std::move(members));
}

value::value(const value& other) : kind_(other.kind_) {
    // Copying a container runs this constructor for each value inside it, down to the leaves. The
    // default branch takes null, boolean and number, which own no memory, so the union is copied
    // as it is.
    switch (other.kind_) {
        case string_kind:
            payload_.text = new std::string(*other.payload_.text);
            break;
        case array_kind:
            payload_.elements = new array_t(*other.payload_.elements);
            break;
        case object_kind:
            payload_.members = new object_t(*other.payload_.members);
            break;
        default:
            payload_ = other.payload_;
            break;
    }
}

value::value(value&& other) noexcept : kind_(other.kind_), payload_(other.payload_) {
    // The source must give up its pointer, or both destructors would free the same block.
    other.kind_ = null_kind;
    other.payload_.text = nullptr;
}

value& value::operator=(const value& other) {
    if (this != &other) {
        // The copy is complete before the old payload is freed. If copying throws, this value is
        // unchanged, and the source may even be an element of this value.
        value duplicate(other);
        move_assign(duplicate);
    }
    return *this;
}

value& value::operator=(value&& other) noexcept {
    move_assign(other);
    return *this;
}

value::~value() {
    destroy();
}

value value::copy(const value& source) {
    return value(source);
}

void value::move_assign(value& source) noexcept {
    // Without this test, destroy() would free the very payload that is about to be taken.
    if (this == &source) {
        return;
    }
    destroy();
    kind_ = source.kind_;
    payload_ = source.payload_;
    source.kind_ = null_kind;
    source.payload_.text = nullptr;
}

void value::destroy() noexcept {
    // Deleting a container runs the destructor of each value in it, so this recurses as deep as
    // the nesting.
    switch (kind_) {
        case string_kind:
            delete payload_.text;
            break;
        case array_kind:
            delete payload_.elements;
            break;
        case object_kind:
            delete payload_.members;
            break;
        default:
            break;
    }
    // Leaving null behind makes a second call harmless, such as the destructor running after an
    // explicit destroy().
    kind_ = null_kind;
    payload_.text = nullptr;
}

value value::get(const char* name) const {
    if (kind_ != object_kind || name == nullptr) {
        return value();
    }
    auto found = payload_.members->find(name);
    // The result is a deep copy, which costs time for a large subtree, and changing it does not
    // change this object. An absent member and one holding null look the same to the caller.
    return found == payload_.members->end() ? value() : found->second;
}

std::string value::get_string_or(std::string fallback) const {
    // An empty string is still a string and is returned as such; the fallback is for other kinds.
    return kind_ == string_kind ? *payload_.text : std::move(fallback);
}

// ---------------------------------------------------------------- parser

namespace {

bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Tells only which characters belong to the run; their order is left to the conversion in
// parse_number.
bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '+' || c == '-' || c == '.';
}

// Lead byte first, then six bits per following byte. 0x20AC takes the three-byte branch: 0xE0 | 2,
// 0x80 | 2, 0x80 | 0x2C, giving E2 82 AC. parse_string passes no surrogates and nothing above
// 0x10FFFF.
void AppendUtf8(std::string& output, unsigned code_point) {
    if (code_point < 0x80) {
        output += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        output += static_cast<char>(0xC0 | (code_point >> 6));
        output += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        output += static_cast<char>(0xE0 | (code_point >> 12));
        output += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        output += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        output += static_cast<char>(0xF0 | (code_point >> 18));
        output += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        output += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        output += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

}  // namespace

parser::parser(const char* text) : cursor_(text != nullptr ? text : "") {}

// Reports the cursor's position at the time of the call, so it matters whether a caller advances
// before or after its check. Columns count bytes, not characters.
void parser::fail(const char* error_text) const {
    throw parser_error("stdin:" + std::to_string(line_) + ":" + std::to_string(column_) +
                       ": error: " + error_text);
}

// Moves the column only, so it must not be used to pass a line feed; skip_whitespace handles those
// itself. Strings refuse raw control characters, so no line feed gets by uncounted there.
void parser::advance(int count) {
    cursor_ += count;
    column_ += count;
}

void parser::skip_whitespace() {
    // The terminating NUL is not whitespace, so the loop stops at the end of the text.
    while (IsWhitespace(*cursor_)) {
        if (*cursor_ == '\n') {
            ++cursor_;
            ++line_;
            column_ = 1;
        } else {
            advance();
        }
    }
}

void parser::parse(value& output) {
    value result;
    parse_value_at_depth(result, 0);
    // Trailing whitespace is already skipped, so anything but the end is extra text: "1 2" fails
    // at column 3.
    if (*cursor_ != '\0') {
        fail("unexpected token found");
    }
    output.move_assign(result);
}

void parser::parse_value(value& output) {
    // Leaves the cursor behind the value without asking for the end of the text, so calls can read
    // one value after another.
    parse_value_at_depth(output, 0);
}

void parser::parse_value_at_depth(value& output, int depth) {
    skip_whitespace();
    char next = *cursor_;
    if (next == '\0') {
        fail("unexpected EOF found");
    } else if ((next >= '0' && next <= '9') || next == '+' || next == '-') {
        parse_number(output);
    } else if (next == '"') {
        std::string text;
        parse_string(text);
        output = value(std::move(text));
    } else if (next == '[' || next == '{') {
        // depth is the number of containers already open around this value. The outermost has 0,
        // so 512 nested brackets pass and the 513th is refused before any further recursion.
        if (depth >= kMaxNestingDepth) {
            fail("maximum nesting depth exceeded");
        }
        if (next == '[') {
            parse_array(output, depth + 1);
        } else {
            parse_object(output, depth + 1);
        }
    } else if (next == 't') {
        expect_literal("true", "expected boolean not found");
        output = value(true);
    } else if (next == 'f') {
        expect_literal("false", "expected boolean not found");
        output = value(false);
    } else if (next == 'n') {
        expect_literal("null", "expected null not found");
        output = value();
    } else {
        fail("unexpected token found");
    }
    // Lets parse_array and parse_object test for a comma or closing bracket right after the call.
    skip_whitespace();
}

void parser::expect_literal(const char* literal, const char* error_text) {
    size_t length = std::strlen(literal);
    // strncmp stops at a NUL, so text cut short, such as "tr", is not read past its end. The
    // cursor has not moved yet, so the error points at the start of the word.
    if (std::strncmp(cursor_, literal, length) != 0) {
        fail(error_text);
    }
    advance(static_cast<int>(length));
}

void parser::parse_number(value& output) {
    const char* start = cursor_;
    const char* end = start;
    while (IsNumberChar(*end)) {
        ++end;
    }
    // The run is converted as the C library's strtod in the "C" locale
    // would: an optional sign, then the longest number it can read. A run
    // converted only in part keeps the part; the cursor passes the whole run.
    const char* digits = start;
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no '+'.
    if (*digits == '+' || *digits == '-') {
        negative = *digits == '-';
        ++digits;
    }
    double number = 0.0;
    // Starts as a failure, so a run with nothing after its sign, such as "-", ends in the error
    // below.
    std::from_chars_result converted{digits, std::errc::invalid_argument};
    // from_chars would take a '-' itself, so a second sign has to be ruled out here, or "+-5"
    // would read as -5.
    if (digits < end && *digits != '+' && *digits != '-') {
        converted = std::from_chars(digits, end, number, std::chars_format::general);
    }
    // strtod reports a range error for a result too large, too small to be
    // anything but zero, and also for every subnormal result.
    if (converted.ec != std::errc() || std::fpclassify(number) == FP_SUBNORMAL) {
        fail("number could not be parsed properly");
    }
    advance(static_cast<int>(end - start));
    // Negating afterwards keeps the sign of zero: "-0" gives negative zero.
    output = value(negative ? -number : number);
}

unsigned parser::read_code_unit() {
    // The cursor stands on the first of the four hex digits.
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
        // Unsigned, so that bytes from 0x80 up pass the c >= 0x80 test below where char is signed.
        unsigned char c = static_cast<unsigned char>(*cursor_);
        int digit = QvHexDigitValue(static_cast<char>(c));
        if (digit < 0) {
            // The NUL at the end of the text falls under c < 0x20 and is reported as incomplete; a
            // printable non-digit such as 'g' is invalid.
            fail(c < 0x20 || c >= 0x80 ? "incomplete codepoint provided"
                                       : "invalid codepoint provided");
        }
        unit = unit * 16 + static_cast<unsigned>(digit);
        advance();
    }
    return unit;
}

// Appends to the output, so callers hand in an empty string. The closing quote is consumed too.
void parser::parse_string(std::string& output) {
    advance();  // the opening quote
    if (*cursor_ == '\0') {
        fail("expected string, received EOF instead");
    }
    for (;;) {
        // Bytes of multi-byte UTF-8 characters must compare as 0x80 and up. As signed chars they
        // would be negative and be refused as control characters. They are copied through
        // unchanged.
        unsigned char c = static_cast<unsigned char>(*cursor_);
        if (c == '"') {
            advance();
            return;
        }
        // Also catches the end of the text, whose NUL is below 0x20, so an unclosed string ends
        // here.
        if (c < 0x20) {
            fail("invalid characters found in string or string is incomplete");
        }
        if (c != '\\') {
            output += static_cast<char>(c);
            advance();
            continue;
        }
        advance();
        char escape = *cursor_;
        switch (escape) {
            case '"':
            case '/':
            case '\\':
                output += escape;
                break;
            case 'b':
                output += '\b';
                break;
            case 'f':
                output += '\f';
                break;
            case 'n':
                output += '\n';
                break;
            case 'r':
                output += '\r';
                break;
            case 't':
                output += '\t';
                break;
            case 'u': {
                advance();
                unsigned unit = read_code_unit();
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    fail("low surrogate pair found but high surrogate pair expected");
                }
                unsigned code_point = unit;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    // The second character is read only if the first is a backslash, so the test
                    // does not look beyond the terminating NUL.
                    if (cursor_[0] != '\\' || cursor_[1] != 'u') {
                        fail("low surrogate pair expected but not found");
                    }
                    advance(2);
                    unsigned low = read_code_unit();
                    if (low < 0xDC00 || low > 0xDFFF) {
                        fail("low surrogate out of range [\\uDC000, \\uDFFF]");
                    }
                    // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200
                    // is 0xF600, plus 0x10000 is 0x1F600.
                    code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                // An escape of four zeros appends a real zero byte, so the text's size, not a NUL,
                // marks its end.
                AppendUtf8(output, code_point);
                continue;  // read_code_unit has moved past the digits
            }
            default:
                fail("improper or incomplete escape character found");
        }
        advance();
    }
}

void parser::parse_array(value& output, int depth) {
    advance();  // '['
    skip_whitespace();
    if (*cursor_ == '\0') {
        fail("expected value, received EOF instead");
    }
    value::array_t elements;
    for (;;) {
        // Reached at the start for an empty array, and again after the last element, which is
        // stored without moving past the bracket. In "[1,2]" the 1 goes through the comma branch,
        // and the 2 is stored below before the next turn closes the array.
        if (*cursor_ == ']') {
            advance();
            break;
        }
        value element;
        parse_value_at_depth(element, depth);
        if (*cursor_ == ',') {
            advance();
            skip_whitespace();
            if (*cursor_ == ']') {
                fail("extraneous comma spotted");
            }
            elements.push_back(std::move(element));
            if (*cursor_ == '\0') {
                break;  // the text ends after a comma: the array ends there
            }
            continue;
        }
        if (*cursor_ != ']') {
            fail("missing comma");
        }
        elements.push_back(std::move(element));
    }
    output = value(std::move(elements));
}

void parser::parse_object(value& output, int depth) {
    advance();  // '{'
    skip_whitespace();
    if (*cursor_ == '\0') {
        fail("expected string key, received EOF instead");
    }
    value::object_t members;
    for (;;) {
        skip_whitespace();
        if (*cursor_ == '}') {
            advance();
            break;
        }
        if (*cursor_ != '"') {
            fail("expected string as key not found");
        }
        std::string key;
        parse_string(key);
        skip_whitespace();
        if (*cursor_ != ':') {
            fail("missing semicolon");
        }
        advance();
        value member;
        parse_value_at_depth(member, depth);
        // Remembered rather than acted on at once, because the member just read must still be
        // stored before the loop ends.
        bool ends_after_comma = false;
        if (*cursor_ == ',') {
            advance();
            ends_after_comma = *cursor_ == '\0';
        } else if (*cursor_ != '}') {
            fail("missing comma");
        }
        members.emplace(std::move(key), std::move(member));  // the first of two equal keys stays
        if (ends_after_comma) {
            break;
        }
    }
    // The output is written only once the whole object has been read; a throw before this leaves
    // it as it was.
    output = value(std::move(members));
}

}  // namespace json
