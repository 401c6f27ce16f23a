#pragma once
// Small glTF models written by the tests themselves: a valid one-triangle model to break in
// chosen places, and chains of named nodes.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <cstdint>
#include <cstring>

namespace robot_viewer::test {

// A glTF document and the content of its binary chunk.
struct TestModel {
    QJsonObject document;
    QByteArray binary;
};

inline void append_u32(QByteArray& bytes, std::uint32_t value) {
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

// A .glb file's bytes: the header, a JSON chunk holding `json` and, unless empty, a binary chunk.
inline QByteArray glb_bytes(QByteArray json, QByteArray binary) {
    while (json.size() % 4) json.append(' ');
    while (binary.size() % 4) binary.append('\0');
    QByteArray chunks;
    append_u32(chunks, static_cast<std::uint32_t>(json.size()));
    chunks.append("JSON");
    chunks.append(json);
    if (!binary.isEmpty()) {
        append_u32(chunks, static_cast<std::uint32_t>(binary.size()));
        chunks.append("BIN", 4);
        chunks.append(binary);
    }
    QByteArray bytes("glTF");
    append_u32(bytes, 2);
    append_u32(bytes, static_cast<std::uint32_t>(12 + chunks.size()));
    return bytes + chunks;
}

// The model as a .glb file's bytes.
inline QByteArray glb_bytes(const TestModel& model) {
    return glb_bytes(QJsonDocument(model.document).toJson(QJsonDocument::Compact), model.binary);
}

// The model as a .gltf text with its buffer embedded as a data URI.
inline QByteArray gltf_text(const TestModel& model) {
    QJsonObject document = model.document;
    QJsonArray buffers = document[QStringLiteral("buffers")].toArray();
    QJsonObject buffer = buffers[0].toObject();
    buffer[QStringLiteral("uri")] = QStringLiteral("data:application/octet-stream;base64,") +
                                    QString::fromLatin1(model.binary.toBase64());
    buffers[0] = buffer;
    document[QStringLiteral("buffers")] = buffers;
    return QJsonDocument(document).toJson();
}

inline void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write a test model");
}

inline QJsonArray numbers(std::initializer_list<double> values) {
    QJsonArray array;
    for (double v : values) array.append(v);
    return array;
}

// One triangle of 10 units in node 0 ("turntable", mesh 0), which has one child node 1
// ("shoulder") at height 10. Accessor 0: positions (buffer view 0), accessor 1: 16-bit indices
// (buffer view 1).
inline TestModel triangle_model() {
    TestModel model;
    const float positions[9] = {0, 0, 0, 10, 0, 0, 0, 10, 0};
    const std::uint16_t indices[3] = {0, 1, 2};
    model.binary.append(reinterpret_cast<const char*>(positions), sizeof positions);
    model.binary.append(reinterpret_cast<const char*>(indices), sizeof indices);
    QJsonObject d;
    d[QStringLiteral("asset")] = QJsonObject{{QStringLiteral("version"), QStringLiteral("2.0")}};
    d[QStringLiteral("scene")] = 0;
    d[QStringLiteral("scenes")] = QJsonArray{QJsonObject{{QStringLiteral("nodes"), QJsonArray{0}}}};
    d[QStringLiteral("nodes")] = QJsonArray{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("turntable")},
                    {QStringLiteral("mesh"), 0},
                    {QStringLiteral("children"), QJsonArray{1}}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("shoulder")},
                    {QStringLiteral("translation"), numbers({0, 10, 0})}},
    };
    d[QStringLiteral("meshes")] = QJsonArray{QJsonObject{
        {QStringLiteral("primitives"),
         QJsonArray{QJsonObject{{QStringLiteral("attributes"), QJsonObject{{QStringLiteral("POSITION"), 0}}},
                                {QStringLiteral("indices"), 1}}}}}};
    d[QStringLiteral("accessors")] = QJsonArray{
        QJsonObject{{QStringLiteral("bufferView"), 0},
                    {QStringLiteral("componentType"), 5126},
                    {QStringLiteral("count"), 3},
                    {QStringLiteral("type"), QStringLiteral("VEC3")},
                    {QStringLiteral("min"), numbers({0, 0, 0})},
                    {QStringLiteral("max"), numbers({10, 10, 0})}},
        QJsonObject{{QStringLiteral("bufferView"), 1},
                    {QStringLiteral("componentType"), 5123},
                    {QStringLiteral("count"), 3},
                    {QStringLiteral("type"), QStringLiteral("SCALAR")}},
    };
    d[QStringLiteral("bufferViews")] = QJsonArray{
        QJsonObject{{QStringLiteral("buffer"), 0},
                    {QStringLiteral("byteOffset"), 0},
                    {QStringLiteral("byteLength"), 36}},
        QJsonObject{{QStringLiteral("buffer"), 0},
                    {QStringLiteral("byteOffset"), 36},
                    {QStringLiteral("byteLength"), 6}},
    };
    d[QStringLiteral("buffers")] = QJsonArray{QJsonObject{{QStringLiteral("byteLength"), 44}}};
    model.binary.append(2, '\0');
    model.document = d;
    return model;
}

// The triangle model with its nodes replaced by a chain of `names`, each 10 units above its
// parent; the first node carries the triangle.
inline TestModel chain_model(const QStringList& names) {
    TestModel model = triangle_model();
    QJsonArray nodes;
    for (int i = 0; i < names.size(); ++i) {
        QJsonObject node{{QStringLiteral("name"), names[i]}};
        if (i == 0)
            node[QStringLiteral("mesh")] = 0;
        else
            node[QStringLiteral("translation")] = numbers({0, 10, 0});
        if (i + 1 < names.size()) node[QStringLiteral("children")] = QJsonArray{i + 1};
        nodes.append(node);
    }
    model.document[QStringLiteral("nodes")] = nodes;
    return model;
}

}  // namespace robot_viewer::test
