#include "json_io.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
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
namespace json {
namespace {

std::string_view name_of(const rapidjson::Value& key) { return {key.GetString(), key.GetStringLength()}; }

// The double nearest to a number's text in the C locale, whatever locale the process has chosen;
// infinite beyond the doubles' range and zero below it. Takes the words NaN and Infinity too.
double nearest_double(std::string_view text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(std::string(text).c_str(), nullptr, c_locale);
}

// Builds a document from the events of a text.
class DocumentEvents {
public:
    explicit DocumentEvents(rapidjson::Document& doc) : m_doc(doc) {}

    void null() { m_doc.Null(); }
    void boolean(bool b) { m_doc.Bool(b); }
    void number(const ParsedNumber& number) {
        std::visit([&](auto value) { add(value); }, number);
    }
    void string(std::string_view text) { m_doc.String(text.data(), size_of(text.size()), true); }
    void start_object() { m_doc.StartObject(); }
    void key(std::string_view name) { m_doc.Key(name.data(), size_of(name.size()), true); }
    void end_object(std::size_t members) { m_doc.EndObject(size_of(members)); }
    void start_array() { m_doc.StartArray(); }
    void end_array(std::size_t elements) { m_doc.EndArray(size_of(elements)); }

private:
    static rapidjson::SizeType size_of(std::size_t size) { return static_cast<rapidjson::SizeType>(size); }
    void add(std::int64_t value) { m_doc.Int64(value); }
    void add(std::uint64_t value) { m_doc.Uint64(value); }
    void add(double value) { m_doc.Double(value); }

    rapidjson::Document& m_doc;
};

// A key given twice in one object keeps its first place and takes its last value, as a
// dictionary does when the members are assigned in order. The reader has refused texts nested
// deeper than MAX_DEPTH, which bounds the recursion.
void collapse_repeated_keys(rapidjson::Value& value, rapidjson::Document::AllocatorType& alloc) {
    if (value.IsArray()) {
        for (auto& element : value.GetArray()) collapse_repeated_keys(element, alloc);
        return;
    }
    if (!value.IsObject()) return;
    for (auto& member : value.GetObject()) collapse_repeated_keys(member.value, alloc);
    if (value.MemberCount() < 2) return;

    KeyPlaces places;
    std::vector<rapidjson::Value::MemberIterator> kept;
    bool repeated = false;
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        const std::size_t place = places.find_or_add(name_of(it->name), kept.size(),
                                                     [&](std::size_t i) { return name_of(kept[i]->name); });
        if (place == kept.size()) {
            kept.push_back(it);
        } else {
            kept[place]->value = it->value;  // moves
            repeated = true;
        }
    }
    if (!repeated) return;
    rapidjson::Value rebuilt(rapidjson::kObjectType);
    for (const auto& it : kept) rebuilt.AddMember(it->name, it->value, alloc);  // moves
    value = rebuilt;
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

void write_value(LayoutWriter& writer, const rapidjson::Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType:
            writer.null();
            break;
        case rapidjson::kFalseType:
            writer.boolean(false);
            break;
        case rapidjson::kTrueType:
            writer.boolean(true);
            break;
        case rapidjson::kStringType:
            writer.string(name_of(value));
            break;
        case rapidjson::kNumberType:
            if (value.IsInt64())
                writer.integer(value.GetInt64());
            else if (value.IsUint64())
                writer.integer(value.GetUint64());
            else
                writer.real(value.GetDouble());
            break;
        case rapidjson::kArrayType:
            writer.start_array();
            for (const auto& element : value.GetArray()) write_value(writer, element);
            writer.end_array();
            break;
        case rapidjson::kObjectType:
            writer.start_object();
            for (const auto& member : value.GetObject()) {
                writer.key(name_of(member.name));
                write_value(writer, member.value);
            }
            writer.end_object();
            break;
    }
}

}  // namespace

ParsedNumber number_of(std::string_view text) {
    const char* const end = text.data() + text.size();
    bool integer = true, word = false;
    for (char c : text) {
        integer = integer && c != '.' && c != 'e' && c != 'E';
        word = word || c == 'I' || c == 'N';
    }
    if (integer && !word) {
        if (std::int64_t value; std::from_chars(text.data(), end, value).ec == std::errc{}) return value;
        if (std::uint64_t value; std::from_chars(text.data(), end, value).ec == std::errc{}) return value;
    } else if (!word) {
        // Correctly rounded like strtod, and quicker; a text beyond the doubles' range is left
        // to strtod, which says what it becomes.
        if (double value; std::from_chars(text.data(), end, value).ec == std::errc{}) return value;
    }
    return nearest_double(text);
}

namespace detail {

void refuse_byte_order_mark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        throw JsonParseError("Unexpected UTF-8 BOM (decode using utf-8-sig)", 1, 1, 0);
}

