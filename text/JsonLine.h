#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <QString>

#include "text/Text.h"

// One JSON object written member by member, in the order they are added, as one line of UTF-8
// with no line break: the command line's output and the journal's lines. Rows are written one by
// one as they come, so no output is ever held as one large document.
class JsonLine {
public:
    JsonLine& string(std::string_view key, const Text& value);
    JsonLine& string(std::string_view key, const QString& value);
    // A value of the program's own, such as an outcome key: ASCII or UTF-8 as it is.
    JsonLine& utf8(std::string_view key, std::string_view value);
    JsonLine& integer(std::string_view key, std::int64_t value);
    // The shortest decimal that reads back as the same double; null for infinities and NaN,
    // which JSON has no numbers for.
    JsonLine& number(std::string_view key, double value);
    JsonLine& boolean(std::string_view key, bool value);
    JsonLine& null(std::string_view key);
    JsonLine& object(std::string_view key, const JsonLine& value);

    // The object's text, braces included.
    std::string text() const { return body_ + '}'; }

private:
    JsonLine& member(std::string_view key);
    std::string body_ = "{";
};

// A JSON string literal for UTF-8 text, quotes included: quotes, backslashes and control
// characters escaped, everything else as it is.
std::string JsonQuoted(std::string_view utf8);
