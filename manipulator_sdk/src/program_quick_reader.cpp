// The quick reading of a program file: see program_reading.h.

#include <algorithm>
#include <charconv>
#include <cstring>

#include "joint_table.h"
#include "json_io.h"
#include "program_fields.h"
#include "program_reading.h"

namespace manipulator_sdk {
namespace {

// Reads a program file of the plain form: an array of objects whose keys are plain names and whose
// values are numbers, true or false, a plain step type name, or an object of plain joint keys and
// numbers. Gives up (returns false) at anything else, however valid, so that the exact reading
// decides about it: escapes, bytes beyond ASCII, null, NaN, long numbers, repeated keys, unknown
// or missing fields, values of the wrong kind, and every fault of the text.
class QuickReader {
public:
    explicit QuickReader(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    bool read(Program& program) {
        if (!next_is('[')) return false;
        if (!next_is(']')) {
            do {
                if (!step(program)) return false;
            } while (next_is(','));
            if (!next_is(']')) return false;
        }
        skip_blanks();
        return m_at == m_end;
    }

private:
    struct Member {
        enum Kind { NUMBER, TRUTH, TEXT, ANGLES };
        std::string_view name;
        Kind kind = NUMBER;
        Number number;
        bool truth = false;
        std::string_view text;
    };
    // More members than any step type has (its fields and "type").
    static constexpr std::size_t MAX_MEMBERS = 8;
    // A number's text up to this long is neither refused by the reader as too big nor read
    // differently from the exact reading; longer ones are left to it.
    static constexpr std::ptrdiff_t MAX_NUMBER_LENGTH = 24;
    // Whole numbers of up to this many digits fit in 64 bits whatever they are.
    static constexpr std::ptrdiff_t MAX_SMALL_DIGITS = 18;

    void skip_blanks() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) ++m_at;
    }
    bool next_is(char c) {
        skip_blanks();
        if (m_at == m_end || *m_at != c) return false;
        ++m_at;
        return true;
    }
    bool word(std::string_view expected) {
        if (static_cast<std::size_t>(m_end - m_at) < expected.size() ||
            std::memcmp(m_at, expected.data(), expected.size()) != 0)
            return false;
        m_at += expected.size();
        return true;
    }
    // A string's characters, after its opening quote; only plain ones, which stand for themselves.
    bool text(std::string_view& out) {
        for (const char* const start = m_at; m_at != m_end; ++m_at) {
            const auto byte = static_cast<unsigned char>(*m_at);
            if (byte == '"') {
                out = {start, m_at++};
                return true;
            }
            if (byte == '\\' || byte < 0x20 || byte >= 0x80) return false;
        }
        return false;
    }
    // A number, with the value that json::number_of gives its text.
    bool number(Number& out) {
        const char* const start = m_at;
        const char* at = m_at;
        const auto digits = [&] {
            const char* const first = at;
            while (at != m_end && *at >= '0' && *at <= '9') ++at;
            return at - first;
        };
        const bool negative = at != m_end && *at == '-';
        if (negative) ++at;
        const char* const whole = at;
        if (at != m_end && *at == '0')
            ++at;
        else if (digits() == 0)
            return false;
        const char* const whole_end = at;
        bool integer = true;
        if (at != m_end && *at == '.') {
            ++at;
            integer = false;
            if (digits() == 0) return false;
        }
        if (at != m_end && (*at == 'e' || *at == 'E')) {
            ++at;
            integer = false;
            if (at != m_end && (*at == '+' || *at == '-')) ++at;
            const auto exponent = digits();
            if (exponent == 0 || exponent > 2) return false;
        }
        if (at - start > MAX_NUMBER_LENGTH) return false;
        if (integer && whole_end - whole <= MAX_SMALL_DIGITS) {
            std::int64_t value = 0;
            for (const char* d = whole; d != whole_end; ++d) value = value * 10 + (*d - '0');
            out = negative ? -value : value;
        } else if (double value; !integer && std::from_chars(start, at, value).ec == std::errc{}) {
            // What number_of does for a real, and it succeeds: this short a text is within range.
            out = value;
        } else {
            out = detail::number_from(json::number_of({start, at}));
        }
        m_at = at;
        return true;
    }

