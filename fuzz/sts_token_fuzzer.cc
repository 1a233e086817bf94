// Short-term credentials from outside: the role service's reply and the credential file read
// back at start, then written out and read again.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "stat/upload/sts_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  StsTokenData record;
  if (data[0] & 1) {
    ParseStsTokenReply(&record, text);
  } else {
    // The file holds the base64 of the record's JSON.
    ParseStsTokenData(&record, text, true);
  }
  if (IsStsTokenDataValid(&record)) {
    IsStsTokenDataExpired(&record, false);
    StsTokenData again;
    ParseStsTokenData(&again, SerializeStsTokenData(record, true), true);
    if (again.accessKeyId != record.accessKeyId || again.securityToken != record.securityToken ||
        again.expiration != record.expiration)
      __builtin_trap();
  }
  ParseExpirationTime(text);
  return 0;
}
