// json::value and json::parser: the suite's own small JSON value and reader.
//
// The reader is strict about structure and reports every syntax error by
// throwing json::parser_error, whose message is
//   "stdin:" <line> ":" <column> ": error: " <what was wrong>
// whatever the input really was. Nesting deeper than json::kMaxNestingDepth
// arrays and objects is refused with an error, so a hostile reply cannot
// exhaust the stack.
//
// A value owns its payload. Values are not shared between threads without
// outside locking; distinct values may be used on distinct threads.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <vector>

namespace json {

// The deepest nesting of arrays and objects the reader accepts.
constexpr int kMaxNestingDepth = 512;

class parser_error : public std::exception {
public:
    explicit parser_error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class value {
public:
    enum kind_t : unsigned char {
        null_kind = 0,
        string_kind = 1,
        boolean_kind = 2,
        number_kind = 3,
        array_kind = 4,
        object_kind = 5,
    };
    using array_t = std::vector<value>;
    // Ordered by byte-wise key comparison.
    using object_t = std::map<std::string, value>;

    // A new value is null.
    value() = default;
    explicit value(std::string text);
    explicit value(bool flag);
    explicit value(double number);
    explicit value(array_t elements);
    explicit value(object_t members);

    // Copying makes a deep copy; moving leaves the source null.
    value(const value& other);
    value(value&& other) noexcept;
    value& operator=(const value& other);
    value& operator=(value&& other) noexcept;
    ~value();

    // A deep copy of the source.
    static value copy(const value& source);
    // Frees this value's payload, takes the source's payload and leaves the
    // source null. Moving a value into itself changes nothing.
    void move_assign(value& source) noexcept;
    // Frees the payload; the value becomes null.
    void destroy() noexcept;

    kind_t kind() const { return kind_; }
    bool is_null() const { return kind_ == null_kind; }
    bool is_string() const { return kind_ == string_kind; }
    bool is_boolean() const { return kind_ == boolean_kind; }
    bool is_number() const { return kind_ == number_kind; }
    bool is_array() const { return kind_ == array_kind; }
    bool is_object() const { return kind_ == object_kind; }

    // Payload accessors. Each may only be called on a value of its kind;
    // the number and boolean readers give 0 and false for other kinds.
    const std::string& as_string() const { return *payload_.text; }
    bool as_boolean() const { return kind_ == boolean_kind && payload_.flag; }
    double as_number() const { return kind_ == number_kind ? payload_.number : 0.0; }
    const array_t& as_array() const { return *payload_.elements; }
    array_t& as_array() { return *payload_.elements; }
    const object_t& as_object() const { return *payload_.members; }
    object_t& as_object() { return *payload_.members; }

    // A copy of the named member when this value is an object that has it,
    // else a null value. A null name finds nothing.
    value get(const char* name) const;
    // The text when this value is a string, else the default.
    std::string get_string_or(std::string fallback) const;

private:
    union payload_t {
        std::string* text;
        bool flag;
        double number;
        array_t* elements;
        object_t* members;
    };

    kind_t kind_ = null_kind;
    payload_t payload_{nullptr};
};

// The reader's state: line, column and a cursor into a NUL-terminated text.
// The text ends at its first NUL byte and must outlive the parser.
class parser {
public:
    // Starts at line 1, column 1, at the beginning of the text (null reads
    // as the empty text).
    explicit parser(const char* text);

    // Parses one value that must make up the whole text (surrounding
    // whitespace aside) into the output. Throws parser_error; on a throw the
    // output keeps what it held before.
    void parse(value& output);
    // Parses one value at the cursor, skipping whitespace before and after.
    void parse_value(value& output);

    int line() const { return line_; }
    int column() const { return column_; }

private:
    void parse_value_at_depth(value& output, int depth);
    void parse_number(value& output);
    void parse_string(std::string& output);
    unsigned read_code_unit();
    void parse_array(value& output, int depth);
    void parse_object(value& output, int depth);
    void expect_literal(const char* literal, const char* error_text);
    void skip_whitespace();
    void advance(int count = 1);
    [[noreturn]] void fail(const char* error_text) const;

    int line_ = 1;
    int column_ = 1;
    const char* cursor_;
};

}  // namespace json
