// HMAC-SHA1 of RFC 2104.
#pragma once

#include <stdint.h>

// Writes the 20-byte MAC of message under key; any message length.
void HmacSha1(uint8_t out[20], const uint8_t* key, uint16_t key_length, const uint8_t* message,
              uint32_t message_length);
