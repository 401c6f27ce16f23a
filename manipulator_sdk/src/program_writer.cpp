// The program file's text: program_to_json.

#include <charconv>

#include "json_io.h"
#include "manipulator_sdk/program.h"
#include "program_fields.h"

namespace manipulator_sdk {
namespace {

void write_field(json::LayoutWriter& writer, const Number& n) {
    if (n.is_integer())
        writer.integer(n.as_integer());
    else
        writer.real(n.as_double());
}
void write_field(json::LayoutWriter& writer, bool b) { writer.boolean(b); }
void write_field(json::LayoutWriter& writer, const AngleMap& angles) {
    writer.start_object();
    for (const auto& [joint, angle] : angles) {
        char digits[16];
        writer.key({digits, std::to_chars(digits, digits + sizeof digits, joint).ptr});
        write_field(writer, angle);
    }
    writer.end_object();
}

// About the length of a step's text, so that a program's text is mostly written without growing
// its string: a line of the layout is rarely longer than LINE_ROOM.
constexpr std::size_t LINE_ROOM = 16;
std::size_t room_for(const Step& step) {
    const std::size_t lines = std::visit(
        [](const auto& s) {
            using S = std::remove_cvref_t<decltype(s)>;
            std::size_t count = Fields<S>::specs.size() + 3;  // the fields, "type" and the braces
            if constexpr (std::is_same_v<S, MoveJoint>) count += s.angles.size() + 1;
            return count;
        },
        step);
    return lines * LINE_ROOM;
}

}  // namespace

std::string program_to_json(const Program& program) {
    std::size_t room = 2;
    for (const auto& step : program) room += room_for(step);
    json::LayoutWriter writer(room);
    writer.start_array();
    for (const auto& step : program) {
        writer.start_object();
        std::visit(
            [&](const auto& s) {
                for_each_field(s, [&](std::size_t, const FieldSpec& spec, const auto& member) {
                    writer.key(spec.name);
                    write_field(writer, member);
                });
            },
            step);
        writer.key("type");
        writer.string(step_type_name(step));
        writer.end_object();
    }
    writer.end_array();
    return writer.take();
}

}  // namespace manipulator_sdk
