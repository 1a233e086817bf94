/*
 * Checks how a folder's config.json becomes an EffectConfig, and how the steps behind that behave
 * on their own. The fixture tests write JSON and shader files into a temporary folder, read the
 * folder back, and compare fields and error code. The other tests need no files: they call the
 * name tables, the parameter list parser and the tree linker directly, the last with nodes built
 * in memory. Two things run through both groups: the type code that decides how a parameter's text
 * turns into bytes, and the custom node texture that decides which node is whose child.
 */
#include "render/nodes/effect_config.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/fixtures/base/base_test_util.h"

namespace {

// gtest makes a new fixture object for each test, so files written by one test are not seen by the
// next.
class EffectConfigTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from Write only: a failed write fails the test, but the caller carries on.
  void Write(const std::string& name, const std::string& text) { ASSERT_TRUE(base_test::WriteBytes(dir_.File(name), text)); }
  // Clears the error before reading, so a code left by an earlier case cannot pass for the result
  // of this one.
  std::shared_ptr<EffectConfig> Read(const std::string& config, int* error) {
    Write("config.json", config);
    *error = 0;
    return ReadEffectConfig(dir_.path(), error);
  }
  base_test::TempDir dir_;
};

TEST_F(EffectConfigTest, ResultCodes) {
  int error = 0;
  // Nothing has been written yet, so there is no config.json to open.
  EXPECT_EQ(ReadEffectConfig(dir_.path(), &error), nullptr);
  EXPECT_EQ(error, kEffectConfigUnreadable);
  // The cases run from broken JSON, through JSON whose module is absent, not a string or a
  // different name, to node loops. In the longer loop 1 samples 2, 2 samples 3 and 3 samples 1;
  // its last link is spelled custom_node, so the loop is found only if source types ignore case.
  // The final case succeeds with the module in lower case.
  const struct {
    const char* text;
    int error;
  } cases[] = {
      {"{\"module\": \"TARZO_GECF\",", kEffectConfigBadJson},
      {"{}", kEffectConfigBadModule},
      {"{\"module\": 5}", kEffectConfigBadModule},
      {"{\"module\": \"OTHER\"}", kEffectConfigBadModule},
      {"[1, 2]", kEffectConfigBadModule},
      {"{\"module\": \"TARZO_GECF\", \"nodeTree\": [{\"nodeId\": 1, \"textures\": [{\"srcType\": \"CUSTOM_NODE\", "
       "\"nodeId\": 1}]}]}",
       kEffectConfigCycle},
      {"{\"module\": \"TARZO_GECF\", \"nodeTree\": [{\"nodeId\": 1, \"textures\": [{\"srcType\": \"CUSTOM_NODE\", "
       "\"nodeId\": 2}]}, {\"nodeId\": 2, \"textures\": [{\"srcType\": \"CUSTOM_NODE\", \"nodeId\": 3}]}, "
       "{\"nodeId\": 3, \"textures\": [{\"srcType\": \"custom_node\", \"nodeId\": 1}]}]}",
       kEffectConfigCycle},
      {"{\"module\": \"tarzo_gecf\"}", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = Read(c.text, &error);
    EXPECT_EQ(error, c.error);
    // A config comes back exactly when the code is 0, so a loop yields no partly built config.
    EXPECT_EQ(config == nullptr, c.error != 0);
  }
}

TEST_F(EffectConfigTest, DefaultsAndTopLevelKeys) {
  int error = 0;
  auto config = Read("{\"module\": \"Tarzo_Gecf\"}", &error);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->name, "");
  // The module is compared without regard to case but stored as the file spells it.
  EXPECT_EQ(config->module, "Tarzo_Gecf");
  EXPECT_EQ(config->version, 1);
  EXPECT_EQ(config->type, 0);
  EXPECT_EQ(config->root, nullptr);
  EXPECT_EQ(config->folder, dir_.path());

  // nodeTree is a number here, not a list: the config still loads, just without a root.
  config = Read("{\"module\": \"TARZO_GECF\", \"name\": \"glow\", \"version\": 3, \"type\": 2, \"nodeTree\": 7}", &error);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->name, "glow");
  EXPECT_EQ(config->version, 3);
  EXPECT_EQ(config->type, 2);
  EXPECT_EQ(config->root, nullptr);
  // Wrong kinds leave the defaults.
  config = Read("{\"module\": \"TARZO_GECF\", \"name\": 1, \"version\": \"3\", \"type\": 2.5}", &error);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->name, "");
  // Values are not converted between kinds: the string "3" does not become version 3, and 2.5 is
  // not cut to type 2.
  EXPECT_EQ(config->version, 1);
  EXPECT_EQ(config->type, 0);
}

