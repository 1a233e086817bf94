#include "logger/producer/log_producer_manager.h"

#include <string.h>

#include <chrono>

#include "base/crypto/md5.h"
#include "base/thread/mutex.h"
#include "logger/producer/log_producer_clock.h"
#include "logger/producer/producer_log.h"

namespace {

constexpr char kUnitManager[] = "log_producer_manager";
constexpr char kUnitSender[] = "log_producer_sender";
constexpr char kSource[] = "undefined";
constexpr int64_t kStaleSec = 600;
constexpr int64_t kRetryLimitSec = 30;

uint32_t NowSec() { return static_cast<uint32_t>(log_producer_now_sec()); }

void SubTotal(log_producer_manager* m, size_t bytes) PXNE_REQUIRES(m->lock) {
  m->totalBufferSize = bytes >= m->totalBufferSize ? 0 : m->totalBufferSize - static_cast<uint32_t>(bytes);
}

size_t RingCapacity(const log_producer_manager* m) PXNE_REQUIRES(m->lock) { return m->ring.size(); }
bool RingFull(const log_producer_manager* m) PXNE_REQUIRES(m->lock) { return m->ring_pushed - m->ring_popped >= RingCapacity(m); }
bool RingEmpty(const log_producer_manager* m) PXNE_REQUIRES(m->lock) { return m->ring_pushed == m->ring_popped; }

void RingPush(log_producer_manager* m, send_task* task) PXNE_REQUIRES(m->lock) {
  m->ring[static_cast<size_t>(m->ring_pushed % RingCapacity(m))] = task;
  ++m->ring_pushed;
}

send_task* RingPop(log_producer_manager* m) PXNE_REQUIRES(m->lock) {
  send_task* task = m->ring[static_cast<size_t>(m->ring_popped % RingCapacity(m))];
  ++m->ring_popped;
  return task;
}

void FreeTask(send_task* task) {
  if (!task) return;
  delete task->bytes;
  delete task;
}

bool ShuttingDown(const log_producer_manager* m) { return m->shutdown.load() != 0; }

void Callback(log_producer_manager* m, int32_t result, size_t raw, size_t compressed, const char* request_id,
              const char* message, const unsigned char* bytes) {
  if (m->send_done_function && !ShuttingDown(m)) {
    m->send_done_function(m->config->logstore, result, raw, compressed, request_id, message, bytes, m->user_param);
  }
}

// The package is closed: into the package queue, or dropped with its logs. Called without the
// manager lock.
bool PushPackage(log_producer_manager* m, package_builder* builder, bool report_drop) {
  if (log_queue_push(m->loggroup_queue, builder) != 0) {
    aos_error_log(kUnitManager, "try push loggroup to flusher failed, force drop this log group, error code : %d", -1);
    if (report_drop) {
      Callback(m, PRODUCER_RESULT_DROPPED, builder->byte_count, 0, nullptr,
               "try push loggroup to flusher failed, force drop this log group", nullptr);
    }
    package_builder_free(builder);
    return false;
  }
  {
    MutexLock lock(&m->lock);
    m->totalBufferSize += static_cast<uint32_t>(builder->byte_count);
  }
  m->triger_cond.NotifyAll();
  return true;
}

// Stale or refused for its time: the times become now, corrected by the NTP offset as fresh
// logs are. Empty when the stored bytes must be sent as they are.
std::unique_ptr<package_bytes> RebuildTime(const send_task* task) {
  const package_bytes* stored = task->bytes;
  std::string raw;
  if (task->config->compress_type == 1 || stored->compressed_len != stored->raw_len) {
    if (!log_lz4_decompress(stored->data, stored->raw_len, &raw)) {
      aos_fatal_log(kUnitSender, "LZ4_decompress_safe error");
      return nullptr;
    }
  } else {
    raw = stored->data;
  }
  const int64_t now = log_producer_now_sec() + task->config->ntp_time_offset.load();
  if (now > static_cast<int64_t>(kLogMinTime) - 1) log_group_rewrite_times(&raw, static_cast<uint32_t>(now));
  auto rebuilt = std::make_unique<package_bytes>();
  rebuilt->raw_len = raw.size();
  if (task->config->compress_type == 1 || stored->compressed_len != stored->raw_len) {
    if (!log_lz4_compress(raw, &rebuilt->data)) {
      aos_fatal_log(kUnitSender, "LZ4_compress_default error");
      return nullptr;
    }
  } else {
    rebuilt->data = std::move(raw);
  }
  rebuilt->compressed_len = rebuilt->data.size();
  return rebuilt;
}

void FlusherPass(log_producer_manager* m) {
  // Build closed packages while the ring has room.
  for (;;) {
    {
      MutexLock lock(&m->lock);
      if (RingFull(m)) break;
    }
    auto* builder = static_cast<package_builder*>(log_queue_pop(m->loggroup_queue));
    if (!builder) break;
    {
      MutexLock lock(&m->lock);
      SubTotal(m, builder->byte_count);
    }
    {
      MutexLock lock(m->config->lock);
      for (int32_t i = 0; i < m->config->tag_count; ++i) {
        const log_producer_config_tag& tag = m->config->tags[i];
        package_builder_add_tag(builder, tag.key, log_str_len(tag.key), tag.value, log_str_len(tag.value));
      }
    }
    package_builder_set_source(builder, m->source, log_str_len(m->source));
    char pack_id[64];
    snprintf(pack_id, sizeof(pack_id), "%s-%X", m->pack_prefix, static_cast<unsigned>(m->pack_index++));
    package_builder_add_tag(builder, "__pack_id__", strlen("__pack_id__"), pack_id, strlen(pack_id));
    package_bytes* bytes = serialize_package(builder, m->config->compress_type);
    if (bytes) {
      auto* task = new send_task();
      task->config = m->config;
      task->manager = m;
      task->bytes = bytes;
      task->package_time = builder->create_time;
      MutexLock lock(&m->lock);
      m->totalBufferSize += static_cast<uint32_t>(bytes->compressed_len);
      RingPush(m, task);
    } else {
      aos_error_log(kUnitManager, "serialize loggroup to proto buf with lz4 failed");
      Callback(m, PRODUCER_RESULT_DROPPED, builder->byte_count, 0, nullptr,
               "serialize loggroup to proto buf with lz4 failed", nullptr);
    }
    package_builder_free(builder);
  }

  // A quiet package closes once it is older than the timeout.
  package_builder* aged = nullptr;
  {
    MutexLock lock(&m->lock);
    if (m->builder && static_cast<int64_t>(NowSec()) - m->builder->create_time > m->config->package_timeout_ms / 1000) {
      aged = m->builder;
      m->builder = nullptr;
    }
  }
  if (aged) PushPackage(m, aged, true);

  // Hand-over.
  if (m->sender_data_queue) {
    for (;;) {
      send_task* task = nullptr;
      {
        MutexLock lock(&m->lock);
        if (RingEmpty(m) || log_queue_isfull(m->sender_data_queue)) break;
        task = RingPop(m);
      }
      log_queue_push(m->sender_data_queue, task);
    }
  } else {
    send_task* task = nullptr;
    {
      MutexLock lock(&m->lock);
      if (!RingEmpty(m)) task = RingPop(m);
    }
    if (task) log_producer_send_fun(task);
  }
}

void FlushThread(log_producer_manager* m) {
  while (!ShuttingDown(m)) {
    {
      MutexLock lock(&m->lock);
      m->triger_cond.WaitFor(&lock, std::chrono::milliseconds(100));
    }
    if (ShuttingDown(m)) break;
    FlusherPass(m);
  }
}

void SenderThread(log_producer_manager* m) {
  while (!ShuttingDown(m)) {
    auto* task = static_cast<send_task*>(log_queue_trypop(m->sender_data_queue, 30));
    if (task) log_producer_send_fun(task);
  }
}

bool Drained(log_producer_manager* m) {
  bool ring_empty;
  {
    MutexLock lock(&m->lock);
    ring_empty = RingEmpty(m);
  }
  return ring_empty && log_queue_size(m->loggroup_queue) == 0 &&
         (!m->sender_data_queue || log_queue_size(m->sender_data_queue) == 0);
}

}  // namespace

