/*
 * Turns an effect folder's config.json into linked node descriptions, and parameter text into the
 * bytes of a uniform. ReadEffectConfig loads the text, ParseEffectConfig checks the JSON and its
 * module name, and BuildEffectConfig reads the nodes one by one and then has LinkEffectNodeTree
 * connect them. Fields that are absent or of the wrong JSON type are not errors: the small readers
 * leave the default in place. Parameter updates take a shorter path through ParseEffectParams but
 * share ReadEffectParam. Parameter values stay text until GetValueBytes is first called.
 */
#include "render/nodes/effect_config.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <unordered_map>

#include <rapidjson/document.h>

#include "render/core/render_log.h"
#include "render/nodes/package_path.h"

// The two attribute names must match the default attributes that ReadEffectNodeDesc adds when a
// node lists none.
const char kEffectDefaultVertexShader[] =
    "attribute vec4 position;\n"
    "attribute vec4 inputTextureCoordinate;\n"
    "varying vec2 textureCoordinate;\n"
    "void main() {\n"
    "  gl_Position = position;\n"
    "  textureCoordinate = inputTextureCoordinate.xy;\n"
    "}\n";

namespace {

// Deep nesting must not exhaust the stack: the iterative parser keeps its own.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

// The cast to unsigned char is needed because toupper is undefined for negative char values, which
// bytes of non-ASCII text can be.
std::string Upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

// GetValueBytes switches on these codes, and ReadEffectParam relies on each VEC code lying exactly
// 8 below its SCA counterpart, so renumbering touches all three places. INT and INT32 share a
// code, as do FLOAT and FLOAT32.
const std::unordered_map<std::string, uint8_t>& ValueTypes() {
  static const std::unordered_map<std::string, uint8_t> table = {
      {"INT", 5},     {"INT8", 1},    {"UINT8", 2},   {"INT16", 3},   {"UINT16", 4},  {"INT32", 5},
      {"UINT32", 6},  {"FLOAT", 8},   {"FLOAT16", 7}, {"FLOAT32", 8}, {"VEC1I", 9},   {"VEC2I", 10},
      {"VEC3I", 11},  {"VEC4I", 12},  {"VEC1F", 13},  {"VEC2F", 14},  {"VEC3F", 15},  {"VEC4F", 16},
      {"SCA1I", 17},  {"SCA2I", 18},  {"SCA3I", 19},  {"SCA4I", 20},  {"SCA1F", 21},  {"SCA2F", 22},
      {"SCA3F", 23},  {"SCA4F", 24},  {"MAT3F", 25},  {"MAT4F", 26},
  };
  return table;
}

const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
  // FindMember may only be called on an object. This test lets callers pass any array element,
  // such as a bare number inside "textures", and simply find nothing.
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(key);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

bool GetString(const rapidjson::Value& object, const char* key, std::string* out) {
  const rapidjson::Value* v = Member(object, key);
  // On failure *out is not touched, so a default set earlier survives; GetInt keeps the same rule.
  if (!v || !v->IsString()) return false;
  out->assign(v->GetString(), v->GetStringLength());
  return true;
}

bool GetInt(const rapidjson::Value& object, const char* key, int32_t* out) {
  const rapidjson::Value* v = Member(object, key);
  // IsInt is false for 1.0 and for numbers outside 32 bits, so these leave the default too.
  if (!v || !v->IsInt()) return false;
  *out = v->GetInt();
  return true;
}

std::string FormatNumberList(const rapidjson::Value& array) {
  std::string out;
  const rapidjson::SizeType n = array.Size();
  for (rapidjson::SizeType i = 0; i < n; ++i) {
    const rapidjson::Value& e = array[i];
    // The longest float in %f form takes a sign, 39 digits, a point and six decimals, 47
    // characters, so 64 are enough.
    char buf[64];
    if (e.IsInt()) {
      snprintf(buf, sizeof(buf), "%d", e.GetInt());
      out += buf;
    } else if (e.IsNumber() && e.IsLosslessFloat()) {
      snprintf(buf, sizeof(buf), "%f", static_cast<double>(e.GetFloat()));
      out += buf;
    }
    // The comma is written even after an element that gave no text, so later components keep their
    // places: [1, "a", 3] becomes "1,,3".
    if (i + 1 < n) out += ",";
  }
  return out;
}

// A file name of the package joined to its folder, or empty when the name would leave it.
bool JoinPackagePath(const std::string& folder, const std::string& name, const char* key, std::string* out) {
  // A refused name leaves *out as it was; the callers pass a string that is still empty. The key
  // serves only the log line.
  if (!IsPackageRelativePath(name)) {
    RENDER_LOG("effect_config", kZelLogError, "effect %s \"%s\" leaves the folder, ignored", key, name.c_str());
    return false;
  }
  *out = folder + "/" + name;
  return true;
}

std::shared_ptr<EffectParam> ReadEffectParam(const rapidjson::Value& object) {
  auto param = std::make_shared<EffectParam>();
  GetString(object, "name", &param->name);
  const struct {
    const char* key;
    std::string* text;
  } lists[] = {{"value", &param->value}, {"maxValue", &param->max_value}, {"minValue", &param->min_value}};
  for (const auto& l : lists) {
    const rapidjson::Value* v = Member(object, l.key);
    // Only arrays are taken. A plain "value": 3 leaves the text empty, which later converts to 0.
    if (v && v->IsArray()) *l.text = FormatNumberList(*v);
  }
  std::string type;
  if (GetString(object, "type", &type)) {
    // For example VEC3F is looked up as 15 and stored as 23, the code of SCA3F. An unknown name
    // stores 0.
    uint8_t code = EffectValueTypeCode(type);
    // The VEC names are stored as the SCA codes.
    if (code >= 9 && code <= 16) code = static_cast<uint8_t>(code + 8);
    param->type = code;
  }
  GetInt(object, "nodeId", &param->node_id);
  return param;
}

void ReadShaderFile(const rapidjson::Value& object, const char* key, const std::string& folder, std::string* source,
                    std::string* path) {
  std::string name;
  if (!GetString(object, key, &name)) return;
  std::string joined;
  if (!JoinPackagePath(folder, name, key, &joined)) return;
  int error = 0;
  std::string content = ReadTextFile(joined, &error);
  // A file that cannot be opened leaves the inline source standing, although its path is still
  // recorded. A file that opens but is empty does replace the source.
  if (error == 0) *source = content;
  *path = joined;
}

std::shared_ptr<EffectNodeDesc> ReadEffectNodeDesc(const rapidjson::Value& object, const std::string& folder) {
  auto node = std::make_shared<EffectNodeDesc>();
  GetInt(object, "nodeId", &node->node_id);
  GetString(object, "name", &node->name);
  GetString(object, "fragment", &node->fragment_source);
  // The file is read after the inline text, so it wins when both are given. The vertex shader
  // follows the same order, with the default shader as the first fallback.
  ReadShaderFile(object, "fragmentPath", folder, &node->fragment_source, &node->fragment_path);
  if (!GetString(object, "vertex", &node->vertex_source)) node->vertex_source = kEffectDefaultVertexShader;
  ReadShaderFile(object, "vertexPath", folder, &node->vertex_source, &node->vertex_path);

  const rapidjson::Value* textures = Member(object, "textures");
  if (textures && textures->IsArray()) {
    for (const auto& t : textures->GetArray()) {
      auto texture = std::make_shared<EffectTextureDesc>();
      GetString(t, "name", &texture->name);
      std::string source;
      // A missing "srcType" keeps the default input-node type, but an unknown name overwrites it
      // with 0.
      if (GetString(t, "srcType", &source)) texture->source_type = EffectTextureSourceCode(source);
      GetInt(t, "nodeId", &texture->node_id);
      std::string path;
      if (GetString(t, "path", &path)) JoinPackagePath(folder, path, "texture path", &texture->path);
      // The texture is added even when its path was refused, so the list keeps the order and
      // length of the JSON array.
      node->textures.push_back(texture);
    }
  }
  const rapidjson::Value* params = Member(object, "params");
  if (params && params->IsArray()) {
    for (const auto& p : params->GetArray()) node->params.push_back(ReadEffectParam(p));
  }
  const rapidjson::Value* attributes = Member(object, "attributes");
  // An empty array counts as a list and gives a node without attributes; the defaults apply only
  // when the key is absent or not an array.
  if (attributes && attributes->IsArray()) {
    for (const auto& a : attributes->GetArray()) {
      auto attribute = std::make_shared<EffectAttributeDesc>();
      GetString(a, "name", &attribute->name);
      std::string type;
      if (GetString(a, "type", &type)) attribute->type = EffectAttributeTypeCode(type);
      node->attributes.push_back(attribute);
    }
  } else {
    node->attributes.push_back(std::make_shared<EffectAttributeDesc>(EffectAttributeDesc{"position", kAttributeTypePosition}));
    node->attributes.push_back(
        std::make_shared<EffectAttributeDesc>(EffectAttributeDesc{"inputTextureCoordinate", kAttributeTypeTextureCoord}));
  }
  return node;
}

// Index of the first node with that id, or -1.
int FindNode(const std::vector<std::shared_ptr<EffectNodeDesc>>& nodes, int32_t id) {
  // Ids are not checked for uniqueness. The cycle search and the linking both resolve a repeated
  // id here, so they agree on the earlier node.
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i]->node_id == id) return static_cast<int>(i);
  }
  return -1;
}

