#pragma once
// Reading and writing the library's JSON files (programs, calibration) with the rules those files
// share: NaN/Infinity words, the last of a repeated key winning at the place of the first, no
// byte-order mark, and the fixed two-space layout with non-ASCII characters left unescaped.
//
// A file is either read whole into a document (parse) or handed to a reader of its own as a
// stream of events (read), which builds what it needs straight away; both apply the same rules
// and fail with the same errors at the same places.

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "manipulator_sdk/json_error.h"

namespace manipulator_sdk::json {

// A number of a JSON text: an integer when written without fraction or exponent and within 64
// bits, else the double nearest to its text (NaN and the infinities included).
using ParsedNumber = std::variant<std::int64_t, std::uint64_t, double>;

// The number that a JSON number's text stands for, whatever locale the process has chosen.
ParsedNumber number_of(std::string_view text);

// Reads UTF-8 text, handing every value to `events` as it comes, in the text's order:
//   null(), boolean(bool), number(const ParsedNumber&), string(std::string_view),
//   start_object(), key(std::string_view), end_object(std::size_t members), start_array(),
//   end_array(std::size_t elements).
// Repeated keys come as they stand; a reader of events keeps the rule of repeated keys itself
// (KeyPlaces). Texts are valid only during the call. When the text is not JSON, nests deeper than
// parse allows, or has more than white space after its value, throws JsonParseError after the
// events up to the fault (all of them for the last two).
template <class Events>
void read(std::string_view text, Events& events);

// Parses UTF-8 text; throws JsonParseError with the line and column of the fault.
rapidjson::Document parse(std::string_view text);

// The rule of a key given twice in one object: it keeps its first place and takes its last value.
// Finds a key's first place while an object's members come one by one, searching a small object
// in place (as objects of these files are) and indexing a large one.
class KeyPlaces {
public:
    // Starts a new object.
    void clear() { m_index.clear(); }

    // The place of `key` among the `count` distinct keys of the object so far, `name_at(i)` giving
    // the i-th of them; `count` for a new key, which the caller then adds as the next one.
    template <class NameAt>
    std::size_t find_or_add(std::string_view key, std::size_t count, NameAt&& name_at) {
        if (count < INDEXED_FROM) {
            for (std::size_t i = 0; i < count; ++i)
                if (name_at(i) == key) return i;
            return count;
        }
        if (m_index.empty())
            for (std::size_t i = 0; i < count; ++i) m_index.emplace(name_at(i), i);
        return m_index.try_emplace(std::string(key), count).first->second;
    }

private:
    static constexpr std::size_t INDEXED_FROM = 16;
    // Each key's place, once the object has INDEXED_FROM keys.
    std::unordered_map<std::string, std::size_t> m_index;
};

// Writes values one by one in the file layout: two spaces per level, every member and element on
// its own line, ": " after keys, [] and {} for empty containers, reals in their shortest form and
// NaN/Infinity as words, non-ASCII characters unescaped, no final line break.
//
// Long programs are written this way, so each piece goes straight into room made ahead in the
// text rather than through an append that checks and grows the string for every character.
class LayoutWriter {
public:
    // `room`: about how many bytes the text will take, reserved at once; any text fits in the end.
    explicit LayoutWriter(std::size_t room = 0) { m_text.reserve(room); }

    void start_array() { open('['); }
    void end_array() { close(']'); }
    void start_object() { open('{'); }
    void end_object() { close('}'); }
    // A member's key; its value comes next.
    void key(std::string_view name) {
        if (is_plain(name)) {
            char* at = new_line(name.size() + 4);
            *at++ = '"';
            at = std::copy(name.begin(), name.end(), at);
            ends_at(std::copy_n("\": ", 3, at));
        } else {
            ends_at(new_line(0));
            string_text(name);
            put(": ");
        }
        m_after_key = true;
    }
    void null() { literal("null"); }
    void boolean(bool value) { literal(value ? "true" : "false"); }
    void integer(std::int64_t value) { number(value); }
    void integer(std::uint64_t value) { number(value); }
    void real(double value);
    void string(std::string_view text) {
        if (is_plain(text)) {
            char* at = value_at(text.size() + 2);
            *at++ = '"';
            at = std::copy(text.begin(), text.end(), at);
            *at++ = '"';
            ends_at(at);
        } else {
            ends_at(value_at(0));
            string_text(text);
        }
    }

