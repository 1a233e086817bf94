// Custom effect configurations and parameter lists, as downloaded.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "render/nodes/effect_config.h"

// Parses the same bytes once as a whole configuration and once as a bare parameter list, then asks
// each resulting parameter for its value bytes, so the conversion of parsed values runs as well as
// the parsing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 18)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  int error = 0;
  auto config = ParseEffectConfig(text, "/nonexistent-effect", &error);
  if (config) {
    for (const auto& node : config->nodes) {
      for (const auto& p : node->params) {
        int32_t bytes = 0;
        p->GetValueBytes(&bytes);
      }
    }
  }
  auto params = ParseEffectParams(text);
  for (const auto& p : *params) {
    int32_t bytes = 0;
    p->GetValueBytes(&bytes);
  }
  return 0;
}
