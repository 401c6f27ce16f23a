// Reading glTF models into Qt 3D entities: the shipped arm, valid variants, and broken files
// that must give a clear error instead of a read past the end or endless recursion.

#include "gltf_scene_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <Qt3DCore/QAttribute>
#include <Qt3DCore/QBuffer>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QGeometry>
#include <Qt3DCore/QTransform>
#include <cstring>
#include <functional>
#include <string>

#include "test_models.h"

namespace robot_viewer {
namespace {

using test::TestModel;

// Passed as the ambient colour to every build_model call in this file; no test here checks
// colours, so its value does not matter to the results.
const QColor AMBIENT = QColor::fromRgbF(0.45f, 0.45f, 0.48f);

// Reads the "link_lengths" object of the calibration JSON. If the file cannot be opened or parsed,
// the result is an empty object and every length reads as 0.0, so the shipped-arm test stops at
// ASSERT_GT(l3, 0.0) instead of comparing against zeros.
QJsonObject calibration_links() {
    QFile file(QStringLiteral(ROBOT_VIEWER_CALIBRATION));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object()[QStringLiteral("link_lengths")].toObject();
}

// Sets `key` of element `index` of the top-level array `array`.
void set_member(TestModel& model, const char* array, int index, const char* key, const QJsonValue& value) {
    // toArray and toObject return copies. The array and its element are taken out, changed, and
    // written back in that order; changing items[index] alone would leave model.document as it
    // was.
    QJsonArray items = model.document[QString::fromLatin1(array)].toArray();
    QJsonObject item = items[index].toObject();
    item[QString::fromLatin1(key)] = value;
    items[index] = item;
    model.document[QString::fromLatin1(array)] = items;
}

// Each test gets its own QTemporaryDir, removed when the test ends. write() returns the full path,
// which the broken-model errors must quote.
class GltfSceneBuilderTest : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("model.glb")) {
        QString path = m_dir.filePath(name);
        test::write_file(path, bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

// For each link of the shipped model, the test checks four things: the node exists, it hangs under
// the expected parent, it has an identity rotation at home, and its y offset matches the
// calibrated length within 1e-4.
TEST_F(GltfSceneBuilderTest, ShippedArmHasTheJointChainAtHomeWithTheCalibratedLinks) {
    const BuiltModel model =
        build_model(QStringLiteral(ROBOT_VIEWER_DATA_DIR "/assets/my_robot.glb"), AMBIENT);
    const QJsonObject links = calibration_links();
    const double l0 = links[QStringLiteral("l0_base")].toDouble();
    const double l1 = links[QStringLiteral("l1_shoulder_elbow")].toDouble();
    const double l2 = links[QStringLiteral("l2_elbow_wrist")].toDouble();
    const double l3 = links[QStringLiteral("l3_wrist_tip")].toDouble();
    ASSERT_GT(l3, 0.0);

    struct Link {
        const char* node;
        const char* parent;
        double height;  // above the parent's origin, in the home pose
    };
    const Link chain[] = {{"turntable", nullptr, 0.0},   {"shoulder", "turntable", l0},
                          {"forearm", "shoulder", l1},   {"wrist", "forearm", l2},
                          {"gripper_left", "wrist", -1}, {"gripper_right", "wrist", -1}};
    for (const Link& link : chain) {
        Qt3DCore::QEntity* node = find_node(model.root.get(), QString::fromLatin1(link.node));
        ASSERT_NE(node, nullptr) << link.node;
        if (link.parent) {
            EXPECT_EQ(node->parentEntity()->objectName(), QString::fromLatin1(link.parent)) << link.node;
        }
        const Qt3DCore::QTransform* transform = node_transform(node);
        EXPECT_TRUE(transform->rotation().isIdentity()) << link.node << " must be at rotation 0 at home";
        if (link.height >= 0) {
            EXPECT_NEAR(transform->translation().y(), link.height, 1e-4) << link.node;
        }
    }
    // Straight up, the fingertips are the top of the model. They reach the gripper's tip when
    // closed (the emulator's tests pose them so); at home they stand open, a little lower.
    ASSERT_TRUE(model.bounds);
    EXPECT_LE(model.bounds->max.y(), l0 + l1 + l2 + l3 + 1e-3);
    EXPECT_GT(model.bounds->max.y(), l0 + l1 + l2 + 0.9 * l3);
    // The model's lowest point lies on y = 0, so the base stands on the floor the link heights are
    // measured from.
    EXPECT_NEAR(model.bounds->min.y(), 0.0, 1e-3);
}

// The same triangle model is written as GLB and as glTF text. Each form must give a turntable with
// a shoulder child at (0, 10, 0) and bounds from (0, 0, 0) to (10, 10, 0).
TEST_F(GltfSceneBuilderTest, BinaryAndTextFormsGiveTheSameTree) {
    const TestModel model = test::triangle_model();
    for (const QString& path :
         {write(test::glb_bytes(model)), write(test::gltf_text(model), QStringLiteral("model.gltf"))}) {
        const BuiltModel built = build_model(path, AMBIENT);
        Qt3DCore::QEntity* turntable = find_node(built.root.get(), QStringLiteral("turntable"));
        ASSERT_NE(turntable, nullptr) << path.toStdString();
        Qt3DCore::QEntity* shoulder = find_node(turntable, QStringLiteral("shoulder"));
        ASSERT_NE(shoulder, nullptr);
        EXPECT_EQ(node_transform(shoulder)->translation(), QVector3D(0, 10, 0));
        ASSERT_TRUE(built.bounds);
        EXPECT_EQ(built.bounds->min, QVector3D(0, 0, 0));
        EXPECT_EQ(built.bounds->max, QVector3D(10, 10, 0));
    }
}

TEST_F(GltfSceneBuilderTest, BoundsFollowTheNodeTransformsAndMatrixNodesWork) {
    TestModel model = test::triangle_model();
    // Node 0 as a column-major matrix: scale 2, then moved by (1, 2, 3).
    set_member(model, "nodes", 0, "matrix", test::numbers({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}));
    // The matrix scales by 2 and then moves by (1, 2, 3), so the triangle's bounds (0, 0, 0)..(10,
    // 10, 0) become (0·2+1, 0·2+2, 0·2+3) = (1, 2, 3) and (10·2+1, 10·2+2, 0·2+3) = (21, 22, 3).
    const BuiltModel built = build_model(write(test::glb_bytes(model)), AMBIENT);
    Qt3DCore::QEntity* turntable = find_node(built.root.get(), QStringLiteral("turntable"));
    EXPECT_EQ(node_transform(turntable)->translation(), QVector3D(1, 2, 3));
    ASSERT_TRUE(built.bounds);
    EXPECT_EQ(built.bounds->min, QVector3D(1, 2, 3));
    EXPECT_EQ(built.bounds->max, QVector3D(21, 22, 3));
}

TEST_F(GltfSceneBuilderTest, ModelWithoutGeometryHasNoBounds) {
    // With node 0's mesh removed, the model has no geometry, so bounds stays empty while the node
    // tree is still built.
    TestModel model = test::triangle_model();
    QJsonArray nodes = model.document[QStringLiteral("nodes")].toArray();
    QJsonObject first = nodes[0].toObject();
    first.remove(QStringLiteral("mesh"));
    nodes[0] = first;
    model.document[QStringLiteral("nodes")] = nodes;
    const BuiltModel built = build_model(write(test::glb_bytes(model)), AMBIENT);
    EXPECT_FALSE(built.bounds);
    EXPECT_NE(find_node(built.root.get(), QStringLiteral("shoulder")), nullptr);
}

TEST_F(GltfSceneBuilderTest, MissingNormalsAreComputedFromTheTriangles) {
    // The triangle model is built without normals. Its triangle lies in the z = 0 plane (its
    // bounds have z = 0), so each of the three computed vertex normals must be the face normal (0,
    // 0, 1).
    const BuiltModel built = build_model(write(test::glb_bytes(test::triangle_model())), AMBIENT);
    const auto attributes = built.root->findChildren<Qt3DCore::QAttribute*>();
    const Qt3DCore::QAttribute* normal = nullptr;
    for (const Qt3DCore::QAttribute* a : attributes)
        if (a->name() == Qt3DCore::QAttribute::defaultNormalAttributeName()) normal = a;
    ASSERT_NE(normal, nullptr);
    ASSERT_EQ(normal->count(), 3u);
    const QByteArray data = normal->buffer()->data();
    float values[9];
    // The buffer must be exactly 3 vertices × 3 floats = 36 bytes. This is checked before the
    // memcpy, so the copy never reads past the data.
    ASSERT_EQ(data.size(), static_cast<qsizetype>(sizeof values));
    std::memcpy(values, data.constData(), sizeof values);
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ(QVector3D(values[v * 3], values[v * 3 + 1], values[v * 3 + 2]), QVector3D(0, 0, 1));
}

// Each case has a test-name suffix, a change applied to the valid triangle model, and a text the
// resulting error must contain.
struct BrokenCase {
    const char* name;
    std::function<void(TestModel&)> breakage;
    const char* message;
};

// Lets gtest print a case by its name rather than dumping the bytes of the struct, which holds a
// std::function.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenModelTest : public GltfSceneBuilderTest, public ::testing::WithParamInterface<BrokenCase> {};

// The error must name the written file's path as well as the case's own message, so the user can
// tell which model is broken.
TEST_P(BrokenModelTest, GivesAClearErrorNamingTheFile) {
    TestModel model = test::triangle_model();
    GetParam().breakage(model);
    const QString path = write(test::glb_bytes(model));
    try {
        build_model(path, AMBIENT);
        // FAIL() also returns from the test, so the catch below runs only when build_model threw
        // ModelError; any other exception fails the test through gtest.
        FAIL() << "a broken model was accepted";
    } catch (const ModelError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(path.toStdString()), std::string::npos) << text;
        EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
    }
}

// The trailing lambda names each instance after BrokenCase::name, for example
// Cases/BrokenModelTest.CycleOfNodes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenModelTest,
    ::testing::Values(
        BrokenCase{"AccessorPastItsBufferView",
                   [](TestModel& m) { set_member(m, "accessors", 0, "count", 4); },
                   "accessor 0 (POSITION) runs past the end of its buffer view 0"},
        BrokenCase{"AccessorOffsetPastItsBufferView",
                   [](TestModel& m) { set_member(m, "accessors", 1, "byteOffset", 4); },
                   "accessor 1 (indices) runs past the end of its buffer view 1"},
        BrokenCase{"BufferViewPastItsBuffer",
                   [](TestModel& m) { set_member(m, "bufferViews", 1, "byteLength", 10); },
                   "buffer view 1 runs past the end of its buffer"},
        BrokenCase{"BufferViewOffsetPastItsBuffer",
                   [](TestModel& m) { set_member(m, "bufferViews", 1, "byteOffset", 4000); },
                   "buffer view 1 runs past the end of its buffer"},
        BrokenCase{"StrideShorterThanElement",
                   [](TestModel& m) { set_member(m, "bufferViews", 0, "byteStride", 8); },
                   "stride shorter than its element"},
        BrokenCase{"CycleOfNodes", [](TestModel& m) { set_member(m, "nodes", 1, "children", QJsonArray{0}); },
                   "is reached twice"},
        BrokenCase{"NodeItsOwnChild",
                   [](TestModel& m) {
                       // Node 0 lists itself before node 1. The walk meets node 0 again while
                       // inside it and must stop there instead of recursing forever.
                       set_member(m, "nodes", 0, "children", QJsonArray{0, 1});
                   },
                   "node 0 is reached twice"},
        BrokenCase{"NodeWithTwoParents",
                   [](TestModel& m) {
                       QJsonArray nodes = m.document[QStringLiteral("nodes")].toArray();
                       nodes.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("extra")}});
                       m.document[QStringLiteral("nodes")] = nodes;
                       // Node 2 is a child of both node 0 and node 1. It is not a cycle, but it is
                       // still reached twice, and that must be refused too.
                       set_member(m, "nodes", 0, "children", QJsonArray{1, 2});
                       set_member(m, "nodes", 1, "children", QJsonArray{2});
                   },
                   "node 2 is reached twice"},
        BrokenCase{"MissingChild", [](TestModel& m) { set_member(m, "nodes", 1, "children", QJsonArray{7}); },
                   "node 1 has a missing child"},
        BrokenCase{"MissingMesh", [](TestModel& m) { set_member(m, "nodes", 0, "mesh", 3); },
                   "node 0 refers to a missing mesh"},
        BrokenCase{"MissingAccessor",
                   [](TestModel& m) {
                       // This replaces every primitive of mesh 0 with one whose POSITION points at
                       // accessor 9, which does not exist.
                       QJsonObject primitive{
                           {QStringLiteral("attributes"), QJsonObject{{QStringLiteral("POSITION"), 9}}}};
                       set_member(m, "meshes", 0, "primitives", QJsonArray{primitive});
                   },
                   "POSITION refers to a missing accessor 9"},
        BrokenCase{"IndexPastLastVertex",
                   [](TestModel& m) {
                       // The positions' float bits read as 32-bit indices: 10.0f is far past vertex 2.
                       set_member(m, "accessors", 1, "bufferView", 0);
                       // Pointing the index accessor at the position data, 12 bytes in (past the
                       // first vertex's three floats), makes each index the bit pattern of a
                       // coordinate.
                       set_member(m, "accessors", 1, "byteOffset", 12);
                       set_member(m, "accessors", 1, "componentType", 5125);
                   },
                   "has an index past its last vertex"},
        BrokenCase{"IndicesNotWholeTriangles",
                   [](TestModel& m) { set_member(m, "accessors", 1, "count", 2); }, "not a multiple of 3"},
        BrokenCase{"MissingMaterial",
                   [](TestModel& m) {
                       // This primitive is otherwise valid, with positions from accessor 0, so the
                       // only fault left is material 5.
                       QJsonObject primitive{
                           {QStringLiteral("attributes"), QJsonObject{{QStringLiteral("POSITION"), 0}}},
                           {QStringLiteral("material"), 5}};
                       set_member(m, "meshes", 0, "primitives", QJsonArray{primitive});
                   },
                   "refers to a missing material 5"},
        BrokenCase{"MissingScene", [](TestModel& m) { m.document[QStringLiteral("scene")] = 4; }, "scene"},
        BrokenCase{"NestedTooDeep",
                   [](TestModel& m) {
                       QStringList names;
                       // Each name becomes one more level of the chain, so 300 nodes nest past the
                       // 256-level limit in the expected message.
                       for (int i = 0; i < 300; ++i) names << QStringLiteral("n%1").arg(i);
                       m = test::chain_model(names);
                   },
                   "nested deeper than 256 levels"}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// The inputs are plain text, an empty file, the first 40 bytes of a valid GLB, the valid GLB