// Node 4 mixes good and bad entries, while node 5 leaves its attributes out. A bad entry keeps its
// place in its list, hence the five textures and three attributes.
TEST_F(EffectConfigTest, NodeFieldsShaderFilesAndPaths) {
  Write("frag.glsl", "void main() { gl_FragColor = vec4(1.0); }");
  Write("vert.glsl", "void main() {}");
  int error = 0;
  auto config = Read(R"({"module": "TARZO_GECF", "type": 1, "nodeTree": [
      {"nodeId": 4, "name": "pass", "fragment": "inline", "fragmentPath": "frag.glsl", "vertexPath": "missing.glsl",
       "textures": [{"srcType": "IMAGE", "path": "img/a.png"}, {"name": "s1", "srcType": "INPUT_NODE", "nodeId": 1},
                    {"srcType": "bogus"}, {"srcType": "IMAGE", "path": "../../etc/passwd"},
                    {"srcType": "IMAGE", "path": "/etc/passwd"}],
       "params": [{"name": "u", "value": [1, 0.5, "x"], "maxValue": [2], "minValue": [0.1], "type": "vec2f", "nodeId": 4}],
       "attributes": [{"name": "uv", "type": "TextureCoord"}, {"name": "pos", "type": "POSITION"}, {"type": 1}]},
      {"nodeId": 5, "vertex": "v", "fragmentPath": "../frag.glsl", "vertexPath": "vert.glsl"}]})",
                     &error);
  ASSERT_TRUE(config) << error;
  ASSERT_EQ(config->nodes.size(), 2u);
  const auto& a = *config->nodes[0];
  EXPECT_EQ(a.node_id, 4);
  EXPECT_EQ(a.name, "pass");
  // The file wins over the text given inline.
  EXPECT_EQ(a.fragment_source, "void main() { gl_FragColor = vec4(1.0); }");
  EXPECT_EQ(a.fragment_path, dir_.path() + "/frag.glsl");
  // An unreadable file keeps the inline (here default) source and still records the path.
  EXPECT_EQ(a.vertex_source, kEffectDefaultVertexShader);
  EXPECT_EQ(a.vertex_path, dir_.path() + "/missing.glsl");
  ASSERT_EQ(a.textures.size(), 5u);
  EXPECT_EQ(a.textures[0]->name, "inputImageTexture");
  EXPECT_EQ(a.textures[0]->source_type, kTextureImage);
  // The path is joined to the folder without a look at the image, which this test does not write.
  EXPECT_EQ(a.textures[0]->path, dir_.path() + "/img/a.png");
  EXPECT_EQ(a.textures[1]->name, "s1");
  EXPECT_EQ(a.textures[1]->source_type, kTextureInputNode);
  EXPECT_EQ(a.textures[1]->node_id, 1);
  EXPECT_EQ(a.textures[2]->source_type, 0);
  // Names that climb out of the folder, or are absolute, are refused.
  EXPECT_EQ(a.textures[3]->path, "");
  EXPECT_EQ(a.textures[4]->path, "");
  ASSERT_EQ(a.params.size(), 1u);
  EXPECT_EQ(a.params[0]->name, "u");
  // There is one item per list entry, joined by commas: 1 stays whole, 0.5 gets six decimals, and
  // the string leaves an empty item, hence the trailing comma.
  EXPECT_EQ(a.params[0]->value, "1,0.500000,");
  EXPECT_EQ(a.params[0]->max_value, "2");
  EXPECT_EQ(a.params[0]->min_value, "");  // 0.1 is not exactly a float
  // The name table gives 14 for VEC2F, but a parsed parameter holds 22, the code of SCA2F. In the
  // parsed list test VEC3F and VEC1I likewise become 23 and 17.
  EXPECT_EQ(a.params[0]->type, 22);
  EXPECT_EQ(a.params[0]->node_id, 4);
  ASSERT_EQ(a.attributes.size(), 3u);
  EXPECT_EQ(a.attributes[0]->name, "uv");
  EXPECT_EQ(a.attributes[0]->type, kAttributeTypeTextureCoord);
  EXPECT_EQ(a.attributes[1]->type, kAttributeTypePosition);
  EXPECT_EQ(a.attributes[2]->name, "");

  const auto& b = *config->nodes[1];
  // The fragment path climbs out of the folder and node 5 has no inline fragment, so the source
  // stays empty; unlike the vertex shader, it gets no default.
  EXPECT_EQ(b.fragment_source, "");
  EXPECT_EQ(b.fragment_path, "");
  EXPECT_EQ(b.vertex_source, "void main() {}");
  // Without attributes in the JSON a node gets this pair, so there is a name for both the position
  // and the texture coordinate.
  ASSERT_EQ(b.attributes.size(), 2u);
  EXPECT_EQ(b.attributes[0]->name, "position");
  EXPECT_EQ(b.attributes[0]->type, kAttributeTypePosition);
  EXPECT_EQ(b.attributes[1]->name, "inputTextureCoordinate");
  EXPECT_EQ(b.attributes[1]->type, kAttributeTypeTextureCoord);
}

