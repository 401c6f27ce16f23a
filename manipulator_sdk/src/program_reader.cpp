// The exact reading of a program file, and program_from_json, which tries the quick reading first.

#include <exception>

#include "json_io.h"
#include "program_dict.h"
#include "program_reading.h"

namespace manipulator_sdk {
namespace {

// An object's members as they come, a repeated key keeping its first place and taking its last
// value.
class Members {
public:
    void clear() {
        m_dict.clear();
        m_places.clear();
    }
    void set(std::string_view key, DictValue value) {
        const std::size_t place = m_places.find_or_add(
            key, m_dict.size(),
            [&](std::size_t i) -> std::string_view { return std::get<std::string>(m_dict[i].first); });
        if (place == m_dict.size())
            m_dict.emplace_back(std::string(key), std::move(value));
        else
            m_dict[place].second = std::move(value);
    }
    const Dict& dict() const { return m_dict; }
    // The members, leaving none but room for as many.
    Dict take() {
        Dict taken = std::move(m_dict);
        m_dict.reserve(taken.size());
        return taken;
    }

private:
    Dict m_dict;
    json::KeyPlaces m_places;
};

// Reads a program file's events straight into steps. The members of each element, and of its
// "angles", are gathered as a step mapping and read by step_from_dict; any other container counts
// only by its kind, the only thing that reading a step looks at. The first element that is no
// step is kept until the end of the text, since a fault of the text further on comes first.
class ProgramEvents {
public:
    explicit ProgramEvents(Program& program) : m_program(program) {}

    void null() { scalar(OtherKind{"NoneType"}); }
    void boolean(bool b) { scalar(b); }
    void number(const json::ParsedNumber& number) { scalar(detail::number_from(number)); }
    void string(std::string_view text) { scalar(std::string(text)); }
    void key(std::string_view name) {
        if (reading()) m_key = name;
    }
    void start_object() {
        if (reading()) {
            switch (m_read) {
                case DOCUMENT:
                    m_top_kind = "dict";
                    break;
                case ARRAY:
                    m_step.clear();
                    ++m_read;
                    break;
                case STEP:
                    if (m_key == "angles") {
                        m_angles.clear();
                        ++m_read;
                    } else {
                        m_step.set(m_key, Dict{});
                    }
                    break;
                default:
                    m_angles.set(m_key, Dict{});
                    break;
            }
        }
        ++m_open;
    }
    void end_object(std::size_t) {
        --m_open;
        if (m_failure || m_read != m_open + 1) return;
        --m_read;
        if (m_read == ARRAY) {
            try {
                m_program.push_back(step_from_dict(m_step.dict()));
            } catch (...) {
                m_failure = std::current_exception();
            }
        } else {
            m_step.set("angles", m_angles.take());
        }
    }
    void start_array() {
        if (reading()) {
            switch (m_read) {
                case DOCUMENT:
                    ++m_read;
                    break;
                case ARRAY:
                    not_a_step("list");
                    break;
                case STEP:
                    m_step.set(m_key, OtherKind{"list"});
                    break;
                default:
                    m_angles.set(m_key, OtherKind{"list"});
                    break;
            }
        }
        ++m_open;
    }
    void end_array(std::size_t) {
        --m_open;
        if (!m_failure && m_read == m_open + 1) --m_read;
    }

    // Throws what makes the text no program, once it has been read whole.
    void finish() const {
        if (!m_top_kind.empty())
            throw StepTypeError("a program file must hold a JSON array of steps, not '" + m_top_kind + "'");
        if (m_failure) std::rethrow_exception(m_failure);
    }

private:
    // How many of the open containers, from the outermost, are being read: none at the top of
    // the document, then the array of steps, a step, and its "angles".
    enum Level { DOCUMENT, ARRAY, STEP, ANGLES };

    bool reading() const { return !m_failure && m_open == m_read; }

    void scalar(DictValue value) {
        if (!reading()) return;
        switch (m_read) {
            case DOCUMENT:
                m_top_kind = kind_name(value);
                break;
            case ARRAY:
                not_a_step(kind_name(value));
                break;
            case STEP:
                m_step.set(m_key, std::move(value));
                break;
            default:
                m_angles.set(m_key, std::move(value));
                break;
        }
    }
    void not_a_step(const std::string& kind) {
        m_failure =
            std::make_exception_ptr(StepTypeError("program step " + std::to_string(m_program.size() + 1) +
                                                  " must be a JSON object, not '" + kind + "'"));
    }

    Program& m_program;
    int m_open = 0;
    int m_read = DOCUMENT;
    // The key of the member whose value comes next.
    std::string m_key;
    Members m_step, m_angles;
    // The kind of a document that is not an array.
    std::string m_top_kind;
    std::exception_ptr m_failure;
};

// A step of a file in the desk's layout takes about this many bytes, and growing a long program
// costs more than room reserved but never filled.
constexpr std::size_t STEP_BYTES = 64;

}  // namespace

Program program_from_json(std::string_view text) {
    Program program;
    program.reserve(text.size() / STEP_BYTES);
    if (detail::quick_program_from_json(text, program)) return program;
    program.clear();  // the room stays for the exact reading
    detail::exact_program_from_json(text, program);
    return program;
}

namespace detail {

Number number_from(const json::ParsedNumber& number) {
    if (const auto* integer = std::get_if<std::int64_t>(&number)) return *integer;
    // Beyond the 64-bit integers only a real can hold it.
    if (const auto* large = std::get_if<std::uint64_t>(&number)) return static_cast<double>(*large);
    return std::get<double>(number);
}

void exact_program_from_json(std::string_view text, Program& program) {
    ProgramEvents events(program);
    json::read(text, events);
    events.finish();
}

}  // namespace detail
}  // namespace manipulator_sdk
