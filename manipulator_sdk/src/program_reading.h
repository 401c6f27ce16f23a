#pragma once
// The two ways of reading a program file. The exact reading applies every rule of the JSON reader
// and of step_from_dict and says what is wrong with a text; the quick reading takes only texts in
// the form that the desk writes (plain keys and numbers, no repeated key) straight into steps and
// leaves every other text, and every faulty one, to the exact reading. program_from_json tries the
// quick one first.

#include <string_view>

#include "json_io.h"
#include "manipulator_sdk/program.h"

namespace manipulator_sdk::detail {

// Both readings add the steps of `text` to `program`, which the caller hands in empty, with what
// room it reserves, so that the exact reading after a quick one that gave up reuses that room.

// True when the text is of the plain form the quick reading takes, and then `program` holds the
// steps that the exact reading gives; false otherwise, and then `program` holds what was read
// before giving up, for the caller to clear.
bool quick_program_from_json(std::string_view text, Program& program);

// Reads the steps by the JSON reader's and step_from_dict's rules; throws what they throw.
void exact_program_from_json(std::string_view text, Program& program);

// A number of the file as a step field holds it, in both readings: an integer within 64 signed
// bits stays one, a larger one becomes the nearest real.
Number number_from(const json::ParsedNumber& number);

}  // namespace manipulator_sdk::detail