// Some names share a code: int and INT32 are both 5, float and FLOAT32 both 8. An unknown name,
// such as MAT2F or AUDIO, gives 0.
TEST(EffectNames, TablesIgnoreCase) {
  const struct {
    const char* name;
    int code;
  } types[] = {{"int", 5},     {"INT8", 1},    {"uint8", 2},   {"Int16", 3},   {"UINT16", 4},  {"INT32", 5},
               {"UINT32", 6},  {"float", 8},   {"float16", 7}, {"FLOAT32", 8}, {"VEC1I", 9},   {"vec2i", 10},
               {"VEC3I", 11},  {"VEC4I", 12},  {"VEC1F", 13},  {"VEC2F", 14},  {"VEC3F", 15},  {"VEC4F", 16},
               {"SCA1I", 17},  {"SCA2I", 18},  {"SCA3I", 19},  {"SCA4I", 20},  {"SCA1F", 21},  {"SCA2F", 22},
               {"SCA3F", 23},  {"sca4f", 24},  {"MAT3F", 25},  {"Mat4f", 26},  {"MAT2F", 0},   {"", 0}};
  for (const auto& t : types) EXPECT_EQ(EffectValueTypeCode(t.name), t.code) << t.name;
  EXPECT_EQ(EffectTextureSourceCode("input_node"), 1);
  EXPECT_EQ(EffectTextureSourceCode("CUSTOM_NODE"), 2);
  EXPECT_EQ(EffectTextureSourceCode("Image"), 3);
  EXPECT_EQ(EffectTextureSourceCode("IMAGE_LIST"), 4);
  EXPECT_EQ(EffectTextureSourceCode("video"), 5);
  EXPECT_EQ(EffectTextureSourceCode("AUDIO"), 0);
  EXPECT_EQ(EffectAttributeTypeCode("position"), 1);
  EXPECT_EQ(EffectAttributeTypeCode("TEXTURECOORD"), 2);
  EXPECT_EQ(EffectAttributeTypeCode("normal"), 0);
}

TEST(EffectParams, ParsedListsAndValueConversions) {
  auto list = ParseEffectParams(R"([
      {"name": "a", "type": "VEC3F", "value": [1, 2, 3]},
      {"name": "b", "type": "INT", "value": [0.5]},
      {"name": "c", "type": "sca2i", "value": [7, -8, 9]},
      {"name": "d", "type": "MAT3F", "value": [1, 0.5]},
      {"name": "e", "type": "what", "value": [1]},
      {"name": "f", "type": "FLOAT16", "value": [0.25]},
      {"name": "g", "type": "VEC1I", "value": [2147483647]},
      {"name": "h", "type": "UINT8", "value": [4294967296]},
      {"name": "i", "type": "SCA1F", "value": []}])");
  ASSERT_EQ(list->size(), 9u);
  // GetValueBytes sets the size first, and the vector is then sized from it in items of 4 bytes.
  auto floats = [](EffectParam& p, int32_t* size) {
    const uint8_t* b = p.GetValueBytes(size);
    std::vector<float> out(*size / 4);
    if (b) memcpy(out.data(), b, *size);
    return out;
  };
  auto ints = [](EffectParam& p, int32_t* size) {
    const uint8_t* b = p.GetValueBytes(size);
    std::vector<int32_t> out(*size / 4);
    if (b) memcpy(out.data(), b, *size);
    return out;
  };
  int32_t size = 0;
  EXPECT_EQ((*list)[0]->type, 23);
  EXPECT_EQ(floats(*(*list)[0], &size), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(size, 12);
  EXPECT_EQ((*list)[1]->value, "0.500000");
  // The bytes are made from the text, and "0.500000" read as an int is 0.
  EXPECT_EQ(ints(*(*list)[1], &size), (std::vector<int32_t>{0}));
  // SCA2I holds two components, so the 9 is dropped.
  EXPECT_EQ(ints(*(*list)[2], &size), (std::vector<int32_t>{7, -8}));
  EXPECT_EQ(size, 8);
  // Missing components read as 0 and the block keeps the type's size.
  auto m = floats(*(*list)[3], &size);
  // MAT3F is nine floats, 9 * 4 = 36 bytes, however few values the list gives.
  EXPECT_EQ(size, 36);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[1], 0.5f);
  EXPECT_EQ(m[8], 0);
  // A type without a code has no byte form.
  EXPECT_EQ((*list)[4]->GetValueBytes(&size), nullptr);
  EXPECT_EQ(size, 0);
  // FLOAT16 is handed out as a full 4-byte float, just as UINT8 below comes out as a 4-byte int.
  EXPECT_EQ(floats(*(*list)[5], &size), (std::vector<float>{0.25f}));
  EXPECT_EQ((*list)[6]->type, 17);
  EXPECT_EQ(ints(*(*list)[6], &size), (std::vector<int32_t>{2147483647}));
  // 2^32 is a float, not an int32: its text saturates rather than throwing.
  EXPECT_EQ((*list)[7]->value, "4294967296.000000");
  EXPECT_EQ(ints(*(*list)[7], &size), (std::vector<int32_t>{2147483647}));
  EXPECT_EQ(floats(*(*list)[8], &size), (std::vector<float>{0}));

  // Neither an object nor broken JSON gives null: the result is an empty list.
  EXPECT_TRUE(ParseEffectParams("{\"name\": \"a\"}")->empty());
  EXPECT_TRUE(ParseEffectParams("[")->empty());
}