// A loop among the CUSTOM_NODE references, found without recursion (trees come from downloads).
bool HasReferenceCycle(const std::vector<std::shared_ptr<EffectNodeDesc>>& nodes) {
  const size_t n = nodes.size();
  // Edges hold positions in the node list instead of ids. A reference to an unknown id gets no
  // edge and cannot close a loop.
  std::vector<std::vector<int>> edges(n);
  for (size_t i = 0; i < n; ++i) {
    for (const auto& t : nodes[i]->textures) {
      if (t->source_type != kTextureCustomNode) continue;
      int j = FindNode(nodes, t->node_id);
      if (j >= 0) edges[i].push_back(j);
    }
  }
  std::vector<uint8_t> state(n, 0);  // 0 unvisited, 1 on the path, 2 done
  for (size_t start = 0; start < n; ++start) {
    if (state[start]) continue;
    // Each stack entry is a node and the index of its next edge to try, which is what a recursive
    // search would keep in its frame.
    std::vector<std::pair<int, size_t>> stack{{static_cast<int>(start), 0}};
    state[start] = 1;
    while (!stack.empty()) {
      auto& top = stack.back();
      if (top.second < edges[top.first].size()) {
        // The edge index advances before anything is pushed, because push_back may move the
        // entries and leave the reference top dangling.
        int next = edges[top.first][top.second++];
        // Reaching a node that is still on the path closes a loop, and a node that samples itself
        // is caught the same way. Reaching a finished node is fine: if A samples B and C, and B
        // samples C, then C is merely shared.
        if (state[next] == 1) return true;
        if (state[next] == 0) {
          state[next] = 1;
          stack.push_back({next, 0});
        }
      } else {
        state[top.first] = 2;
        stack.pop_back();
      }
    }
  }
  return false;
}

