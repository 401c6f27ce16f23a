#include "json_io.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "manipulator_sdk/number.h"
#include "text_quoting.h"

namespace manipulator_sdk {

JsonParseError::JsonParseError(const std::string& reason, std::size_t line, std::size_t column,
                               std::size_t offset)
    : std::invalid_argument(reason + ": line " + std::to_string(line) + " column " + std::to_string(column) +
                            " (char " + std::to_string(offset) + ")"),
      m_reason(reason),
      m_line(line),
      m_column(column),
      m_offset(offset) {}

namespace json {
namespace {

// Iterative parsing keeps a deeply nested text from exhausting the stack. Numbers come as their
// texts and are converted by ExactNumbers below. The reader takes a NUL byte for the end of the
// text, so it stops after the value and what follows is checked here (see parse).
constexpr unsigned PARSE_FLAGS = rapidjson::kParseNanAndInfFlag | rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseStopWhenDoneFlag;
// Deeper texts are refused, so that walking a parsed document never recurses without bound.
constexpr int MAX_DEPTH = 512;

std::string_view name_of(const rapidjson::Value& key) { return {key.GetString(), key.GetStringLength()}; }

// The double nearest to a number's text in the C locale, whatever locale the process has chosen;
// infinite beyond the doubles' range and zero below it. Takes the words NaN and Infinity too.
double nearest_double(const std::string& text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(text.c_str(), nullptr, c_locale);
}

// Hands the reader's events on to a document, converting every number from its text: an integer
// when it has neither fraction nor exponent and fits 64 bits, else the nearest double. The
// reader's own conversion of reals is off by a unit in the last place for some texts (a real
// written in its shortest form would not read back as itself), and its exact mode turns a zero
// with a large exponent ("0e200") into an arbitrary value.
class ExactNumbers {
public:
    explicit ExactNumbers(rapidjson::Document& doc) : m_doc(doc) {}

    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const std::string number(text, length);
        if (number.find_first_of(".eEIN") == std::string::npos) {
            const char* end = number.data() + number.size();
            if (std::int64_t value; std::from_chars(number.data(), end, value).ec == std::errc{})
                return m_doc.Int64(value);
            if (std::uint64_t value; std::from_chars(number.data(), end, value).ec == std::errc{})
                return m_doc.Uint64(value);
        }
        return m_doc.Double(nearest_double(number));
    }
    // The reader calls none of the number events below while it hands numbers on as texts; every
    // event passes on unchanged.
    bool Null() { return m_doc.Null(); }
    bool Bool(bool b) { return m_doc.Bool(b); }
    bool Int(int i) { return m_doc.Int(i); }
    bool Uint(unsigned u) { return m_doc.Uint(u); }
    bool Int64(std::int64_t i) { return m_doc.Int64(i); }
    bool Uint64(std::uint64_t u) { return m_doc.Uint64(u); }
    bool Double(double d) { return m_doc.Double(d); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return m_doc.String(text, length, copy);
    }
    bool StartObject() { return m_doc.StartObject(); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        return m_doc.Key(text, length, copy);
    }
    bool EndObject(rapidjson::SizeType members) { return m_doc.EndObject(members); }
    bool StartArray() { return m_doc.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return m_doc.EndArray(elements); }

private:
    rapidjson::Document& m_doc;
};

// A key given twice in one object keeps its first place and takes its last value, as a
// dictionary does when the members are assigned in order.
// Returns false when the value nests deeper than MAX_DEPTH.
bool collapse_repeated_keys(rapidjson::Value& value, rapidjson::Document::AllocatorType& alloc, int depth = 0) {
    if (depth > MAX_DEPTH) return false;
    if (value.IsArray()) {
        for (auto& element : value.GetArray())
            if (!collapse_repeated_keys(element, alloc, depth + 1)) return false;
        return true;
    }
    if (!value.IsObject()) return true;
    for (auto& member : value.GetObject())
        if (!collapse_repeated_keys(member.value, alloc, depth + 1)) return false;
    if (value.MemberCount() < 2) return true;

    std::unordered_map<std::string_view, std::size_t> first_index;
    std::vector<rapidjson::Value::MemberIterator> kept;
    bool repeated = false;
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        auto [pos, inserted] = first_index.emplace(name_of(it->name), kept.size());
        if (inserted) {
            kept.push_back(it);
        } else {
            kept[pos->second]->value = it->value;  // moves
            repeated = true;
        }
    }
    if (!repeated) return true;
    rapidjson::Value rebuilt(rapidjson::kObjectType);
    for (auto it : kept) rebuilt.AddMember(it->name, it->value, alloc);  // moves
    value = rebuilt;
    return true;
}

// Line and 1-based column (in characters, not bytes) of a byte offset.
JsonParseError error_at(std::string_view text, std::size_t byte_offset, const std::string& reason) {
    std::size_t line = 1, column = 1, chars = 0;
    for (std::size_t i = 0; i < byte_offset && i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation bytes belong to the previous character
        ++chars;
        if (byte == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return JsonParseError(reason, line, column, chars);
}

void write_string(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone surrogate, as its escape: its bytes are not UTF-8 and would not read back.
        if (unsigned surrogate = surrogate_at(text, i)) {
            out += unicode_escape(surrogate);
            i += 2;
            continue;
        }
        const char c = text[i];
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += unicode_escape(static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void write_number(std::string& out, const rapidjson::Value& value) {
    if (value.IsInt64()) {
        out += std::to_string(value.GetInt64());
    } else if (value.IsUint64()) {
        out += std::to_string(value.GetUint64());
    } else {
        double d = value.GetDouble();
        if (std::isnan(d)) out += "NaN";
        else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
        else out += format_real(d);
    }
}

void write_value(std::string& out, const rapidjson::Value& value, int depth) {
    auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    switch (value.GetType()) {
        case rapidjson::kNullType: out += "null"; break;
        case rapidjson::kFalseType: out += "false"; break;
        case rapidjson::kTrueType: out += "true"; break;
        case rapidjson::kStringType: write_string(out, {value.GetString(), value.GetStringLength()}); break;
        case rapidjson::kNumberType: write_number(out, value); break;
        case rapidjson::kArrayType: {
            if (value.Empty()) {
                out += "[]";
                break;
            }
            out += '[';
            bool first = true;
            for (const auto& element : value.GetArray()) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                write_value(out, element, depth + 1);
            }
            newline(depth);
            out += ']';
            break;
        }
        case rapidjson::kObjectType: {
            if (value.MemberCount() == 0) {
                out += "{}";
                break;
            }
            out += '{';
            bool first = true;
            for (const auto& member : value.GetObject()) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                write_string(out, name_of(member.name));
                out += ": ";
                write_value(out, member.value, depth + 1);
            }
            newline(depth);
            out += '}';
            break;
        }
    }
}

}  // namespace

rapidjson::Document parse(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        throw JsonParseError("Unexpected UTF-8 BOM (decode using utf-8-sig)", 1, 1, 0);
    rapidjson::Document doc;
    rapidjson::ParseResult result;
    std::size_t end = 0;
    auto read = [&](rapidjson::Document& target) {
        rapidjson::MemoryStream bytes(text.data(), text.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
        ExactNumbers handler(target);
        result = rapidjson::Reader().Parse<PARSE_FLAGS>(input, handler);
        end = input.Tell();
        return !result.IsError();
    };
    doc.Populate(read);
    if (result.IsError()) throw error_at(text, result.Offset(), rapidjson::GetParseError_En(result.Code()));
    // Only white space may follow the value, as Python's reader demands.
    const std::size_t extra = text.find_first_not_of(" \t\n\r", end);
    if (extra != std::string_view::npos) throw error_at(text, extra, "Extra data");
    if (!collapse_repeated_keys(doc, doc.GetAllocator()))
        throw JsonParseError("Nesting deeper than " + std::to_string(MAX_DEPTH) + " levels", 1, 1, 0);
    return doc;
}

std::string write(const rapidjson::Value& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

}  // namespace json
}  // namespace manipulator_sdk
