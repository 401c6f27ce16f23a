#include "text_files.h"

#include <QFile>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "manipulator_sdk/file_io.h"

namespace manipulator_desk {

bool is_utf8(const std::string& bytes) {
    // The well-formed byte sequences of UTF-8: the second byte's range depends on the first,
    // which keeps out overlong forms, the surrogates D800 to DFFF and code points above 10FFFF;
    // a sequence cut short by the end of the text is not well-formed either.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
    while (p != end) {
        // Program and script files are mostly ASCII: eight bytes at a time while they are.
        std::uint64_t word;
        while (end - p >= 8 && (std::memcpy(&word, p, 8), (word & HIGH_BITS) == 0)) p += 8;
        if (p == end) break;
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        // Two bytes (Cyrillic among them) first: the most frequent after ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
            p += 2;
            continue;
        }
        std::ptrdiff_t length = 0;
        unsigned char second_low = 0x80, second_high = 0xBF;
        if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) second_low = 0xA0;
            if (lead == 0xED) second_high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) second_low = 0x90;
            if (lead == 0xF4) second_high = 0x8F;
        } else {
            return false;
        }
        if (end - p < length || p[1] < second_low || p[1] > second_high) return false;
        for (std::ptrdiff_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += length;
    }
    return true;
}

std::string read_utf8_file(const QString& path) {
    // The library's helper names the path and the system's reason in its errors.
    std::string bytes = manipulator_sdk::file_io::read_file(QFile::encodeName(path).toStdString());
    if (!is_utf8(bytes)) throw std::runtime_error(path.toStdString() + ": not valid UTF-8 text");
    return bytes;
}

void save_file(const QString& path, const std::string& text) {
    manipulator_sdk::file_io::save_file(QFile::encodeName(path).toStdString(), text);
}

}  // namespace manipulator_desk