std::shared_ptr<EffectConfig> BuildEffectConfig(const rapidjson::Value& document, const std::string& folder,
                                                int* error) {
  auto config = std::make_shared<EffectConfig>();
  GetString(document, "name", &config->name);
  GetString(document, "module", &config->module);
  GetInt(document, "version", &config->version);
  GetInt(document, "type", &config->type);
  const rapidjson::Value* tree = Member(document, "nodeTree");
  if (tree && tree->IsArray()) {
    for (const auto& n : tree->GetArray()) config->nodes.push_back(ReadEffectNodeDesc(n, folder));
  }
  // Linking waits until every node is read, so a texture may refer to a node that comes later in
  // the file. Without a "nodeTree" the list is empty and the config is still returned, with a null
  // root.
  if (!LinkEffectNodeTree(config->nodes, &config->root)) {
    RENDER_LOG("effect_config", kZelLogError, "effect %s: node textures sample each other in a loop", folder.c_str());
    *error = kEffectConfigCycle;
    return nullptr;
  }
  return config;
}

// Reads the leading number and ignores what follows, so "12abc" gives 12 and "abc" gives 0. Values
// beyond 32 bits are clamped: "3000000000" gives 2147483647. Longer ones are already saturated by
// strtoll and end at the same limits.
int32_t ToInt(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Also reads just a leading number; text without one gives 0.
float ToFloat(const std::string& text) {
  char* end = nullptr;
  float v = strtof(text.c_str(), &end);
  return end == text.c_str() ? 0.0f : v;
}

}  // namespace

