// Nodes that draw their inputs through one fixed fragment shader: ShaderNode (a plain draw of
// the inputs, tags 1, 38, 52), the five blend nodes (tags 29 to 33) and StreamFilterNode, the
// base of the colour adjustments, which samples its input where its quad lands on the screen.
// Render thread only.
#pragma once

#include <stdint.h>

#include "render/core/node_renderer.h"
#include "render/core/render_object.h"

class TextureLoaderManager;

extern const char kScreenTexcoordVertexShader[];

class ShaderNode : public Node {
 public:
  explicit ShaderNode(int32_t id);
  bool Draw(const Mat4& world) override;

 protected:
  NodeRenderer renderer_;
  ShaderDesc shader_;
};

// Inputs are bound by their input index: t0 is "VOXE_Tex0", t1 "VOXE_Tex1", t2 "VOXE_Tex2".
// Every formula keeps the alpha of input 0.
class BlendNode : public Node {
 public:
  BlendNode(int32_t id, const char* fragment);
  bool Draw(const Mat4& world) override;

 protected:
  NodeRenderer renderer_;
  ShaderDesc shader_;
};

class AddBlendNode : public BlendNode {  // t0 + t1
 public:
  explicit AddBlendNode(int32_t id);
};
class MaskMultiplyNode : public BlendNode {  // t0 x t1.r
 public:
  explicit MaskMultiplyNode(int32_t id);
};
class MaskedAddNode : public BlendNode {  // t0 x (1 - t2.r) + t1
 public:
  explicit MaskedAddNode(int32_t id);
};
class ScreenBlendNode : public BlendNode {  // 1 - (1 - t0)(1 - t1)
 public:
  explicit ScreenBlendNode(int32_t id);
};
class MaskMixNode : public BlendNode {  // t0 x (1 - t2.r) + t1 x t2.r
 public:
  explicit MaskMixNode(int32_t id);
};

// The blend node of a tag from 29 to 33, else null.
BlendNode* NewBlendNode(int32_t tag, int32_t id);

class StreamFilterNode : public Node {
 public:
  explicit StreamFilterNode(int32_t id);

  void SetStreamIndex(int32_t index) { stream_index_ = index; }
  void SetLoaderManager(TextureLoaderManager* manager) { manager_ = manager; }
  int32_t GetStreamIndex() const { return stream_index_; }
  const Mat4& GetStreamMatrix() const { return stream_matrix_; }

  void UpdateTree(int64_t pts) override;
  bool Prepare() override;
  // Clears the target, then draws the quad with world x stream matrix.
  bool Draw(const Mat4& world) override;

 protected:
  void RefreshStreamMatrix();

  NodeRenderer renderer_;
  ShaderDesc shader_;
  int32_t stream_index_ = 0;
  TextureLoaderManager* manager_ = nullptr;
  Mat4 stream_matrix_;
};
