// Program files come from users' disks and from the block editor. Reading one either fails with
// the reader's own errors or gives steps that survive writing and reading again unchanged: same
// types, same values, same kinds of numbers, same text, and a written text that is a fixed point.
// The quick reading of the plain form gives steps only where the exact reading gives the same.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "manipulator_sdk/json_error.h"
#include "manipulator_sdk/program.h"
#include "program_reading.h"

namespace msdk = manipulator_sdk;
using msdk::fuzz::require;

namespace {

bool holds_nan(const msdk::Dict& dict) {
    for (const auto& [key, value] : dict) {
        if (const auto* number = std::get_if<msdk::Number>(&value); number && std::isnan(number->as_double()))
            return true;
        if (const auto* nested = std::get_if<msdk::Dict>(&value); nested && holds_nan(*nested)) return true;
    }
    return false;
}

// Same type, same text form (which shows every value with its kind, in the mappings' order) and,
// unless a NaN makes the values unequal to themselves, equal by the steps' own comparison.
void require_same(const msdk::Step& expected, const msdk::Step& got, std::string_view how) {
    const std::string want = msdk::to_string(expected), have = msdk::to_string(got);
    require(got.index() == expected.index(), how, want + "\n" + have);
    require(have == want, how, want + "\n" + have);
    if (!holds_nan(msdk::step_to_dict(expected))) require(got == expected, how, want + "\n" + have);
}

// When the quick reading takes `text`, the exact reading takes it too and gives the same steps.
void require_quick_is_exact(std::string_view text) {
    msdk::Program quick;
    if (!msdk::detail::quick_program_from_json(text, quick)) return;
    msdk::Program exact;
    try {
        msdk::detail::exact_program_from_json(text, exact);
    } catch (const std::exception& e) {
        require(false, "the quick reading takes only what the exact reading takes", e.what());
    }
    require(quick.size() == exact.size(), "the quick reading gives all the steps", std::string(text));
    for (std::size_t i = 0; i < exact.size(); ++i)
        require_same(exact[i], quick[i], "the quick reading gives the exact reading's steps");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    require_quick_is_exact(text);
    msdk::Program program;
    try {
        program = msdk::program_from_json(text);
    } catch (const msdk::JsonParseError&) {
        return 0;
    } catch (const msdk::MissingKeyError&) {
        return 0;
    } catch (const msdk::StepTypeError&) {
        return 0;
    } catch (const msdk::StepValueError&) {
        return 0;
    }  // any other exception ends the run as a crash

    const std::string written = msdk::program_to_json(program);
    const msdk::Program reread = msdk::program_from_json(written);
    require(reread.size() == program.size(), "a written program reads back with all its steps", written);
    for (std::size_t i = 0; i < program.size(); ++i) {
        require_same(program[i], reread[i], "a written step reads back unchanged");
        require_same(program[i], msdk::step_from_dict(msdk::step_to_dict(program[i])),
                     "a step reads back from its mapping");
    }
    require(msdk::program_to_json(reread) == written, "a written program is written again alike", written);
    return 0;
}
