// Writing and reading a long program file (100,000 steps of all five types) against two references
// doing the same work in the same run:
// - RapidJSON, like for like: its PrettyWriter, indenting by two spaces, walks the same steps into
//   the very same text, and its DOM parse (default flags) reads that text into a document;
// - Python's json module: json.dumps(..., indent=2) of the steps' mappings gives the very same
//   text, and json.loads reads it. With an indent, json.dumps runs Python's own encoder, not the C
//   one, so its figure shows what a Python desk would pay rather than what such writing costs.
// The machine may be busy, so the sides take turns, round after round, and only the medians and
// their ratios are reported. No side's time includes freeing what it made.
//
//   program_bench [rounds]     (default 15)
//
// Goals: writing within 1.1 times the PrettyWriter's time, reading no slower than the DOM parse.
//
// Python's side is program_reference.py beside this file, run by /usr/bin/python3, the
// interpreter that the package is built for.

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "manipulator_sdk/program.h"
#include "reference_figures.h"

namespace msdk = manipulator_sdk;

namespace {

constexpr int STEPS = 100'000;
constexpr int DEFAULT_ROUNDS = 15;

msdk::Program mixed_program() {
    msdk::Program program;
    program.reserve(STEPS);
    for (int i = 0; i < STEPS; ++i) {
        switch (i % 5) {
            case 0:
                program.push_back(msdk::MoveJoint{{{0, 90}, {1, 45.5}, {2, i % 180}, {3, 90}, {4, 60}}});
                break;
            case 1:
                program.push_back(msdk::MovePTP{130, 0.25 * i, 90});
                break;
            case 2:
                program.push_back(msdk::MoveLine{120.5, -10, 80, 170, 0.4});
                break;
            case 3:
                program.push_back(msdk::Gripper{i % 2 ? 30 : 60});
                break;
            default:
                program.push_back(msdk::Wait{0.5});
                break;
        }
    }
    return program;
}

// The program file's text by RapidJSON's PrettyWriter, walking the steps as the library's writer
// does: each step's fields in their order, then its type.
rapidjson::StringBuffer pretty_writer_text(const msdk::Program& program) {
    rapidjson::StringBuffer out;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
    writer.SetIndent(' ', 2);
    const auto number = [&](const msdk::Number& n) {
        if (n.is_integer())
            writer.Int64(n.as_integer());
        else
            writer.Double(n.as_double());
    };
    const auto field = [&](const char* name, const msdk::Number& n) {
        writer.Key(name);
        number(n);
    };
    const auto pose = [&](const auto& s) {
        field("x", s.x);
        field("y", s.y);
        field("z", s.z);
        field("phi", s.phi);
    };
    writer.StartArray();
    for (const msdk::Step& step : program) {
        writer.StartObject();
        if (const auto* s = std::get_if<msdk::MoveJoint>(&step)) {
            writer.Key("angles");
            writer.StartObject();
            for (const auto& [joint, angle] : s->angles) {
                char digits[16];
                const char* end = std::to_chars(digits, digits + sizeof digits, joint).ptr;
                writer.Key(digits, static_cast<rapidjson::SizeType>(end - digits));
                number(angle);
            }
            writer.EndObject();
            writer.Key("blend");
            writer.Bool(s->blend);
        } else if (const auto* s = std::get_if<msdk::MovePTP>(&step)) {
            pose(*s);
        } else if (const auto* s = std::get_if<msdk::MoveLine>(&step)) {
            pose(*s);
            field("step", s->step);
        } else if (const auto* s = std::get_if<msdk::Gripper>(&step)) {
            field("angle", s->angle);
        } else {
            field("seconds", std::get<msdk::Wait>(step).seconds);
        }
        writer.Key("type");
        const std::string_view type = msdk::step_type_name(step);
        writer.String(type.data(), static_cast<rapidjson::SizeType>(type.size()));
        writer.EndObject();
    }
    writer.EndArray();
    return out;
}

// The program file's text as RapidJSON's document.
rapidjson::Document dom_parse(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    return document;
}

// program_reference.py in a child process, asked for one timed call at a time.
class PythonReference {
public:
    explicit PythonReference(const std::filesystem::path& program_file)
        : m_child("program_reference.py", {program_file.string()}) {
        if (!m_child.running())
            throw std::runtime_error(std::string("cannot start ") + bench_support::PYTHON);
        if (const std::string ready = answer(m_child.answer()); ready != "ready")
            throw std::runtime_error("Python's side: " + ready + " (program_reference.py)");
    }

