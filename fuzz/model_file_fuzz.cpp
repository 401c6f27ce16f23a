// The emulator's model file is whatever lies at assets/my_robot.glb, exported from a modelling
// program or put there by hand. Loading it either builds an entity tree or fails with the loader's
// ModelError, whose text names the file; nothing else escapes, and nothing crashes, blocks or
// takes the memory. A model may name buffers and images by URI: beside it lie a buffer that the
// seeds use, a directory and a FIFO without a writer.

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <Qt3DCore/QEntity>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.h"
#include "gltf_scene_builder.h"

using manipulator_sdk::fuzz::require;

namespace {

std::filesystem::path g_dir;
QString g_model_path;

// The triangle of the seeds: three float positions, then three 16-bit indices and two bytes of
// padding, as the test models lay them out.
QByteArray triangle_buffer() {
    const float positions[9] = {0, 0, 0, 10, 0, 0, 0, 10, 0};
    const std::uint16_t indices[4] = {0, 1, 2, 0};
    QByteArray bytes(reinterpret_cast<const char*>(positions), sizeof positions);
    bytes.append(reinterpret_cast<const char*>(indices), sizeof indices);
    return bytes;
}

void write_file(const QString& path, const char* data, qsizetype size) {
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data, size) == size,
            "the harness writes its files", path.toStdString());
}

}  // namespace

// Qt 3D's QDiffuseSpecularMaterial leaves its parameters behind when it is deleted (Qt 6.4), and
// fontconfig keeps its configuration to the end of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt63DExtras.so\nleak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qt_argc = 1;
    static char* qt_argv[] = {(*argv)[0], nullptr};
    // The application lives until the process ends.
    new QGuiApplication(qt_argc, qt_argv);

    const char* tmp = std::getenv("TMPDIR");
    g_dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
            ("manip_model_file_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_dir / "dir");
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    const QString dir = QString::fromStdString(g_dir.string());
    const QByteArray buffer = triangle_buffer();
    write_file(dir + QStringLiteral("/buffer.bin"), buffer.constData(), buffer.size());
    require(::mkfifo((g_dir / "fifo").c_str(), 0600) == 0, "the harness makes its FIFO");
    g_model_path = dir + QStringLiteral("/model");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_file(g_model_path, reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const robot_viewer::BuiltModel built = robot_viewer::build_model(g_model_path, QColor(Qt::gray));
        require(built.root != nullptr, "a model that loads has a root entity");
        // Walks the whole tree, as the emulator's search for its joint nodes does.
        robot_viewer::find_node(built.root.get(), QStringLiteral("no such node"));
    } catch (const robot_viewer::ModelError& error) {
        const std::string text = error.what();
        const std::string named = "robot_viewer: не удалось загрузить модель " +
                                  QDir::toNativeSeparators(g_model_path).toStdString() + ": ";
        require(text.starts_with(named) && text.size() > named.size(),
                "a refused model's error names the file", text);
    }  // any other exception ends the run as a crash
    return 0;
}
