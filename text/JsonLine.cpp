/*
 * Builds one JSON object as text: member() adds a comma once the body holds more than its opening
 * brace, then the quoted key and a colon, and each typed setter then appends its value literal.
 * text() closes the brace without changing the body. JsonQuoted escapes quotes, backslashes and
 * control bytes and keeps every other byte.
 */
#include "text/JsonLine.h"

#include <charconv>
#include <cmath>

std::string JsonQuoted(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

JsonLine& JsonLine::member(std::string_view key) {
    // body_ starts as "{", so a size above 1 means a member is already written.
    if (body_.size() > 1)
        body_ += ',';
    body_ += JsonQuoted(key);
    body_ += ':';
    return *this;
}

JsonLine& JsonLine::string(std::string_view key, const Text& value) {
    member(key).body_ += JsonQuoted(TextToUtf8(value));
    return *this;
}

JsonLine& JsonLine::string(std::string_view key, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    member(key).body_ += JsonQuoted(std::string_view(utf8.constData(), size_t(utf8.size())));
    return *this;
}

JsonLine& JsonLine::utf8(std::string_view key, std::string_view value) {
    member(key).body_ += JsonQuoted(value);
    return *this;
}

JsonLine& JsonLine::integer(std::string_view key, std::int64_t value) {
    // 24 bytes hold the longest int64, "-9223372036854775808", which is 20 characters.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    member(key).body_.append(buffer, result.ptr);
    return *this;
}

JsonLine& JsonLine::number(std::string_view key, double value) {
    member(key);
    if (!std::isfinite(value)) {
        body_ += "null";
        return *this;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    body_.append(buffer, result.ptr);
    return *this;
}

JsonLine& JsonLine::boolean(std::string_view key, bool value) {
    member(key).body_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::null(std::string_view key) {
    member(key).body_ += "null";
    return *this;
}

JsonLine& JsonLine::object(std::string_view key, const JsonLine& value) {
    // value.text() supplies the nested object's closing brace.
    member(key).body_ += value.text();
    return *this;
}
