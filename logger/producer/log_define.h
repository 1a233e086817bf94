// Result codes of every producer operation and of the send-done callback.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define PRODUCER_RESULT_OK 0
#define PRODUCER_RESULT_INVALID 1
#define PRODUCER_RESULT_DROPPED 3
#define PRODUCER_RESULT_NETWORK 4
#define PRODUCER_RESULT_QUOTA 5
#define PRODUCER_RESULT_UNAUTHORIZED 6
#define PRODUCER_RESULT_SERVER 7
#define PRODUCER_RESULT_DISCARDED 8
#define PRODUCER_RESULT_TIME_EXPIRED 9

typedef int32_t log_producer_result;

// (logstore, result, raw length, compressed length, request id, error message, compressed
// bytes, user data). Runs on the flusher or a sender thread, never under a producer lock.
typedef void (*send_done_callback)(const char* logstore, int32_t result, size_t raw_len, size_t compressed_len,
                                   const char* request_id, const char* error_message,
                                   const unsigned char* compressed_bytes, void* user_data);

int log_producer_result_ok(log_producer_result result);