    // Milliseconds of one call of json.dumps or json.loads ("dumps", "loads"), not counting the
    // freeing of what it returns.
    double time_ms(const char* call) { return std::stod(answer(m_child.ask(call))); }

private:
    static std::string answer(std::optional<std::string> line) {
        if (!line) throw std::runtime_error("Python's side ended");
        return std::move(*line);
    }

    bench_support::PythonChild m_child;
};

// Milliseconds that `work` takes; what it returns is handed to `keep`, outside the time, so that
// freeing the result is not counted (nor is it on Python's side).
template <class Work, class Keep>
double time_ms(Work&& work, Keep&& keep) {
    const auto start = std::chrono::steady_clock::now();
    auto result = work();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    keep(result);
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

}  // namespace

int main(int argc, char** argv) try {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_ROUNDS;
    const msdk::Program program = mixed_program();
    const std::string text = msdk::program_to_json(program);
    if (msdk::program_from_json(text) != program) {
        std::fputs("the program does not read back as written\n", stderr);
        return 1;
    }
    if (const rapidjson::StringBuffer pretty = pretty_writer_text(program);
        std::string_view(pretty.GetString(), pretty.GetSize()) != text) {
        std::fputs("RapidJSON's PrettyWriter does not give the library's text\n", stderr);
        return 1;
    }
    if (const rapidjson::Document document = dom_parse(text);
        !document.IsArray() || document.Size() != STEPS) {
        std::fputs("RapidJSON does not parse the library's text\n", stderr);
        return 1;
    }
    const auto file =
        std::filesystem::temp_directory_path() / ("program_bench_" + std::to_string(::getpid()) + ".json");
    std::ofstream(file, std::ios::binary) << text;

    std::vector<double> write_ms, pretty_ms, dumps_ms, read_ms, dom_ms, loads_ms;
    try {
        PythonReference python(file);
        std::filesystem::remove(file);
        for (int round = 0; round < rounds; ++round) {
            write_ms.push_back(time_ms([&] { return msdk::program_to_json(program); },
                                       [&](const std::string& written) {
                                           if (written.size() != text.size()) std::abort();
                                       }));
            pretty_ms.push_back(time_ms([&] { return pretty_writer_text(program); },
                                        [&](const rapidjson::StringBuffer& written) {
                                            if (written.GetSize() != text.size()) std::abort();
                                        }));
            dumps_ms.push_back(python.time_ms("dumps"));
            read_ms.push_back(time_ms([&] { return msdk::program_from_json(text); },
                                      [&](const msdk::Program& read) {
                                          if (read.size() != program.size()) std::abort();
                                      }));
            dom_ms.push_back(time_ms([&] { return dom_parse(text); },
                                     [&](const rapidjson::Document& read) {
                                         if (read.Size() != STEPS) std::abort();
                                     }));
            loads_ms.push_back(python.time_ms("loads"));
        }
    } catch (const std::exception& e) {
        std::filesystem::remove(file);
        std::fprintf(stderr, "program_bench: %s\n", e.what());
        return 1;
    }

    std::printf("program file of %d steps, %.1f MB; medians of %d interleaved rounds\n", STEPS,
                static_cast<double>(text.size()) / 1e6, rounds);
    // Against RapidJSON, the library's time as a multiple of RapidJSON's; against Python, how many
    // times faster the library is.
    std::printf("%-6s %10s | %-23s %7s | %-18s %s\n", "", "library ms", "RapidJSON ms", "library",
                "Python json ms", "library");
    const auto row = [](const char* what, const std::vector<double>& ours, const char* reference,
                        const std::vector<double>& rapidjson, const char* call,
                        const std::vector<double>& python) {
        const double mine = bench_support::median(ours);
        const double like = bench_support::median(rapidjson);
        const double slow = bench_support::median(python);
        std::printf("%-6s %10.2f | %-12s %10.2f %6.2fx | %-7s %10.2f %5.1fx faster\n", what, mine, reference,
                    like, mine / like, call, slow, slow / mine);
    };
    row("write", write_ms, "PrettyWriter", pretty_ms, "dumps", dumps_ms);
    row("read", read_ms, "DOM parse", dom_ms, "loads", loads_ms);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "program_bench: %s\n", e.what());
    return 1;
}
