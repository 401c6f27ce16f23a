/*
 * Loads a glTF or GLB model file into a Qt 3D entity tree, refusing a broken file with ModelError
 * before any entity exists. parse_file reads the bytes, rejects JSON that nests too deep, and
 * hands the rest to tinygltf, whose file access goes through manipulator_sdk::file_io.
 * SceneBuilder then reads and checks the primitives of every mesh, computes every node's local
 * matrix while finding the roots, and walks the nodes with an explicit stack, creating one entity
 * per node plus one per drawn primitive and growing world-space bounds. build_model adds the
 * file's path to any error; find_node and node_transform let callers reach a named node's entity
 * and transform afterwards.
 */
#include "gltf_scene_builder.h"

#include <sys/stat.h>
#include <tiny_gltf.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMatrix4x4>
#include <QQuaternion>
#include <Qt3DCore/QAttribute>
#include <Qt3DCore/QBuffer>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QGeometry>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QDiffuseSpecularMaterial>
#include <Qt3DRender/QGeometryRenderer>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "manipulator_sdk/file_io.h"

namespace robot_viewer {

namespace {

// Deeper nesting than any arm needs; Qt's own tree walks recurse, so a deeper chain is refused.
constexpr int MAX_NODE_DEPTH = 256;
// Deeper nesting of the file's JSON than any model needs.
constexpr int MAX_JSON_DEPTH = 512;

// Every check reports through this; build_model catches the ModelError and puts the model's path
// in front of the message.
[[noreturn]] void fail(const std::string& what) { throw ModelError(what); }

// Names a glTF element for error messages, e.g. item("accessor", 3) gives "accessor 3".
std::string item(const char* kind, std::size_t index) {
    return std::string(kind) + " " + std::to_string(index);
}

// Textures are not drawn; accepting every image keeps a textured model loadable.
bool ignore_image(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*,
                  int, void*) {
    // Returning true without decoding leaves the image's pixels empty, which nothing here reads.
    return true;
}

// The glTF library reads buffers and images that a model names by URI through these, so that a
// URI naming a directory, a FIFO or a device gives a clear error instead of blocking or taking
// the memory. A FIFO counts as existing here and is refused when read.
bool file_exists(const std::string& path, void*) {
    // Only whether stat succeeds matters here; the kind of file is judged when read_whole_file
    // reads it.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool read_whole_file(std::vector<unsigned char>* out, std::string* error, const std::string& path, void*) {
    try {
        // Reading goes through file_io::read_file, which reports failure as std::system_error; the
        // bytes are then copied into the library's vector.
        const std::string bytes = manipulator_sdk::file_io::read_file(path);
        out->assign(bytes.begin(), bytes.end());
        return true;
    } catch (const std::system_error& e) {
        // The library puts "File read error : <path> : " in front.
        *error += e.code().message();
        // Returning false makes the library fail the load, and parse_file then reports the error
        // text built here.
        return false;
    }
}

// The JSON text that the glTF library parses: the whole of a .gltf, or the first chunk of a .glb
// (after the 12-byte header and the chunk's own 8-byte header), as far as the file holds it.
std::string_view json_text(const std::string& bytes, bool binary) {
    if (!binary) return bytes;
    // 12 bytes of file header plus the chunk's length and type words, 4 bytes each: 12 + 8 = 20.
    constexpr std::size_t CHUNK_DATA = 20;
    // A file too short for the first chunk's header gives empty text; it passes the depth check
    // and the library's own reading decides.
    if (bytes.size() < CHUNK_DATA) return {};
    std::uint32_t length = 0;
    // The first chunk's length word sits at offset 12; memcpy avoids an unaligned read, and the
    // value is stored little-endian.
    std::memcpy(&length, bytes.data() + 12, sizeof length);
    length = qFromLittleEndian(length);
    // substr clamps a length longer than the file: a 100-byte file that claims 1,000 bytes of JSON
    // gives bytes 20 to 99.
    return std::string_view(bytes).substr(CHUNK_DATA, length);
}

// True when arrays and objects nest deeper than `limit` in `json`. Brackets inside strings do not
// count; text past the end of the value or past a syntax error counts as if it were valid, which
// only refuses a file that the library refuses anyway.
bool nests_deeper_than(std::string_view json, int limit) {
    // Depth of open brackets so far: `{"a":[1]}` reaches 2 at the `[` and returns to 0 at the end.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : json) {
        if (in_string) {
            // An escaped quote does not end a string, so `"\"{"` counts no bracket.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

tinygltf::Model parse_file(const QString& path) {
    std::string bytes;
    try {
        // encodeName gives the path in the file system's own encoding.
        bytes = manipulator_sdk::file_io::read_file(QFile::encodeName(path).toStdString());
    } catch (const std::system_error& e) {
        fail("cannot read the file: " + e.code().message());
    }
    // A GLB file begins with the magic "glTF"; anything else is parsed as JSON text.
    const bool binary = bytes.starts_with("glTF");
    // The glTF library walks nested JSON values by recursion, so a deep enough file would
    // exhaust the stack inside it; a real model nests a few levels.
    if (nests_deeper_than(json_text(bytes, binary), MAX_JSON_DEPTH))
        fail("the JSON nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");

    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(ignore_image, nullptr);
    // Only the existence and read callbacks are replaced; path expansion and writing stay the
    // library's own.
    loader.SetFsCallbacks(
        {file_exists, tinygltf::ExpandFilePath, read_whole_file, tinygltf::WriteWholeFile, nullptr});
    tinygltf::Model model;
    std::string error;
    std::string warning;
    // Relative URIs of buffers and images are resolved against the model file's directory.
    const std::string base_dir = QFileInfo(path).absolutePath().toStdString();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned int>(bytes.size());
    const bool ok = binary
                        ? loader.LoadBinaryFromMemory(&model, &error, &warning, data, size, base_dir)
                        : loader.LoadASCIIFromString(&model, &error, &warning, bytes.data(), size, base_dir);
    // The library may fail without an error text, so a generic message stands in.
    if (!ok) fail(error.empty() ? std::string("not a glTF model") : error);
    return model;
}

// An accessor's elements, checked to lie inside its buffer view and the view inside its buffer.
struct ElementView {
    const unsigned char* data = nullptr;
    std::size_t stride = 0;
    std::size_t count = 0;
    // The glTF component type code, which read_indices switches on.
    int component_type = 0;
};

// Fails on a negative or too-large accessor index, so callers may index model.accessors directly.
const tinygltf::Accessor& accessor_at(const tinygltf::Model& model, int index, const std::string& role) {
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size())
        fail(role + " refers to a missing accessor " + std::to_string(index));
    return model.accessors[index];
}

// Checks the accessor, its buffer view and the buffer in turn; the returned view can then be read
// for `count` elements without leaving the buffer.
ElementView checked_view(const tinygltf::Model& model, int index, const std::string& role) {
    const tinygltf::Accessor& accessor = accessor_at(model, index, role);
    const std::string name = item("accessor", index) + " (" + role + ")";
    if (accessor.sparse.isSparse) fail(name + " is sparse, which is not supported");
    const int view_index = accessor.bufferView;
    if (view_index < 0 || static_cast<std::size_t>(view_index) >= model.bufferViews.size())
        fail(name + " has no valid buffer view");
    const tinygltf::BufferView& view = model.bufferViews[view_index];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size())
        fail(item("buffer view", view_index) + " refers to a missing buffer");
    const std::vector<unsigned char>& buffer = model.buffers[view.buffer].data;
    // Compares against size minus offset only after offset <= size, so no sum can wrap around.
    if (view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset)
        fail(item("buffer view", view_index) + " runs past the end of its buffer");

    const int component_size = tinygltf::GetComponentSizeInBytes(accessor.componentType);
    const int components = tinygltf::GetNumComponentsInType(accessor.type);
    if (component_size <= 0 || components <= 0) fail(name + " has an unknown element type");
    const std::size_t element_size = static_cast<std::size_t>(component_size) * components;
    // A stride of 0 means tightly packed elements.
    const std::size_t stride = view.byteStride == 0 ? element_size : view.byteStride;
    if (stride < element_size) fail(name + " has a stride shorter than its element");
    if (accessor.count > 0) {
        const std::size_t length = view.byteLength;
        // The last element must end inside the view: (count - 1) * stride + element size <= length
        // - offset, written with a division so nothing overflows. Length 100, offset 4, element
        // 12, stride 16: (100 - 4 - 12) / 16 = 5, so at most 6 elements; the sixth ends at byte
        // 96.
        if (accessor.byteOffset > length || element_size > length - accessor.byteOffset ||
            accessor.count - 1 > (length - accessor.byteOffset - element_size) / stride)
            fail(name + " runs past the end of its buffer view " + std::to_string(view_index));
    }
    return {buffer.data() + view.byteOffset + accessor.byteOffset, stride, accessor.count,
            accessor.componentType};
}

// Requiring float triples makes the 12-byte copies in read_vec3 match the element exactly.
ElementView checked_vec3_floats(const tinygltf::Model& model, int index, const std::string& role) {
    const tinygltf::Accessor& accessor = accessor_at(model, index, role);
    if (accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT || accessor.type != TINYGLTF_TYPE_VEC3)
        fail(item("accessor", index) + " (" + role + ") is not a list of float triples");
    return checked_view(model, index, role);
}

std::vector<float> read_vec3(const ElementView& view) {
    std::vector<float> values(view.count * 3);
    // The stride skips any data interleaved between elements.
    for (std::size_t i = 0; i < view.count; ++i) std::memcpy(&values[i * 3], view.data + i * view.stride, 12);
    return values;
}

// Widens 8-, 16- or 32-bit unsigned indices to 32 bits, so the renderer needs only one index type.
std::vector<std::uint32_t> read_indices(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& accessor = accessor_at(model, index, "indices");
    if (accessor.type != TINYGLTF_TYPE_SCALAR) fail(item("accessor", index) + " (indices) is not scalar");
    const ElementView view = checked_view(model, index, "indices");
    std::vector<std::uint32_t> indices(view.count);
    for (std::size_t i = 0; i < view.count; ++i) {
        const unsigned char* at = view.data + i * view.stride;
        switch (view.component_type) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                indices[i] = *at;
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                std::uint16_t value;
                std::memcpy(&value, at, sizeof value);
                indices[i] = value;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
                std::memcpy(&indices[i], at, sizeof indices[i]);
                break;
            default:
                // fail does not return, so this case never falls through; signed or float index
                // types are refused here.
                fail(item("accessor", index) + " (indices) is not of an unsigned integer type");
        }
    }
    return indices;
}

bool all_finite(const std::vector<float>& values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool all_finite(const std::vector<double>& values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Area-weighted vertex normals for a mesh that brings none.
std::vector<float> smooth_normals(const std::vector<float>& positions,
                                  const std::vector<std::uint32_t>& indices) {
    // One normal sum per vertex.
    std::vector<QVector3D> sums(positions.size() / 3);
    auto at = [&](std::uint32_t i) {
        return QVector3D(positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]);
    };
    // The cross product's length is twice the triangle's area, so larger faces weigh more in a
    // vertex's normal.
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const QVector3D a = at(indices[t]);
        const QVector3D n = QVector3D::crossProduct(at(indices[t + 1]) - a, at(indices[t + 2]) - a);
        for (int k = 0; k < 3; ++k) sums[indices[t + k]] += n;
    }
    std::vector<float> normals(positions.size());
    for (std::size_t i = 0; i < sums.size(); ++i) {
        // A vertex in no triangle, or only in degenerate ones, gets an upward normal instead of a
        // zero vector.
        const QVector3D n = sums[i].isNull() ? QVector3D(0, 1, 0) : sums[i].normalized();
        normals[i * 3] = n.x();
        normals[i * 3 + 1] = n.y();
        normals[i * 3 + 2] = n.z();
    }
    return normals;
}

// One triangle list, read and checked.
struct TriangleMesh {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
    int material = -1;
};

// Reads one primitive's positions, indices and normals; every index is checked against the vertex
// count, so later reads by index stay in range.
TriangleMesh read_primitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive,
                            const std::string& name) {
    TriangleMesh mesh;
    // read_mesh passes only primitives that have POSITION, so at() finds it.
    mesh.positions = read_vec3(checked_vec3_floats(model, primitive.attributes.at("POSITION"), "POSITION"));
    if (!all_finite(mesh.positions)) fail(name + " has a vertex that is not a finite number");
    const std::size_t vertices = mesh.positions.size() / 3;
    // Vertex numbers must fit the 32-bit indices used below.
    if (vertices > std::numeric_limits<std::uint32_t>::max()) fail(name + " has too many vertices");

    if (primitive.indices >= 0) {
        mesh.indices = read_indices(model, primitive.indices);
        for (std::uint32_t i : mesh.indices)
            if (i >= vertices) fail(name + " has an index past its last vertex");
    } else {
        // A primitive without indices draws its vertices in order: 0, 1, 2, and so on.
        mesh.indices.resize(vertices);
        for (std::size_t i = 0; i < vertices; ++i) mesh.indices[i] = static_cast<std::uint32_t>(i);
    }
    // Triangles take indices in threes; a count of 7, say, is refused.
    if (mesh.indices.size() % 3 != 0) fail(name + " has a vertex count that is not a multiple of 3");
    if (mesh.indices.size() > std::numeric_limits<std::uint32_t>::max()) fail(name + " has too many indices");

    const auto normal = primitive.attributes.find("NORMAL");
    if (normal != primitive.attributes.end()) {
        mesh.normals = read_vec3(checked_vec3_floats(model, normal->second, "NORMAL"));
        if (mesh.normals.size() != mesh.positions.size())
            fail(name + " has fewer or more normals than vertices");
    } else {
        mesh.normals = smooth_normals(mesh.positions, mesh.indices);
    }

    // Only the upper bound is checked: a negative material means none, and base_colour gives it
    // the default grey.
    if (primitive.material >= static_cast<int>(model.materials.size()))
        fail(name + " refers to a missing material " + std::to_string(primitive.material));
    mesh.material = primitive.material;
    return mesh;
}