// without its last 8 bytes, and a path with no file at all. Each one must throw ModelError rather
// than read past the end of its data.
TEST_F(GltfSceneBuilderTest, FilesThatAreNoModelAtAllGiveAnError) {
    const QByteArray valid = test::glb_bytes(test::triangle_model());
    const QByteArray contents[] = {QByteArray("hello"), QByteArray(), valid.left(40),
                                   valid.left(valid.size() - 8)};
    for (const QByteArray& bytes : contents) {
        EXPECT_THROW(build_model(write(bytes), AMBIENT), ModelError) << bytes.size() << " bytes";
    }
    EXPECT_THROW(build_model(m_dir.filePath(QStringLiteral("absent.glb")), AMBIENT), ModelError);
}

// `json`, a JSON object's text, with a member "extras" that nests `levels` arrays.
QByteArray with_nested_extras(QByteArray json, int levels) {
    // Everything from the last '}' onward is cut off, and the brace is added back after the new
    // member. For example, {"a":1} with 2 levels becomes {"a":1,"extras":[[]]}. The comma assumes
    // the object already has a member.
    json.chop(json.size() - json.lastIndexOf('}'));
    return json + ",\"extras\":" + QByteArray(levels, '[') + QByteArray(levels, ']') + "}";
}

TEST_F(GltfSceneBuilderTest, JsonNestedTooDeepForTheGltfLibraryIsRefused) {
    // The glTF library walks nested values by recursion: 20000 levels exhaust the stack.
    const TestModel model = test::triangle_model();
    const QByteArray compact = QJsonDocument(model.document).toJson(QJsonDocument::Compact);
    const QString paths[] = {
        write(test::glb_bytes(with_nested_extras(compact, 20000), model.binary)),
        write(with_nested_extras(test::gltf_text(model).trimmed(), 20000), QStringLiteral("model.gltf")),
        // Just past the limit of 512 levels, the top-level object included.
        write(test::glb_bytes(with_nested_extras(compact, 512), model.binary), QStringLiteral("limit.glb")),
    };
    // Both the 20000-level files and the 513-level file must be refused with the same text,
    // prefixed by their own path.
    for (const QString& path : paths) {
        try {
            build_model(path, AMBIENT);
            ADD_FAILURE() << "accepted " << path.toStdString();
        } catch (const ModelError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(path.toStdString() + ": the JSON nests deeper than 512 levels"),
                      std::string::npos)
                << text;
        }
    }
}

