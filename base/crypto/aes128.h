// AES-128 decryption in CBC mode, in place; the caller owns the context.
#pragma once

#include <stdint.h>

struct AesContext {
  uint8_t round_keys[11 * 16];
  uint8_t iv[16];  // chaining value: the last ciphertext block seen
};

void Aes128Init(AesContext* ctx, const uint8_t key[16], const uint8_t iv[16]);
// Decrypts the whole 16-byte blocks of data; a trailing partial block is left as it is.
// Later calls continue the same CBC stream.
void Aes128CbcDecrypt(AesContext* ctx, uint8_t* data, uint32_t length);