int log_producer_result_ok(log_producer_result result) { return result == PRODUCER_RESULT_OK; }

int32_t log_producer_queue_size(const log_producer_config* config) {
  const int32_t d = static_cast<int32_t>(config->max_buffer_bytes /
                                         (static_cast<int64_t>(config->log_bytes_per_package) + 1));
  if (d <= 21) return 32;
  if (d >= 1015) return 1024;
  return d + 10;
}

log_producer_manager* create_log_producer_manager(log_producer_config* config) {
  auto* m = new log_producer_manager();
  m->config = config;
  m->queue_size = log_producer_queue_size(config);
  m->loggroup_queue = log_queue_create(m->queue_size);
  {
    MutexLock lock(&m->lock);
    m->ring.assign(static_cast<size_t>(m->queue_size) * 2, nullptr);
  }
  if (config->send_thread_count > 0) {
    m->sender_data_queue = log_queue_create(m->queue_size * 2);
    for (int32_t i = 0; i < config->send_thread_count; ++i) m->send_threads.emplace_back(SenderThread, m);
  }
  m->source = log_str_new(kSource);
  uint8_t digest[16];
  const char* logstore = config->logstore ? config->logstore : "";
  Md5DigestTo(logstore, strlen(logstore), digest);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  m->pack_prefix = log_str_new(hex);
  m->flush_thread = std::thread(FlushThread, m);
  return m;
}

