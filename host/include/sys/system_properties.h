// Host declaration of the system property lookup (bionic's on a device).
#pragma once

#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of name into value (at most PROP_VALUE_MAX bytes with the terminator) and
// returns its length; an unset property gives "" and 0.
int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}
#endif
