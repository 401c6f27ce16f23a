// The board's frame check reads whatever arrives on the line. It must agree with a plain second
// reading of the rule, accept every frame that `frame` builds (for any text without a control
// character, the only ones refused), and reject a frame whose command text differs from the framed
// one in a single ASCII character.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "manipulator_sdk/protocol.h"

namespace msdk = manipulator_sdk;
using msdk::fuzz::require;

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The rule read plainly: split at the last "*", trim the check text, take it as hexadecimal with
// any number of leading zeros and compare it with the CRC of the command text.
std::optional<std::string> reference_check(std::string_view line) {
    const auto star = line.rfind('*');
    if (star == std::string_view::npos) return std::string(line);
    const std::string_view text = line.substr(0, star);
    std::string_view check = line.substr(star + 1);
    constexpr std::string_view BLANKS = " \t\n\r\f\v";
    while (!check.empty() && BLANKS.find(check.front()) != std::string_view::npos) check.remove_prefix(1);
    while (!check.empty() && BLANKS.find(check.back()) != std::string_view::npos) check.remove_suffix(1);
    if (check.empty()) return std::nullopt;
    for (char c : check)
        if (!is_hex_digit(c)) return std::nullopt;
    while (check.size() > 1 && check.front() == '0') check.remove_prefix(1);
    if (check.size() > 2) return std::nullopt;
    if (std::stoul(std::string(check), nullptr, 16) != msdk::crc8(text)) return std::nullopt;
    return std::string(text);
}

std::string shown(const std::optional<std::string>& result) {
    return result ? "'" + *result + "'" : "rejected";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The input as a received line.
    const auto checked = msdk::detail::firmware_check_frame(input);
    const auto expected = reference_check(input);
    require(checked == expected, "the frame check follows its rule",
            std::string(input) + "\n" + shown(checked) + " instead of " + shown(expected));

    // The input as a command text: one with a control character has no frame, as a line feed in
    // it would end the frame early; any other's frame passes and yields the text whole.
    const bool has_control = std::any_of(input.begin(), input.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
    });
    std::string framed;
    try {
        framed = msdk::frame(input);
    } catch (const std::invalid_argument&) {
        require(has_control, "only a text with a control character is refused", std::string(input));
        return 0;
    }
    require(!has_control, "a text with a control character has no frame", framed);
    require(msdk::detail::firmware_check_frame(framed) == std::string(input), "every built frame passes",
            framed);

    // One ASCII character of the framed text changed into another: the CRC catches it. The place
    // and the new character follow from the input, so that the fuzzer explores them too.
    if (input.empty()) return 0;
    const std::uint8_t crc = msdk::crc8(input);
    std::size_t at = (crc * 257u + size) % input.size();
    while (at < input.size() && static_cast<unsigned char>(input[at]) >= 0x80) ++at;
    if (at == input.size()) return 0;
    std::string corrupted = framed;
    corrupted[at] = static_cast<char>((input[at] + 1 + crc % 127) % 128);
    require(!msdk::detail::firmware_check_frame(corrupted), "a frame with one character changed is rejected",
            framed + "\n" + corrupted);
    return 0;
}
