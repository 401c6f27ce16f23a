#pragma once
// What the reading of a step mapping shares with the reading of a program file.

#include <string>

#include "manipulator_sdk/program.h"

namespace manipulator_sdk {

// The name that scripts know the value's kind by ("int", "float", "str", "dict", "NoneType").
std::string kind_name(const DictValue& value);

}  // namespace manipulator_sdk
