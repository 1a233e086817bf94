#include "sdk/hw_codec_models.h"

#include <string.h>

#include "sdk/jni_register.h"

namespace {

const HwCodecModelRow kBuiltInModels[] = {
    {"MI 5C", 0},
    {nullptr, 0},
};

}  // namespace

const HwCodecModelRow* BuiltInHwCodecModels() { return kBuiltInModels; }

bool IsDeviceModelUnlisted() {
  const char* model = JniRegister::GetModel();
  const size_t model_len = strlen(model);
  const int sdk_int = JniRegister::GetSdkInt();
  for (const HwCodecModelRow* row = kBuiltInModels; row->model; ++row) {
    if (strlen(row->model) == model_len && memcmp(row->model, model, model_len) == 0 &&
        (row->sdk_level == 0 || row->sdk_level == sdk_int))
      return false;
  }
  return true;
}
