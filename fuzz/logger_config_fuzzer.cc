// The remote logger configuration's reply from the network: the JSON envelope, the encrypted
// configuration it carries, and the module lists and sampling rule of the decrypted text.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "logger/upload/logger_config_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool settings = [] {
    // Test values, never real ones.
    SetLoggerConfigKeyPrefix("fuzz-key-prefix-");
    SetLoggerConfigIv("fuzz-iv-0123456");
    return true;
  }();
  (void)settings;
  if (size < 1 || size > (1 << 16)) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  LoggerConfigService service;
  service.SetRandomSource([] { return 7u; });
  switch (mode % 3) {
    case 0:
      service.OnResponse(true, text);
      break;
    case 1: {
      // The decrypted configuration's fields, as the reply hands them on.
      const size_t cut = text.find('\n');
      service.SetModuleUuidList(mode / 3 % 8, text.substr(0, cut));
      service.SetBizSample(cut == std::string::npos ? text : text.substr(cut + 1));
      service.GetModuleItems();
      break;
    }
    default: {
      const size_t cut = text.find('\n');
      int code = 0;
      DecryptConfig(cut == std::string::npos ? text : text.substr(cut + 1), text.substr(0, cut), &code);
      break;
    }
  }
  service.GetResult();
  return 0;
}
