// The one-line text form of a step: "MovePTP(x=130, y=0, z=90, phi=180.0)".

#include "program_text.h"

#include "program_fields.h"

namespace manipulator_sdk {

// Each overload gives one field type's text, and to_string picks among them by the member's type.
std::string text_of(const Number& n) { return n.repr(); }
std::string text_of(bool b) { return b ? "True" : "False"; }
// Joints come in the map's own order as "joint: angle"; the separator goes in only once out holds
// more than "{", so an empty map gives "{}".
std::string text_of(const AngleMap& angles) {
    std::string out = "{";
    for (const auto& [joint, angle] : angles) {
        if (out.size() > 1) out += ", ";
        out += std::to_string(joint);
        out += ": ";
        out += angle.repr();
    }
    out += '}';
    return out;
}

// The step's type name, then each field as name=value in for_each_field's order; the index i keeps
// a comma off the first field.
std::string to_string(const Step& step) {
    std::string out(step_type_name(step));
    out += '(';
    std::visit(
        [&](const auto& s) {
            for_each_field(s, [&](std::size_t i, const FieldSpec& spec, const auto& member) {
                if (i > 0) out += ", ";
                out += spec.name;
                out += '=';
                out += text_of(member);
            });
        },
        step);
    out += ')';
    return out;
}

}  // namespace manipulator_sdk
