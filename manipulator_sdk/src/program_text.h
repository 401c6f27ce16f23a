#pragma once
// A step field's value in the one-line text form, as scripts print it: 130, 130.0, True,
// {0: 90, 1: 45}.

#include <string>

#include "manipulator_sdk/program.h"

namespace manipulator_sdk {

std::string text_of(const Number& n);
std::string text_of(bool b);
std::string text_of(const AngleMap& angles);

}  // namespace manipulator_sdk
