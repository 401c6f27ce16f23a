// Protocol self-check: the CRC against its published check value, then six command frames
// through the board's frame check, each also corrupted to make sure the check rejects it.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

#include "manipulator_sdk/console.h"
#include "manipulator_sdk/protocol.h"

namespace msdk = manipulator_sdk;

int main() {
    unsigned check = msdk::crc8("123456789");
    if (check != 244) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02X", check);
        msdk::print_error_line("CRC self-test failed: crc8(\"123456789\") = 0x", hex, ", expected 0xF4");
        return 1;
    }
    for (const char* command : {"GET", "SET 1 120", "HOME", "RELEASE", "SET 0 90", "HOLD 3"}) {
        std::string framed = msdk::frame(command);
        if (msdk::detail::firmware_check_frame(framed) != command) {
            msdk::print_error_line("frame check rejected a valid frame: ", framed);
            return 1;
        }
        std::string corrupted = framed;
        corrupted[0] = corrupted[0] == 'X' ? 'Y' : 'X';
        if (msdk::detail::firmware_check_frame(corrupted)) {
            msdk::print_error_line("frame check accepted a corrupted frame: ", corrupted);
            return 1;
        }
        std::string quoted = "'" + std::string(command) + "'";
        quoted.resize(std::max<std::size_t>(quoted.size(), 14), ' ');
        msdk::print_line(quoted, " -> ", framed);
    }
    msdk::print_line("CRC round-trip: ALL OK");
    return 0;
}
