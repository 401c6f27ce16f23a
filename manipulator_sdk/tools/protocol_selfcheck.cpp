// Protocol self-check: the CRC against its published check value, then six command frames
// through the board's frame check, each also corrupted to make sure the check rejects it.

#include <cstdio>
#include <string>

#include "manipulator_sdk/protocol.h"

namespace msdk = manipulator_sdk;

int main() {
    unsigned check = msdk::crc8("123456789");
    if (check != 244) {
        std::fprintf(stderr, "CRC self-test failed: crc8(\"123456789\") = 0x%02X, expected 0xF4\n", check);
        return 1;
    }
    for (const char* command : {"GET", "SET 1 120", "HOME", "RELEASE", "SET 0 90", "HOLD 3"}) {
        std::string framed = msdk::frame(command);
        if (msdk::detail::firmware_check_frame(framed) != command) {
            std::fprintf(stderr, "frame check rejected a valid frame: %s\n", framed.c_str());
            return 1;
        }
        std::string corrupted = framed;
        corrupted[0] = corrupted[0] == 'X' ? 'Y' : 'X';
        if (msdk::detail::firmware_check_frame(corrupted)) {
            std::fprintf(stderr, "frame check accepted a corrupted frame: %s\n", corrupted.c_str());
            return 1;
        }
        std::string quoted = "'" + std::string(command) + "'";
        std::printf("%-14s -> %s\n", quoted.c_str(), framed.c_str());
    }
    std::printf("CRC round-trip: ALL OK\n");
    return 0;
}