// A full matrix takes precedence over translation, rotation and scale; empty vectors pass the
// finiteness check.
QMatrix4x4 local_matrix(const tinygltf::Node& node, const std::string& name) {
    if (!all_finite(node.matrix) || !all_finite(node.translation) || !all_finite(node.rotation) ||
        !all_finite(node.scale))
        fail(name + " has a transform that is not a finite number");
    if (!node.matrix.empty()) {
        if (node.matrix.size() != 16) fail(name + " has a matrix that is not 4x4");
        QMatrix4x4 m;
        // glTF stores the matrix column by column, so a translation in elements 12 to 14 lands in
        // column 3.
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row)
                m(row, column) = static_cast<float>(node.matrix[column * 4 + row]);
        return m;
    }
    if ((!node.translation.empty() && node.translation.size() != 3) ||
        (!node.rotation.empty() && node.rotation.size() != 4) ||
        (!node.scale.empty() && node.scale.size() != 3))
        fail(name + " has a translation, rotation or scale of the wrong length");
    // Translating, rotating, then scaling builds T * R * S, so a vertex is scaled first and
    // translated last.
    QMatrix4x4 m;
    if (!node.translation.empty())
        m.translate(static_cast<float>(node.translation[0]), static_cast<float>(node.translation[1]),
                    static_cast<float>(node.translation[2]));
    if (!node.rotation.empty()) {
        // glTF stores x, y, z, w.
        const QQuaternion q(static_cast<float>(node.rotation[3]), static_cast<float>(node.rotation[0]),
                            static_cast<float>(node.rotation[1]), static_cast<float>(node.rotation[2]));
        // A zero quaternion cannot be normalized into a rotation.
        if (q.isNull()) fail(name + " has a zero rotation quaternion");
        m.rotate(q.normalized());
    }
    if (!node.scale.empty())
        m.scale(static_cast<float>(node.scale[0]), static_cast<float>(node.scale[1]),
                static_cast<float>(node.scale[2]));
    return m;
}