// Makes one custom node texture per sampled id and leaves children empty, since filling them is
// the linker's work.
std::shared_ptr<EffectNodeDesc> Node(int32_t id, std::vector<int32_t> samples) {
  auto n = std::make_shared<EffectNodeDesc>();
  n->node_id = id;
  for (int32_t s : samples) {
    auto t = std::make_shared<EffectTextureDesc>();
    t->source_type = kTextureCustomNode;
    t->node_id = s;
    n->textures.push_back(t);
  }
  return n;
}

std::vector<int32_t> ChildIds(const EffectNodeDesc& n) {
  std::vector<int32_t> out;
  // The children are weak pointers, so the nodes must still be owned elsewhere, here by the
  // vectors of the test, or lock() would give null.
  for (const auto& c : n.children) out.push_back(c.lock()->node_id);
  return out;
}

TEST(EffectTree, LinkingAndRootChoice) {
  std::shared_ptr<EffectNodeDesc> root;
  // 1 samples 2, 2 samples 3.
  std::vector<std::shared_ptr<EffectNodeDesc>> chain = {Node(1, {2}), Node(2, {3}), Node(3, {})};
  ASSERT_TRUE(LinkEffectNodeTree(chain, &root));
  EXPECT_EQ(root, chain[0]);
  EXPECT_EQ(ChildIds(*chain[0]), (std::vector<int32_t>{2}));
  EXPECT_EQ(ChildIds(*chain[1]), (std::vector<int32_t>{3}));
  // Node 2 samples node 1: node 2 is the root though it comes second.
  std::vector<std::shared_ptr<EffectNodeDesc>> second = {Node(1, {}), Node(2, {1})};
  ASSERT_TRUE(LinkEffectNodeTree(second, &root));
  EXPECT_EQ(root, second[1]);
  // A node sampled twice is the child of each; an unknown id links nothing.
  std::vector<std::shared_ptr<EffectNodeDesc>> shared = {Node(1, {2, 3, 9}), Node(2, {3}), Node(3, {})};
  ASSERT_TRUE(LinkEffectNodeTree(shared, &root));
  EXPECT_EQ(root, shared[0]);
  EXPECT_EQ(ChildIds(*shared[0]), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(ChildIds(*shared[1]), (std::vector<int32_t>{3}));
  // Every candidate id used up: no root. The second node with id 1 samples the first twice.
  std::vector<std::shared_ptr<EffectNodeDesc>> none = {Node(1, {}), Node(1, {1, 1})};
  // On entry root still holds shared[0], so the null below shows that the linker clears it. Having
  // no root is not a failure.
  ASSERT_TRUE(LinkEffectNodeTree(none, &root));
  EXPECT_EQ(root, nullptr);
  // A loop anywhere is refused, even away from the root.
  std::vector<std::shared_ptr<EffectNodeDesc>> loop = {Node(1, {}), Node(2, {3}), Node(3, {2})};
  // Node 1 could be the root by itself, but the loop between 2 and 3 fails the whole call.
  EXPECT_FALSE(LinkEffectNodeTree(loop, &root));
  EXPECT_EQ(root, nullptr);
  std::vector<std::shared_ptr<EffectNodeDesc>> self = {Node(1, {1})};
  EXPECT_FALSE(LinkEffectNodeTree(self, &root));
  std::vector<std::shared_ptr<EffectNodeDesc>> empty;
  ASSERT_TRUE(LinkEffectNodeTree(empty, &root));
  EXPECT_EQ(root, nullptr);
}

}  // namespace