TEST_F(GltfSceneBuilderTest, NestingUpToTheLimitAndBracketsInTextsAreAccepted) {
    TestModel model = test::triangle_model();
    // A quote escaped inside the text does not end it.
    model.document[QStringLiteral("asset")] =
        QJsonObject{{QStringLiteral("version"), QStringLiteral("2.0")},
                    {QStringLiteral("generator"), QStringLiteral("\"") + QString(20000, QLatin1Char('['))}};
    // 511 arrays plus the top-level object make exactly 512 levels, which is the most allowed. The
    // 20000 '[' after the escaped quote sit inside a string, so the depth count must not include
    // them.
    const QByteArray json =
        with_nested_extras(QJsonDocument(model.document).toJson(QJsonDocument::Compact), 511);
    const BuiltModel built = build_model(write(test::glb_bytes(json, model.binary)), AMBIENT);
    EXPECT_NE(find_node(built.root.get(), QStringLiteral("shoulder")), nullptr);
}

TEST_F(GltfSceneBuilderTest, FilesThatAreNoRegularFilesGiveAClearError) {
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));  // no writer: opening it would wait for one
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString buffer_uri;  // of the model's buffer; empty: the model itself is `fifo`
        std::string message;
    };
    // The first two cases make a .gltf whose buffer is a directory or the fifo. The last makes the
    // fifo the model file itself.
    const Case cases[] = {
        {QStringLiteral("."), "File read error : " + m_dir.path().toStdString() + "/. : Is a directory"},
        {QStringLiteral("fifo"), "File read error : " + fifo.toStdString() + " : not a regular file"},
        {QString(), "cannot read the file: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // For the buffer cases, path becomes the .gltf file. The "модель <path>: " prefix checked
        // below therefore names the model, not the buffer.
        QString path = fifo;
        if (!c.buffer_uri.isEmpty()) {
            TestModel model = test::triangle_model();
            set_member(model, "buffers", 0, "uri", c.buffer_uri);
            path = write(QJsonDocument(model.document).toJson(), QStringLiteral("model.gltf"));
        }
        try {
            build_model(path, AMBIENT);
            ADD_FAILURE() << "accepted";
        } catch (const ModelError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("модель " + path.toStdString() + ": "), std::string::npos) << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
}

TEST_F(GltfSceneBuilderTest, FindNodeTakesTheFirstInFileOrder) {
    // The chain is a → twin → twin. If find_node returned the deeper twin, its parent would be the
    // first twin rather than a.
    TestModel model =
        test::chain_model({QStringLiteral("a"), QStringLiteral("twin"), QStringLiteral("twin")});
    const BuiltModel built = build_model(write(test::glb_bytes(model)), AMBIENT);
    Qt3DCore::QEntity* first = find_node(built.root.get(), QStringLiteral("twin"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parentEntity()->objectName(), QStringLiteral("a"));
    EXPECT_EQ(find_node(built.root.get(), QStringLiteral("absent")), nullptr);
}

}  // namespace
}  // namespace robot_viewer