std::optional<std::string> with_numbers_in_reader_range(std::string_view text) {
    // A longer whole part may reach beyond the doubles' range, where the reader stops.
    constexpr std::size_t MAX_WHOLE_DIGITS = 308;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::optional<std::string> readable;
    std::size_t at = 0;
    const auto skip_digits = [&] {
        const std::size_t first = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        return at - first;
    };
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            // Digits within a string are no number: go to the quote that no backslash escapes.
            for (++at; at < text.size() && text[at] != '"'; ++at)
                if (text[at] == '\\') ++at;
            ++at;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++at;
            continue;
        }
        // Only a number of JSON's own form is looked at: for any other the reader gives its error
        // at the same place as it would without the stand-ins.
        const std::size_t start = at;
        if (c == '-') ++at;
        const bool leading_zero = at < text.size() && text[at] == '0';
        const std::size_t whole_digits = skip_digits();
        bool well_formed = whole_digits > 0 && !(leading_zero && whole_digits > 1);
        if (at < text.size() && text[at] == '.') {
            ++at;
            well_formed = skip_digits() > 0 && well_formed;
        }
        bool exponent = false;
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            exponent = true;
            if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
            well_formed = skip_digits() > 0 && well_formed;
        }
        if (!well_formed) continue;
        const std::string_view number = text.substr(start, at - start);
        // The numbers RapidJSON refuses are among these: a value beyond the doubles' range, a
        // zero with an exponent, a whole part too long. Each stand-in fits in the shortest text
        // of its kind ("2e308", "0e0", 309 digits).
        std::string stand_in;
        const double value = nearest_double(number);
        if (std::isinf(value)) {
            stand_in = value > 0 ? "9e308" : "-9e308";
        } else if (whole_digits > MAX_WHOLE_DIGITS) {
            char digits[32];
            stand_in.assign(
                digits, std::to_chars(digits, std::end(digits), value, std::chars_format::scientific).ptr);
        } else if (exponent && value == 0) {
            stand_in = std::signbit(value) ? "-0.0" : "0.0";
        } else {
            continue;
        }
        if (!readable) readable.emplace(text);
        stand_in.resize(number.size(), ' ');
        readable->replace(start, number.size(), stand_in);
    }
    return readable;
}

std::optional<std::size_t> refused_word_fit(std::string_view number) {
    // Number texts that hold no word, the usual ones, go by at the first test.
    if (number.find_first_of("IN") == std::string_view::npos) return std::nullopt;
    std::size_t fit = 0;
    for (const std::string_view word : {"NaN", "Infinity", "-Infinity"}) {
        if (number == word) return std::nullopt;
        const auto differs = std::mismatch(number.begin(), number.end(), word.begin(), word.end());
        fit = std::max(fit, static_cast<std::size_t>(differs.first - number.begin()));
    }
    return fit;
}

void check_read(std::string_view text, const rapidjson::ParseResult& result, std::size_t end, bool too_deep,
                std::optional<std::size_t> word_fit) {
    if (result.Code() == rapidjson::kParseErrorTermination && word_fit)
        throw error_at(text, result.Offset() + *word_fit,
                       rapidjson::GetParseError_En(rapidjson::kParseErrorValueInvalid));
    if (result.IsError()) throw error_at(text, result.Offset(), rapidjson::GetParseError_En(result.Code()));
    // Only white space may follow the value, as Python's reader demands.
    const std::size_t extra = text.find_first_not_of(" \t\n\r", end);
    if (extra != std::string_view::npos) throw error_at(text, extra, "Extra data");
    if (too_deep)
        throw JsonParseError("Nesting deeper than " + std::to_string(MAX_DEPTH) + " levels", 1, 1, 0);
}

}  // namespace detail

rapidjson::Document parse(std::string_view text) {
    rapidjson::Document doc;
    auto build = [&](rapidjson::Document& target) {
        DocumentEvents events(target);
        read(text, events);
        return true;
    };
    doc.Populate(build);
    collapse_repeated_keys(doc, doc.GetAllocator());
    return doc;
}

void LayoutWriter::grow(std::size_t bytes) {
    // A little at a time, so that the zeros that make the room are still in the cache when the
    // text is written over them; beyond the string's capacity, the string doubles it.
    constexpr std::size_t STEP = 16 * 1024;
    m_text.resize(m_size + bytes + STEP);
}

void LayoutWriter::real(double value) {
    char* at = value_at(MAX_REAL_CHARS);
    if (std::isnan(value) || std::isinf(value)) {
        const std::string_view word = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
        ends_at(std::copy(word.begin(), word.end(), at));
    } else {
        ends_at(write_real(at, value));
    }
}

void LayoutWriter::string_text(std::string_view text) {
    put("\"");
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Runs of characters that stand as they are.
        std::size_t plain = i;
        while (plain < text.size() && !needs_escape(text[plain])) ++plain;
        put(text.substr(i, plain - i));
        i = plain;
        if (i == text.size()) break;
        // A lone surrogate, as its escape: its bytes are not UTF-8 and would not read back.
        if (unsigned surrogate = surrogate_at(text, i)) {
            put(unicode_escape(surrogate));
            i += 2;
            continue;
        }
        const char c = text[i];
        switch (c) {
            case '"':
                put("\\\"");
                break;
            case '\\':
                put("\\\\");
                break;
            case '\n':
                put("\\n");
                break;
            case '\r':
                put("\\r");
                break;
            case '\t':
                put("\\t");
                break;
            case '\b':
                put("\\b");
                break;
            case '\f':
                put("\\f");
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    put(unicode_escape(static_cast<unsigned char>(c)));
                else
                    put({&c, 1});
        }
    }
    put("\"");
}

std::string write(const rapidjson::Value& value) {
    LayoutWriter writer;
    write_value(writer, value);
    return writer.take();
}

}  // namespace json
}  // namespace manipulator_sdk