log_producer_result log_producer_manager_add_log(log_producer_manager* m, size_t pair_count, char** keys,
                                                 size_t* key_lens, char** values, size_t* value_lens, int flush) {
  if (!m) return PRODUCER_RESULT_INVALID;
  package_builder* closed = nullptr;
  {
    MutexLock lock(&m->lock);
    if (static_cast<int64_t>(m->totalBufferSize) > m->config->max_buffer_bytes) return PRODUCER_RESULT_DROPPED;
    const uint32_t now = NowSec();
    if (!m->builder) {
      if (log_queue_isfull(m->loggroup_queue)) return PRODUCER_RESULT_DROPPED;
      m->builder = package_builder_create(m);
      m->builder->create_time = now;
    }
    const int64_t log_time = static_cast<int64_t>(now) + m->config->ntp_time_offset.load();
    package_builder_add_log(m->builder, log_time > 0 && log_time <= UINT32_MAX ? static_cast<uint32_t>(log_time) : 0,
                            pair_count, keys, key_lens, values, value_lens);
    package_builder* b = m->builder;
    if (flush == 0 && b->byte_count < static_cast<size_t>(m->config->log_bytes_per_package) &&
        static_cast<int64_t>(now) - b->create_time < m->config->package_timeout_ms / 1000 &&
        b->log_count < m->config->log_count_per_package) {
      return PRODUCER_RESULT_OK;
    }
    closed = b;
    m->builder = nullptr;
    // Closing under the manager lock: the lock order allows the queue's lock inside it.
    if (log_queue_push(m->loggroup_queue, closed) != 0) {
      aos_error_log(kUnitManager, "try push loggroup to flusher failed, force drop this log group, error code : %d",
                    -1);
      package_builder_free(closed);
      return PRODUCER_RESULT_DROPPED;
    }
    m->totalBufferSize += static_cast<uint32_t>(closed->byte_count);
  }
  m->triger_cond.NotifyAll();
  return PRODUCER_RESULT_OK;
}

log_producer_result log_producer_manager_send_raw_buffer(log_producer_manager* m, size_t log_bytes,
                                                         size_t compressed_bytes, const unsigned char* raw_buffer) {
  if (!m || !raw_buffer || log_bytes == 0 || compressed_bytes == 0) return PRODUCER_RESULT_INVALID;
  auto* bytes = new package_bytes();
  bytes->raw_len = log_bytes;
  bytes->compressed_len = compressed_bytes;
  bytes->data.assign(reinterpret_cast<const char*>(raw_buffer), compressed_bytes);
  auto* task = new send_task();
  task->config = m->config;
  task->manager = m;
  task->bytes = bytes;
  task->package_time = NowSec();
  {
    MutexLock lock(&m->lock);
    if (RingFull(m)) {
      FreeTask(task);
      return PRODUCER_RESULT_DROPPED;
    }
    m->totalBufferSize += static_cast<uint32_t>(compressed_bytes);
    RingPush(m, task);
  }
  m->triger_cond.NotifyAll();
  return PRODUCER_RESULT_OK;
}

