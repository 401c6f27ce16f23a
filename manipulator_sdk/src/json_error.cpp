#include "manipulator_sdk/json_error.h"

#include <string>

namespace manipulator_sdk {

JsonParseError::JsonParseError(const std::string& reason, std::size_t line, std::size_t column,
                               std::size_t offset)
    : std::invalid_argument(reason + ": line " + std::to_string(line) + " column " + std::to_string(column) +
                            " (char " + std::to_string(offset) + ")"),
      m_reason(reason),
      m_line(line),
      m_column(column),
      m_offset(offset) {}

}  // namespace manipulator_sdk