uint8_t EffectValueTypeCode(const std::string& name) {
  auto it = ValueTypes().find(Upper(name));
  return it == ValueTypes().end() ? 0 : it->second;
}

int32_t EffectAttributeTypeCode(const std::string& name) {
  const std::string u = Upper(name);
  if (u == "POSITION") return kAttributeTypePosition;
  if (u == "TEXTURECOORD") return kAttributeTypeTextureCoord;
  return 0;
}

int32_t EffectTextureSourceCode(const std::string& name) {
  // The order must follow EffectTextureSource, since the code is the position plus one: "IMAGE" at
  // index 2 gives 3, kTextureImage.
  static const char* const kNames[] = {"INPUT_NODE", "CUSTOM_NODE", "IMAGE", "IMAGE_LIST", "VIDEO"};
  const std::string u = Upper(name);
  for (int i = 0; i < 5; ++i) {
    if (u == kNames[i]) return i + 1;
  }
  return 0;
}

const uint8_t* EffectParam::GetValueBytes(int32_t* size) {
  if (!converted_) {
    // Set before the conversion, so a type without a layout is not tried again either. Changing
    // value or type after the first call has no effect on the bytes.
    converted_ = true;
    int count = 0;
    bool is_float = false;
    switch (type) {
      case 1: case 2: case 3: case 4: case 5: case 6: case 9: case 17: count = 1; break;
      case 7: case 8: case 13: case 21: count = 1; is_float = true; break;
      case 10: case 18: count = 2; break;
      case 11: case 19: count = 3; break;
      case 12: case 20: count = 4; break;
      case 14: case 22: count = 2; is_float = true; break;
      case 15: case 23: count = 3; is_float = true; break;
      case 16: case 24: count = 4; is_float = true; break;
      case 25: count = 9; is_float = true; break;
      case 26: count = 16; is_float = true; break;
      default: break;
    }
    if (count > 0) {
      // Every component takes four bytes, whatever width its type name suggests: code 23 gives
      // three floats in 12 bytes, and code 2 still gives four bytes.
      byte_size_ = count * 4;
      // The trailing parentheses zero the array, which is what makes missing components read as 0.
      bytes_.reset(new uint8_t[byte_size_]());
      size_t begin = 0;
      int written = 0;
      // With "1,2" and a count of 3, begin goes 0, 2, 4 and passes the length 3, so two are
      // written and the third stays 0. When begin equals the length, as with empty text or after a
      // trailing comma, one empty component is read as 0. Components beyond the count are ignored.
      for (int i = 0; i < count && begin <= value.size(); ++i) {
        size_t end = value.find(',', begin);
        if (end == std::string::npos) end = value.size();
        const std::string part = value.substr(begin, end - begin);
        if (is_float) {
          float f = ToFloat(part);
          memcpy(bytes_.get() + 4 * i, &f, 4);
        } else {
          int32_t v = ToInt(part);
          memcpy(bytes_.get() + 4 * i, &v, 4);
        }
        ++written;
        begin = end + 1;
      }
      if (written < count) {
        RENDER_LOG("effect_config", kZelLogWarn, "param %s has %d of %d values; the rest are 0", name.c_str(), written,
                   count);
      }
    }
  }
  *size = byte_size_;
  // The buffer belongs to the parameter, so the pointer is valid only while the parameter lives.
  // It is null, with a size of 0, for a type without a layout.
  return bytes_.get();
}