int32_t classify_post_outcome(const post_outcome* result) {
  if (!result) return LOG_SEND_DISCARD_ERROR;
  if (result->status >= 200 && result->status < 300) return LOG_SEND_OK;
  if (result->status <= 0) return LOG_SEND_NETWORK_ERROR;
  if (result->status >= 500) return LOG_SEND_SERVER_ERROR;
  if (result->status == 401 || result->status == 404) return LOG_SEND_UNAUTHORIZED;
  if (result->status == 403) return LOG_SEND_QUOTA_EXCEED;
  if (result->error_message.find("RequestTimeExpired") != std::string::npos) return LOG_SEND_TIME_ERROR;
  return LOG_SEND_DISCARD_ERROR;
}

int32_t log_producer_on_send_done(send_task* task, post_outcome* result, send_retry_state* state) {
  log_producer_manager* m = task->manager;
  log_producer_config* c = task->config;
  const package_bytes* b = task->bytes;
  const int32_t kind = classify_post_outcome(result);
  const char* request_id = result ? result->request_id.c_str() : "";
  const char* message = result ? result->error_message.c_str() : "send failed, discard data.";
  const int32_t code = result ? result->status : 0;
  Callback(m, kind == LOG_SEND_OK ? PRODUCER_RESULT_OK : kind + 3, b->raw_len, b->compressed_len, request_id, message,
           reinterpret_cast<const unsigned char*>(b->data.data()));
  const int32_t now = static_cast<int32_t>(NowSec());
  bool expired = false;
  if (kind == LOG_SEND_NETWORK_ERROR || kind == LOG_SEND_SERVER_ERROR || kind == LOG_SEND_QUOTA_EXCEED) {
    const int32_t retry_kind = kind == LOG_SEND_QUOTA_EXCEED ? LOG_SEND_QUOTA_EXCEED : LOG_SEND_NETWORK_ERROR;
    if (state->last_error_kind == retry_kind) {
      if (state->sleep_ms < 2000) state->sleep_ms *= 2;
      if (now - state->first_error_time > kRetryLimitSec) expired = true;
    } else {
      state->last_error_kind = retry_kind;
      state->sleep_ms = 500;
      state->first_error_time = now;
    }
    if (!expired) {
      if (retry_kind == LOG_SEND_NETWORK_ERROR) {
        aos_warn_log(kUnitSender,
                     "send network error, project : %s, logstore : %s, buffer len : %d, raw len : %d, code : %d, "
                     "error msg : %s",
                     c->project, c->logstore, static_cast<int>(b->compressed_len), static_cast<int>(b->raw_len),
                     result ? code : -4, message);
      } else {
        aos_warn_log(kUnitSender,
                     "send quota error, project : %s, logstore : %s, buffer len : %d, raw len : %d, code : %d, "
                     "error msg : %s",
                     c->project, c->logstore, static_cast<int>(b->compressed_len), static_cast<int>(b->raw_len),
                     result ? code : -3, message);
      }
      return state->sleep_ms;
    }
  } else if (kind == LOG_SEND_TIME_ERROR) {
    state->last_error_kind = LOG_SEND_TIME_ERROR;
    state->sleep_ms = 500;
    return 500;
  }
  uint32_t total;
  {
    MutexLock lock(&m->lock);
    SubTotal(m, b->compressed_len);
    total = m->totalBufferSize;
  }
  if (kind == LOG_SEND_OK) return 0;
  aos_warn_log(kUnitSender,
               "send fail, discard data, project : %s, logstore : %s, buffer len : %d, raw len : %d, total buffer : "
               "%d,code : %d, error msg : %s",
               c->project, c->logstore, static_cast<int>(b->compressed_len), static_cast<int>(b->raw_len),
               static_cast<int>(total), result ? code : -5, message);
  Callback(m, PRODUCER_RESULT_DROPPED, b->raw_len, b->compressed_len, request_id, message,
           reinterpret_cast<const unsigned char*>(b->data.data()));
  return 0;
}