    // The text written so far, which the writer gives up.
    std::string take() {
        m_text.resize(m_size);
        m_size = 0;
        return std::move(m_text);
    }

private:
    // Room for `bytes` more bytes after the text: write there, then say where the text ends.
    char* room(std::size_t bytes) {
        if (m_text.size() - m_size < bytes) [[unlikely]]
            grow(bytes);
        return m_text.data() + m_size;
    }
    void grow(std::size_t bytes);
    void ends_at(const char* end) { m_size = static_cast<std::size_t>(end - m_text.data()); }
    void put(std::string_view text) { ends_at(std::copy(text.begin(), text.end(), room(text.size()))); }

    // Where a new member's or element's text goes, with room for `bytes` of it: after the comma
    // that ends the line before, the line break and the indent of its depth.
    char* new_line(std::size_t bytes) {
        if (m_filled.empty()) return room(bytes);
        const std::size_t indent = 2 * m_filled.size();
        char* at = room(2 + indent + INDENT_BLOCK + bytes);
        if (m_filled.back()) *at++ = ',';
        m_filled.back() = true;
        *at++ = '\n';
        return write_indent(at, indent);
    }
    // `indent` spaces at `at`, written in whole blocks: up to a block more goes into the room
    // beyond them, where the text goes on over it.
    static constexpr std::size_t INDENT_BLOCK = 8;
    static char* write_indent(char* at, std::size_t indent) {
        for (std::size_t done = 0; done < indent; done += INDENT_BLOCK)
            std::memcpy(at + done, "        ", INDENT_BLOCK);
        return at + indent;
    }
    // Where a value's text goes, with room for `bytes` of it: right after its key, or on a new line.
    char* value_at(std::size_t bytes) {
        if (!m_after_key) return new_line(bytes);
        m_after_key = false;
        return room(bytes);
    }
    void literal(std::string_view text) {
        ends_at(std::copy(text.begin(), text.end(), value_at(text.size())));
    }
    template <class Integer>
    void number(Integer value) {
        constexpr std::size_t DIGITS = 24;
        char* at = value_at(DIGITS);
        ends_at(std::to_chars(at, at + DIGITS, value).ptr);
    }
    void open(char bracket) {
        char* at = value_at(1);
        *at++ = bracket;
        ends_at(at);
        m_filled.push_back(false);
    }
    void close(char bracket) {
        const bool filled = m_filled.back();
        m_filled.pop_back();
        const std::size_t indent = filled ? 2 * m_filled.size() : 0;
        char* at = room(1 + indent + INDENT_BLOCK + 1);
        if (filled) {
            *at++ = '\n';
            at = write_indent(at, indent);
        }
        *at++ = bracket;
        ends_at(at);
    }

    // Characters that a JSON string cannot hold as they are, and the first byte of a surrogate's
    // three (see string_text).
    static bool needs_escape(char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || c == '"' || c == '\\' || byte == 0xED;
    }
    static bool is_plain(std::string_view text) {
        for (char c : text)
            if (needs_escape(c)) return false;
        return true;
    }
    // `text` as a JSON string, quoted and escaped.
    void string_text(std::string_view text);