bool LinkEffectNodeTree(const std::vector<std::shared_ptr<EffectNodeDesc>>& nodes,
                        std::shared_ptr<EffectNodeDesc>* root) {
  root->reset();
  // Checked before any child is added, so a refused tree is left unchanged apart from the cleared
  // root.
  if (HasReferenceCycle(nodes)) return false;
  // Ids that no texture has claimed so far. If node 3 samples nodes 1 and 2, the list shrinks from
  // 1, 2, 3 to just 3, which becomes the root.
  std::vector<int32_t> candidates;
  for (const auto& n : nodes) candidates.push_back(n->node_id);
  for (const auto& n : nodes) {
    for (const auto& t : n->textures) {
      if (t->source_type != kTextureCustomNode) continue;
      for (auto it = candidates.begin(); it != candidates.end(); ++it) {
        if (*it == t->node_id) {
          candidates.erase(it);
          break;
        }
      }
      int j = FindNode(nodes, t->node_id);
      // One child is appended per texture, so a node sampled through two textures appears twice.
      // Linking the same nodes again would append them again.
      if (j >= 0) n->children.push_back(nodes[j]);
    }
  }
  // Several nodes may remain unclaimed. The first in file order becomes the root, and the others
  // stay in the config's list without being linked from it.
  if (!candidates.empty()) {
    int j = FindNode(nodes, candidates.front());
    if (j >= 0) *root = nodes[j];
  }
  return true;
}

std::string ReadTextFile(const std::string& path, int* error) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) {
    *error = -1;
    return std::string();
  }
  std::string out;
  // Reading in chunks avoids having to know the size first, and appending by length keeps zero
  // bytes in the content.
  char buf[16384];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

std::shared_ptr<EffectConfig> ParseEffectConfig(const std::string& text, const std::string& folder, int* error) {
  rapidjson::Document document;
  document.Parse<kParseFlags>(text.c_str(), text.size());
  if (document.HasParseError()) {
    *error = kEffectConfigBadJson;
    return nullptr;
  }
  std::string module;
  // GetString also fails when the top level is not an object, so a valid JSON array is reported as
  // a bad module and not as bad JSON.
  if (!GetString(document, "module", &module) || Upper(module) != "TARZO_GECF") {
    *error = kEffectConfigBadModule;
    return nullptr;
  }
  auto config = BuildEffectConfig(document, folder, error);
  if (config) config->folder = folder;
  return config;
}

std::shared_ptr<EffectConfig> ReadEffectConfig(const std::string& folder, int* error) {
  // ReadTextFile writes only on failure, so its flag must start at 0. Keeping it local separates
  // its result from the codes returned to the caller.
  int read_error = 0;
  std::string text = ReadTextFile(folder + "/" + "config.json", &read_error);
  if (read_error != 0) {
    *error = kEffectConfigUnreadable;
    return nullptr;
  }
  return ParseEffectConfig(text, folder, error);
}

std::shared_ptr<std::vector<std::shared_ptr<EffectParam>>> ParseEffectParams(const std::string& text) {
  auto out = std::make_shared<std::vector<std::shared_ptr<EffectParam>>>();
  rapidjson::Document document;
  document.Parse<kParseFlags>(text.c_str(), text.size());
  // Bad text yields an empty list and not a null pointer.
  if (document.HasParseError() || !document.IsArray()) return out;
  // Elements that are not objects become parameters with default fields, so positions in the list
  // match those in the array.
  for (const auto& e : document.GetArray()) out->push_back(ReadEffectParam(e));
  return out;
}
