#pragma once
// The error of reading a text that is not valid JSON (program and calibration files).

#include <stdexcept>
#include <string>

namespace manipulator_sdk {

// A JSON text that cannot be parsed; what() reads like "Expecting value: line 1 column 1 (char 0)".
class JsonParseError : public std::invalid_argument {
public:
    JsonParseError(const std::string& reason, std::size_t line, std::size_t column, std::size_t offset);
    // The reason without the position ("Expecting value").
    const std::string& reason() const { return m_reason; }
    // 1-based line and column of the fault, and its 0-based character offset.
    std::size_t line() const { return m_line; }
    std::size_t column() const { return m_column; }
    std::size_t offset() const { return m_offset; }

private:
    std::string m_reason;
    std::size_t m_line, m_column, m_offset;
};

}  // namespace manipulator_sdk