    // The text up to m_size; what follows is room made ahead.
    std::string m_text;
    std::size_t m_size = 0;
    // Per open container: whether it holds anything yet.
    std::vector<char> m_filled;
    bool m_after_key = false;
};

// A document's text in the file layout.
std::string write(const rapidjson::Value& value);

// ---- the reader of events

namespace detail {

// Iterative parsing keeps a deeply nested text from exhausting the stack. Numbers come as their
// texts and are converted by number_of. The reader takes a NUL byte for the end of the text, so it
// stops after the value and what follows is checked afterwards (see read).
constexpr unsigned PARSE_FLAGS = rapidjson::kParseNanAndInfFlag | rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseStopWhenDoneFlag;

// Deeper texts are refused, so that walking a parsed document never recurses without bound.
constexpr int MAX_DEPTH = 512;

// Throws for a text that begins with a byte-order mark.
void refuse_byte_order_mark(std::string_view text);

// RapidJSON refuses some numbers as too big that Python's reader takes: an exponent beyond the
// doubles' range (1e309, infinity; 0e309, zero) and a whole part of more than 308 digits. The
// text with each such number replaced by a stand-in of the same value and kind, padded with
// spaces to the same length so that every later position stays; no value when the text holds
// none.
std::optional<std::string> with_numbers_in_reader_range(std::string_view text);

// RapidJSON takes "Inf", "-Inf" and "-NaN" for numbers too, while only NaN, Infinity and
// -Infinity are. For such a number text: how many of its characters begin one of the three
// words, where the reader's "Invalid value." is placed. No value for any other number text.
std::optional<std::size_t> refused_word_fit(std::string_view number);

// Throws for the reader's fault, for more than white space from `end` on, or for nesting deeper
// than MAX_DEPTH, in that order. `word_fit` is that of a refused number word that ended the read.
void check_read(std::string_view text, const rapidjson::ParseResult& result, std::size_t end, bool too_deep,
                std::optional<std::size_t> word_fit);

// Hands the reader's events on, converting numbers from their texts and noting the depth. The
// first `passed_over` events are not handed on: a text read again gives them again.
template <class Events>
class Relay {
public:
    explicit Relay(Events& events, std::size_t passed_over = 0)
        : m_events(events), m_passed_over(passed_over) {}

    // Whether some value has more than MAX_DEPTH containers around it.
    bool too_deep() const { return m_too_deep; }
    // The fit of the refused number word that ended the read, if one did.
    std::optional<std::size_t> refused_word() const { return m_refused_word; }
    // How many events the reader has given so far, passed over ones included.
    std::size_t events_given() const { return m_given; }

    bool Null() {
        value();
        if (hand_on()) m_events.null();
        return true;
    }
    bool Bool(bool b) {
        value();
        if (hand_on()) m_events.boolean(b);
        return true;
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        m_refused_word = refused_word_fit({text, length});
        if (m_refused_word) return false;
        value();
        if (hand_on()) m_events.number(number_of({text, length}));
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        value();
        if (hand_on()) m_events.string({text, length});
        return true;
    }
    bool StartObject() {
        value();
        ++m_open;
        if (hand_on()) m_events.start_object();
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (hand_on()) m_events.key({text, length});
        return true;
    }
    bool EndObject(rapidjson::SizeType members) {
        --m_open;
        if (hand_on()) m_events.end_object(members);
        return true;
    }
    bool StartArray() {
        value();
        ++m_open;
        if (hand_on()) m_events.start_array();
        return true;
    }
    bool EndArray(rapidjson::SizeType elements) {
        --m_open;
        if (hand_on()) m_events.end_array(elements);
        return true;
    }
    // The reader calls none of these while it hands numbers on as texts.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }

private:
    void value() {
        if (m_open > MAX_DEPTH) m_too_deep = true;
    }
    bool hand_on() { return ++m_given > m_passed_over; }

    Events& m_events;
    const std::size_t m_passed_over;
    std::size_t m_given = 0;
    int m_open = 0;
    bool m_too_deep = false;
    std::optional<std::size_t> m_refused_word;
};

}  // namespace detail

template <class Events>
void read(std::string_view text, Events& events) {
    detail::refuse_byte_order_mark(text);
    rapidjson::Reader reader;
    // The bytes as they are: RapidJSON's UTF-8 stream would pass over the bytes of a mark one by
    // one, so that a text opening with a stray 0xBB or a cut mark would read as valid.
    rapidjson::MemoryStream input(text.data(), text.size());
    detail::Relay<Events> relay(events);
    rapidjson::ParseResult result = reader.Parse<detail::PARSE_FLAGS>(input, relay);
    if (result.Code() == rapidjson::kParseErrorNumberTooBig) {
        // Read again with stand-ins for the numbers RapidJSON refuses; up to the first of them
        // the events are the same, and those already handed on are passed over.
        if (const std::optional<std::string> readable = detail::with_numbers_in_reader_range(text)) {
            rapidjson::MemoryStream again(readable->data(), readable->size());
            detail::Relay<Events> rest(events, relay.events_given());
            result = reader.Parse<detail::PARSE_FLAGS>(again, rest);
            detail::check_read(*readable, result, again.Tell(), rest.too_deep(), rest.refused_word());
            return;
        }
    }
    detail::check_read(text, result, input.Tell(), relay.too_deep(), relay.refused_word());
}

}  // namespace manipulator_sdk::json