// No material gives grey 0.8; a material with fewer than three factor values, or a non-finite one,
// gives white; each channel is clamped to 0 to 1 and alpha is ignored.
QColor base_colour(const tinygltf::Model& model, int material) {
    if (material < 0) return QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    const std::vector<double>& f = model.materials[material].pbrMetallicRoughness.baseColorFactor;
    if (f.size() < 3 || !all_finite(f)) return QColor::fromRgbF(1.0f, 1.0f, 1.0f);
    auto unit = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
    return QColor::fromRgbF(unit(f[0]), unit(f[1]), unit(f[2]));
}

Qt3DCore::QAttribute* float3_attribute(Qt3DCore::QGeometry* geometry, const QString& name,
                                       const std::vector<float>& values) {
    // The buffer and attribute are children of the geometry and are destroyed with it; the values
    // are copied into the QByteArray.
    auto* buffer = new Qt3DCore::QBuffer(geometry);
    buffer->setData(QByteArray(reinterpret_cast<const char*>(values.data()),
                               static_cast<qsizetype>(values.size() * sizeof(float))));
    auto* attribute = new Qt3DCore::QAttribute(geometry);
    attribute->setName(name);
    attribute->setAttributeType(Qt3DCore::QAttribute::VertexAttribute);
    attribute->setVertexBaseType(Qt3DCore::QAttribute::Float);
    attribute->setVertexSize(3);
    attribute->setByteStride(3 * sizeof(float));
    attribute->setCount(static_cast<uint>(values.size() / 3));
    attribute->setBuffer(buffer);
    geometry->addAttribute(attribute);
    return attribute;
}

