// Custom effect folders: "config.json" (module "TARZO_GECF") describes a tree of shader passes,
// each with its shaders, textures, typed uniform parameters and attribute names. The recorder
// reads a folder when the effect is added and parses parameter updates; the render engine
// builds nodes from the result. Any thread; the records are not locked.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// Result codes of ReadEffectConfig.
constexpr int kEffectConfigUnreadable = -1;
constexpr int kEffectConfigBadJson = -2;
constexpr int kEffectConfigBadModule = -3;
// CUSTOM_NODE textures that sample each other round a loop: such a tree has no drawing order.
constexpr int kEffectConfigCycle = -4;

// Texture source types.
enum EffectTextureSource : int32_t {
  kTextureInputNode = 1,
  kTextureCustomNode = 2,
  kTextureImage = 3,
  kTextureImageList = 4,
  kTextureVideo = 5,
};

// Attribute types.
enum EffectAttributeType : int32_t {
  kAttributeTypePosition = 1,
  kAttributeTypeTextureCoord = 2,
};

extern const char kEffectDefaultVertexShader[];

struct EffectTextureDesc {
  std::string name = "inputImageTexture";
  int32_t source_type = kTextureInputNode;
  int32_t node_id = 0;
  std::string path;
};

class EffectParam {
 public:
  std::string name;
  std::string value;
  std::string max_value;
  std::string min_value;
  int32_t node_id = 0;
  uint8_t type = 0;

  // Made from the value text on the first call and kept. Components that are missing or not
  // numbers read as 0; a type without a layout has no bytes.
  const uint8_t* GetValueBytes(int32_t* size);

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  int32_t byte_size_ = 0;
  bool converted_ = false;
};

struct EffectAttributeDesc {
  std::string name;
  int32_t type = kAttributeTypePosition;
};

struct EffectNodeDesc {
  int32_t node_id = 0;
  std::string name;
  std::string vertex_source = kEffectDefaultVertexShader;
  std::string vertex_path;
  std::string fragment_source;
  std::string fragment_path;
  std::vector<std::shared_ptr<EffectTextureDesc>> textures;
  std::vector<std::shared_ptr<EffectParam>> params;
  std::vector<std::shared_ptr<EffectAttributeDesc>> attributes;
  // Weak: a node sampled by several others is the child of each, and the tree is kept alive by
  // the config's node list.
  std::vector<std::weak_ptr<EffectNodeDesc>> children;
};

struct EffectConfig {
  std::string name;
  std::string module = "TARZO_GECF";
  int32_t version = 1;
  int32_t type = 0;
  std::shared_ptr<EffectNodeDesc> root;
  std::string folder;
  // Every node of "nodeTree" in file order; the owners of the linked descriptions.
  std::vector<std::shared_ptr<EffectNodeDesc>> nodes;
};

// Name tables; names match in any letter case, unknown names give 0.
uint8_t EffectValueTypeCode(const std::string& name);
int32_t EffectAttributeTypeCode(const std::string& name);
int32_t EffectTextureSourceCode(const std::string& name);

// The caller sets *error to 0; it is written only on failure.
std::shared_ptr<EffectConfig> ReadEffectConfig(const std::string& folder, int* error);
// The same over text already read; folder is only joined to the file names.
std::shared_ptr<EffectConfig> ParseEffectConfig(const std::string& text, const std::string& folder, int* error);
// Empty when the text is not a JSON array.
std::shared_ptr<std::vector<std::shared_ptr<EffectParam>>> ParseEffectParams(const std::string& text);

// Links the nodes, file order, by their CUSTOM_NODE textures and returns the root: the first
// node no such texture refers to. False when the references close a loop (nothing is linked).
bool LinkEffectNodeTree(const std::vector<std::shared_ptr<EffectNodeDesc>>& nodes,
                        std::shared_ptr<EffectNodeDesc>* root);

// Whole content, or empty with *error = -1 when the file cannot be opened.
std::string ReadTextFile(const std::string& path, int* error);