    bool step(Program& program) {
        if (!next_is('{')) return false;
        m_count = 0;
        m_angles.clear();
        m_has_angles = false;
        if (!next_is('}')) {
            do {
                if (!member()) return false;
            } while (next_is(','));
            if (!next_is('}')) return false;
        }
        const Member* type = find("type");
        if (!type || type->kind != Member::TEXT) return false;
        const auto index = static_cast<std::size_t>(
            std::find(STEP_TYPES.begin(), STEP_TYPES.end(), type->text) - STEP_TYPES.begin());
        bool added = false;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((added = added || (I == index && add<std::variant_alternative_t<I, Step>>(program))), ...);
        }
        (std::make_index_sequence<std::variant_size_v<Step>>{});
        return added;
    }
    bool member() {
        if (m_count == MAX_MEMBERS) return false;
        Member& member = m_members[m_count++];
        if (!next_is('"') || !text(member.name) || !next_is(':')) return false;
        skip_blanks();
        if (m_at == m_end) return false;
        switch (*m_at) {
            case '"':
                ++m_at;
                member.kind = Member::TEXT;
                return text(member.text);
            case '{':
                ++m_at;
                member.kind = Member::ANGLES;
                return angles();
            case 't':
            case 'f':
                member.kind = Member::TRUTH;
                member.truth = *m_at == 't';
                return word(member.truth ? "true" : "false");
            default:
                member.kind = Member::NUMBER;
                return number(member.number);
        }
    }
    // The joints of "angles", after its opening brace. A joint given twice is left to the exact
    // reading, which merges repeated texts of a key before it merges the joints they name.
    bool angles() {
        if (m_has_angles) return false;
        m_has_angles = true;
        if (next_is('}')) return true;
        do {
            std::string_view key;
            if (!next_is('"') || !text(key) || !next_is(':')) return false;
            const JointKey joint = parse_joint_key(key);
            Number angle;
            skip_blanks();
            if (joint.kind != JointKey::Kind::Joint || find_joint(m_angles, joint.joint) || !number(angle))
                return false;
            m_angles.emplace_back(joint.joint, angle);
        } while (next_is(','));
        return next_is('}');
    }

    const Member* find(std::string_view name) const {
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_members[i].name == name) return &m_members[i];
        return nullptr;
    }
    // The step of type S from the members, when they are its fields, each at most once, and its
    // type, all of the right kinds.
    template <class S>
    bool add(Program& program) {
        S step{};
        bool fits = true;
        std::size_t taken = 1;  // "type"
        for_each_field(step, [&](std::size_t, const FieldSpec& spec, auto& field) {
            const Member* given = find(spec.name);
            if (!given) {
                fits = fits && !spec.required;
                return;
            }
            ++taken;
            fits = fits && take(field, *given);
        });
        if (!fits || taken != m_count) return false;
        program.push_back(std::move(step));
        return true;
    }
    static bool take(Number& out, const Member& member) {
        if (member.kind != Member::NUMBER) return false;
        out = member.number;
        return true;
    }
    static bool take(bool& out, const Member& member) {
        if (member.kind != Member::TRUTH) return false;
        out = member.truth;
        return true;
    }
    bool take(AngleMap& out, const Member& member) const {
        if (member.kind != Member::ANGLES) return false;
        out = m_angles;
        return true;
    }

    const char* m_at;
    const char* const m_end;
    // The members of the step being read.
    std::array<Member, MAX_MEMBERS> m_members;
    std::size_t m_count = 0;
    // Its joints, when a member is an object.
    AngleMap m_angles;
    bool m_has_angles = false;
};

}  // namespace

namespace detail {

bool quick_program_from_json(std::string_view text, Program& program) {
    return QuickReader(text).read(program);
}

}  // namespace detail
}  // namespace manipulator_sdk