// Builds the entity tree of a checked model.
class SceneBuilder {
public:
    // Holds a reference to the model, which must outlive build(); build_model keeps the parsed
    // model alive for the call.
    SceneBuilder(const tinygltf::Model& model, const QColor& ambient) : m_model(model), m_ambient(ambient) {}

    BuiltModel build() {
        // Meshes are read and checked first, so that a broken file builds no entity at all.
        for (std::size_t m = 0; m < m_model.meshes.size(); ++m) read_mesh(m);
        // root_nodes also fills m_local for every node, which the walk below reads, so it has to
        // run first.
        const std::vector<int> roots = root_nodes();

        BuiltModel built;
        built.root = std::make_unique<Qt3DCore::QEntity>();
        // material() parents shared materials to this root.
        m_root = built.root.get();
        struct Pending {
            int node;
            Qt3DCore::QEntity* parent;
            QMatrix4x4 parent_world;
            int depth;
        };
        // An explicit stack: a deep chain of nodes cannot exhaust the call stack.
        std::vector<Pending> stack;
        // Roots are pushed in reverse so that they pop, and build, in the file's order; children
        // are pushed the same way below.
        for (auto it = roots.rbegin(); it != roots.rend(); ++it)
            stack.push_back({*it, m_root, QMatrix4x4(), 1});
        std::vector<bool> visited(m_model.nodes.size(), false);
        while (!stack.empty()) {
            const Pending next = stack.back();
            stack.pop_back();
            // A node reached twice is a cycle or a node with two parents; either would build
            // without end or build one node twice.
            if (visited[next.node]) fail(item("node", next.node) + " is reached twice (a cycle of nodes?)");
            visited[next.node] = true;
            if (next.depth > MAX_NODE_DEPTH)
                fail("nodes are nested deeper than " + std::to_string(MAX_NODE_DEPTH) + " levels");
            const tinygltf::Node& node = m_model.nodes[next.node];
            // World matrices feed only the bounds; each entity itself gets its local matrix, and
            // Qt 3D composes parents' transforms.
            const QMatrix4x4 world = next.parent_world * m_local[next.node];
            Qt3DCore::QEntity* entity = add_node(next.node, next.parent);
            // root_nodes checked the mesh index against the mesh count; a negative index means the
            // node has no mesh.
            if (node.mesh >= 0) add_mesh(entity, node.mesh, world, built.bounds);
            for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
                stack.push_back({*child, entity, world, next.depth + 1});
        }
        return built;
    }

private:
    // Pushes a list even when no primitive is kept, so m_meshes[i] stays the list of mesh i.
    void read_mesh(std::size_t index) {
        std::vector<TriangleMesh> primitives;
        const tinygltf::Mesh& mesh = m_model.meshes[index];
        for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
            const tinygltf::Primitive& primitive = mesh.primitives[p];
            // Only surfaces are drawn; points and lines (loose edges of an export) are left out.
            if (primitive.mode != TINYGLTF_MODE_TRIANGLES && primitive.mode != -1) continue;
            // A primitive without positions has nothing to draw and is skipped, not refused.
            if (primitive.attributes.find("POSITION") == primitive.attributes.end()) continue;
            primitives.push_back(
                read_primitive(m_model, primitive, item("mesh", index) + " primitive " + std::to_string(p)));
        }
        m_meshes.push_back(std::move(primitives));
    }

    // The scene's root nodes, every node index checked on the way.
    std::vector<int> root_nodes() {
        // Also checks every child and mesh index and computes every node's local matrix, each node
        // in order.
        const std::size_t count = m_model.nodes.size();
        std::vector<bool> is_child(count, false);
        for (std::size_t n = 0; n < count; ++n) {
            const tinygltf::Node& node = m_model.nodes[n];
            const std::string name = item("node", n);
            for (int child : node.children) {
                if (child < 0 || static_cast<std::size_t>(child) >= count)
                    fail(name + " has a missing child");
                // is_child decides the roots only when the file has no scene.
                is_child[child] = true;
            }
            if (node.mesh >= static_cast<int>(m_model.meshes.size()))
                fail(name + " refers to a missing mesh");
            m_local.push_back(local_matrix(node, name));
        }
        std::vector<int> roots;
        if (m_model.scenes.empty()) {
            for (std::size_t n = 0; n < count; ++n)
                if (!is_child[n]) roots.push_back(static_cast<int>(n));
            return roots;
        }
        // Without a default scene the first scene is used.
        const int scene = m_model.defaultScene >= 0 ? m_model.defaultScene : 0;
        if (static_cast<std::size_t>(scene) >= m_model.scenes.size()) fail("the default scene is missing");
        for (int n : m_model.scenes[scene].nodes) {
            if (n < 0 || static_cast<std::size_t>(n) >= count) fail("the scene refers to a missing node");
            roots.push_back(n);
        }
        return roots;
    }

    // The entity takes the glTF node's name, which is what find_node searches for.
    Qt3DCore::QEntity* add_node(int index, Qt3DCore::QEntity* parent) {
        auto* entity = new Qt3DCore::QEntity(parent);
        entity->setObjectName(QString::fromStdString(m_model.nodes[index].name));
        auto* transform = new Qt3DCore::QTransform(entity);
        transform->setMatrix(m_local[index]);
        entity->addComponent(transform);
        return entity;
    }

    // Each drawn primitive becomes a child entity without its own transform, so it moves with the
    // node; bounds grow in model space through `world`.
    void add_mesh(Qt3DCore::QEntity* node, int mesh, const QMatrix4x4& world, std::optional<Bounds>& bounds) {
        for (const TriangleMesh& primitive : m_meshes[mesh]) {
            // An empty primitive gets no entity and adds nothing to the bounds.
            if (primitive.indices.empty()) continue;
            auto* entity = new Qt3DCore::QEntity(node);
            auto* geometry = new Qt3DCore::QGeometry(entity);
            geometry->setBoundingVolumePositionAttribute(float3_attribute(
                geometry, Qt3DCore::QAttribute::defaultPositionAttributeName(), primitive.positions));
            float3_attribute(geometry, Qt3DCore::QAttribute::defaultNormalAttributeName(), primitive.normals);
            auto* index_buffer = new Qt3DCore::QBuffer(geometry);
            index_buffer->setData(
                QByteArray(reinterpret_cast<const char*>(primitive.indices.data()),
                           static_cast<qsizetype>(primitive.indices.size() * sizeof(std::uint32_t))));
            auto* indices = new Qt3DCore::QAttribute(geometry);
            indices->setAttributeType(Qt3DCore::QAttribute::IndexAttribute);
            indices->setVertexBaseType(Qt3DCore::QAttribute::UnsignedInt);
            indices->setCount(static_cast<uint>(primitive.indices.size()));
            indices->setBuffer(index_buffer);
            geometry->addAttribute(indices);

            auto* renderer = new Qt3DRender::QGeometryRenderer(entity);
            renderer->setPrimitiveType(Qt3DRender::QGeometryRenderer::Triangles);
            renderer->setGeometry(geometry);
            entity->addComponent(renderer);
            entity->addComponent(material(primitive.material));

            // The first vertex seen starts the bounds; later ones widen them per axis.
            for (std::size_t i = 0; i < primitive.positions.size(); i += 3) {
                const QVector3D p = world.map(QVector3D(primitive.positions[i], primitive.positions[i + 1],
                                                        primitive.positions[i + 2]));
                if (!bounds) {
                    bounds = Bounds{p, p};
                    continue;
                }
                bounds->min = QVector3D(std::min(bounds->min.x(), p.x()), std::min(bounds->min.y(), p.y()),
                                        std::min(bounds->min.z(), p.z()));
                bounds->max = QVector3D(std::max(bounds->max.x(), p.x()), std::max(bounds->max.y(), p.y()),
                                        std::max(bounds->max.z(), p.z()));
            }
        }
    }

    // One material per glTF material index, -1 included, so primitives that share a material share
    // one object; it is parented to the root so it lives as long as the tree.
    Qt3DExtras::QDiffuseSpecularMaterial* material(int index) {
        auto found = m_materials.find(index);
        if (found != m_materials.end()) return found->second;
        const QColor base = base_colour(m_model, index);
        auto* material = new Qt3DExtras::QDiffuseSpecularMaterial(m_root);
        material->setDiffuse(base);
        // Ambient is the ambient colour times the base colour per channel: ambient 0.5 grey on
        // base (1, 0, 0) gives (0.5, 0, 0).
        material->setAmbient(QColor::fromRgbF(m_ambient.redF() * base.redF(),
                                              m_ambient.greenF() * base.greenF(),
                                              m_ambient.blueF() * base.blueF()));
        material->setSpecular(QColor::fromRgbF(0.25f, 0.25f, 0.25f));
        material->setShininess(40.0f);
        m_materials.emplace(index, material);
        return material;
    }

    const tinygltf::Model& m_model;
    QColor m_ambient;
    Qt3DCore::QEntity* m_root = nullptr;
    // The checked primitives of each mesh, by mesh index; filled by read_mesh before any entity is
    // built.
    std::vector<std::vector<TriangleMesh>> m_meshes;
    // Each node's local matrix, by node index; filled by root_nodes.
    std::vector<QMatrix4x4> m_local;
    // Cache of the materials created, by glTF material index.
    std::map<int, Qt3DExtras::QDiffuseSpecularMaterial*> m_materials;
};

}  // namespace

BuiltModel build_model(const QString& path, const QColor& ambient) {
    try {
        const tinygltf::Model model = parse_file(path);
        return SceneBuilder(model, ambient).build();
    } catch (const ModelError& error) {
        throw ModelError("robot_viewer: не удалось загрузить модель " +
                         QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdString() + ": " +
                         error.what());
    }
}

// Depth-first over the entity children, in child order, returning the first match; the root itself
// is not compared.
Qt3DCore::QEntity* find_node(Qt3DCore::QEntity* root, const QString& name) {
    for (QObject* child : root->children()) {
        auto* entity = qobject_cast<Qt3DCore::QEntity*>(child);
        if (!entity) continue;
        if (entity->objectName() == name) return entity;
        if (Qt3DCore::QEntity* found = find_node(entity, name)) return found;
    }
    return nullptr;
}

Qt3DCore::QTransform* node_transform(const Qt3DCore::QEntity* node) {
    const auto transforms = node->componentsOfType<Qt3DCore::QTransform>();
    // The node's first QTransform component, or null when it has none.
    return transforms.isEmpty() ? nullptr : transforms.first();
}

}  // namespace robot_viewer
