#pragma once
// Reading and writing the library's JSON files (programs, calibration) with the rules those files
// share: NaN/Infinity words, the last of a repeated key winning at the place of the first, no
// byte-order mark, and the fixed two-space layout with non-ASCII characters left unescaped.

#include <rapidjson/document.h>

#include <string>
#include <string_view>

#include "manipulator_sdk/json_error.h"

namespace manipulator_sdk::json {

// Parses UTF-8 text; throws JsonParseError with the line and column of the fault.
rapidjson::Document parse(std::string_view text);

// The file layout: two spaces per level, every member and element on its own line, ": " after
// keys, [] and {} for empty containers, reals in their shortest form, no final line break.
std::string write(const rapidjson::Value& value);

}  // namespace manipulator_sdk::json
