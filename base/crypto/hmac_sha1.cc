#include "base/crypto/hmac_sha1.h"

#include <string.h>

#include "base/crypto/sha1.h"

// Streams the message through SHA-1 instead of copying it into a fixed working buffer, so
// messages of any length are signed correctly.
void HmacSha1(uint8_t out[20], const uint8_t* key, uint16_t key_length, const uint8_t* message,
              uint32_t message_length) {
  uint8_t k[64] = {0};
  if (key_length > 64) {
    Sha1Digest(key, key_length, k);
  } else if (key && key_length) {
    memcpy(k, key, key_length);
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
  Sha1 inner;
  inner.Update(pad, 64);
  if (message && message_length) inner.Update(message, message_length);
  uint8_t inner_digest[20];
  inner.Final(inner_digest);
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
  Sha1 outer;
  outer.Update(pad, 64);
  outer.Update(inner_digest, 20);
  outer.Final(out);
}
