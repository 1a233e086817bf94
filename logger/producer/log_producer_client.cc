#include "logger/producer/log_producer_client.h"

#include <mutex>

#include "logger/producer/log_producer_manager.h"

log_producer_result log_producer_env_init() {
  static const log_producer_result result = PRODUCER_RESULT_OK;
  return result;
}

producer_handle* create_log_producer(log_producer_config* config, send_done_callback callback, void* reserved,
                                     void* user_param) {
  if (!log_producer_config_is_valid(config)) return nullptr;
  log_producer_manager* manager = create_log_producer_manager(config);
  if (!manager) return nullptr;
  manager->send_done_function = callback;
  manager->reserved = reserved;
  manager->user_param = user_param;
  auto* client = new log_producer_client();
  client->private_manager = manager;
  client->private_config = config;
  client->valid_flag.store(1);
  auto* handle = new producer_handle();
  handle->root_client = client;
  return handle;
}

void destroy_log_producer(producer_handle* producer) {
  if (!producer) return;
  log_producer_client* client = producer->root_client;
  client->valid_flag.store(0);
  destroy_log_producer_manager(client->private_manager);
  free_log_producer_config(client->private_config);
  delete client;
  delete producer;
}

log_producer_client* log_producer_get_client(producer_handle* producer) {
  return producer ? producer->root_client : nullptr;
}

log_producer_result log_producer_client_add_log_with_len(log_producer_client* client, int32_t pair_count,
                                                         char** keys, size_t* key_lens, char** values,
                                                         size_t* value_lens, int flush) {
  if (!client || !client->valid_flag.load()) return PRODUCER_RESULT_INVALID;
  if (pair_count < 0 || (pair_count > 0 && (!keys || !key_lens || !values || !value_lens))) {
    return PRODUCER_RESULT_INVALID;
  }
  return log_producer_manager_add_log(client->private_manager, static_cast<size_t>(pair_count), keys, key_lens, values,
                                      value_lens, flush);
}

log_producer_result log_producer_client_add_raw_buffer(log_producer_client* client, size_t log_bytes,
                                                       size_t compressed_bytes, const unsigned char* raw_buffer) {
  if (!client || !raw_buffer || !client->valid_flag.load()) return PRODUCER_RESULT_INVALID;
  return log_producer_manager_send_raw_buffer(client->private_manager, log_bytes, compressed_bytes, raw_buffer);
}
