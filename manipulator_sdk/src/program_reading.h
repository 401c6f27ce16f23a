#pragma once
// The two ways of reading a program file. The exact reading applies every rule of the JSON reader
// and of step_from_dict and says what is wrong with a text; the quick reading takes only texts in
// the form that the desk writes (plain keys and numbers, no repeated key) straight into steps and
// leaves every other text, and every faulty one, to the exact reading. program_from_json tries the
// quick one first.

#include <optional>
#include <string_view>

#include "manipulator_sdk/program.h"

namespace manipulator_sdk::detail {

// The steps of `text`, or nothing when the text is not of the plain form the quick reading takes;
// whenever it gives steps, they are those that the exact reading gives.
std::optional<Program> quick_program_from_json(std::string_view text);

// The steps of `text` by the JSON reader's and step_from_dict's rules; throws what they throw.
Program exact_program_from_json(std::string_view text);

}  // namespace manipulator_sdk::detail