void log_producer_send_fun(send_task* task) {
  if (task->magic != kSendTaskMagic) {
    aos_fatal_log(kUnitSender, "invalid send param, magic num not found, num 0x%x", task->magic);
    return;
  }
  log_producer_manager* m = task->manager;
  log_producer_config* c = task->config;
  send_retry_state state;
  LogProducerClock* clock = log_producer_clock();
  while (!ShuttingDown(m)) {
    const int64_t now = log_producer_now_sec();
    std::unique_ptr<package_bytes> rebuilt;
    if (static_cast<int64_t>(task->package_time) > now || now - task->package_time > kStaleSec ||
        state.last_error_kind == LOG_SEND_TIME_ERROR) {
      rebuilt = RebuildTime(task);
      task->package_time = static_cast<uint32_t>(now);
    }
    log_post_option option;
    option.connect_timeout = c->connect_timeout_sec;
    option.send_timeout = c->send_timeout_sec;
    option.compress_type = c->compress_type;
    option.ntp_time_offset = c->ntp_time_offset.load();
    option.using_https = c->using_https;
    option.upload_speed_limit = c->upload_speed_limit.load();
    std::string access_id, access_key, token;
    bool has_token;
    {
      MutexLock lock(c->lock);
      access_id = c->access_id ? c->access_id : "";
      access_key = c->access_key ? c->access_key : "";
      has_token = c->security_token != nullptr;
      if (has_token) token = c->security_token;
    }
    auto result = post_logs_from_lz4buf(c->endpoint, access_id.c_str(), access_key.c_str(),
                                        has_token ? token.c_str() : nullptr, c->project, c->logstore,
                                        rebuilt ? rebuilt.get() : task->bytes, option);
    const int32_t wait_ms = log_producer_on_send_done(task, result.get(), &state);
    if (wait_ms < 1) break;
    for (int32_t slept = 0; slept < wait_ms && !ShuttingDown(m); slept += 100) clock->SleepMs(100);
  }
  FreeTask(task);
}

void destroy_log_producer_manager(log_producer_manager* m) {
  if (!m) return;
  package_builder* last = nullptr;
  {
    MutexLock lock(&m->lock);
    last = m->builder;
    m->builder = nullptr;
  }
  if (last) PushPackage(m, last, false);
  LogProducerClock* clock = log_producer_clock();
  const int32_t checks = (m->config->destroy_flusher_wait_sec > 0 ? 100 * m->config->destroy_flusher_wait_sec : 50) +
                         (m->config->destroy_sender_wait_sec > 0 ? 100 * m->config->destroy_sender_wait_sec : 50);
  clock->SleepMs(10);
  bool drained = false;
  for (int32_t i = 0; i < checks && !(drained = Drained(m)); ++i) clock->SleepMs(10);
  if (!drained) {
    aos_error_log(kUnitManager, "try flush out producer loggroup error, force exit, now loggroup %d",
                  static_cast<int>(log_queue_size(m->loggroup_queue)));
  }
  m->shutdown.store(1);
  m->triger_cond.NotifyAll();
  if (m->flush_thread.joinable()) m->flush_thread.join();
  for (auto& t : m->send_threads) t.join();
  // What is left goes unsent and unreported.
  while (auto* b = static_cast<package_builder*>(log_queue_pop(m->loggroup_queue))) package_builder_free(b);
  {
    MutexLock lock(&m->lock);
    while (!RingEmpty(m)) FreeTask(RingPop(m));
  }
  if (m->sender_data_queue) {
    while (auto* t = static_cast<send_task*>(log_queue_pop(m->sender_data_queue))) FreeTask(t);
  }
  log_queue_destroy(m->loggroup_queue);
  log_queue_destroy(m->sender_data_queue);
  log_str_free(m->pack_prefix);
  log_str_free(m->source);
  delete m;
}
