#include <gtest/gtest.h>

#include "logger/producer/log_api.h"
#include "logger/producer/log_builder.h"
#include "logger/producer/log_producer_config.h"
#include "logger/producer/log_producer_manager.h"
#include "logger/producer/log_str.h"
#include "logger/producer/producer_log.h"

namespace {

std::string Hex(const std::string& s) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(k[c >> 4]);
    out.push_back(k[c & 15]);
  }
  return out;
}

TEST(LogBuilderTest, OneBytePairLogAndMinimumTime) {
  package_builder* b = package_builder_create(nullptr);
  char key[] = "k";
  char value[] = "v";
  char* keys[] = {key};
  char* values[] = {value};
  size_t lens[] = {1};
  EXPECT_EQ(16u, package_builder_add_log(b, 0, 1, keys, lens, values, lens));
  // 1263563523 = 0x4B507303, as five varint bytes.
  EXPECT_EQ("0a0e" "0883e6c1da04" "12060a016b120176", Hex(b->logs));
  EXPECT_EQ(104u + 16u, b->byte_count);
  package_builder_set_source(b, "undefined", 9);
  package_builder_add_tag(b, "t", 1, "x", 1);
  EXPECT_EQ(Hex(b->logs) + "2209" + Hex("undefined") + "32060a0174120178", Hex(package_builder_serialize(b)));

  std::string group = package_builder_serialize(b);
  log_group_rewrite_times(&group, 1800000000);  // 0x6B49D200
  EXPECT_EQ("0a0e" "0880a4a7da06", Hex(group.substr(0, 8)));
  package_builder_free(b);
  for (auto [v, n] : std::vector<std::pair<uint64_t, size_t>>{
           {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {(1 << 21) - 1, 3}, {1 << 21, 4}, {1 << 28, 5}}) {
    EXPECT_EQ(n, log_varint_size(v)) << v;
  }
}

TEST(LogProducerConfigTest, EndpointAndSetterRules) {
  struct Case {
    const char* text;
    const char* endpoint;
    bool https;
  };
  for (const Case& c : std::vector<Case>{{"https://log.example.com", "log.example.com", true},
                                         {"http://a", "a", false},
                                         {"https:/", nullptr, false},
                                         {"host.example:8080", "host.example:8080", false}}) {
    log_producer_config* config = create_log_producer_config();
    log_producer_config_set_endpoint(config, c.text);
    EXPECT_EQ(c.endpoint ? std::string(c.endpoint) : "<absent>",
              config->endpoint ? std::string(config->endpoint) : "<absent>") << c.text;
    EXPECT_EQ(c.https, config->using_https) << c.text;
    free_log_producer_config(config);
  }
  log_producer_config* config = create_log_producer_config();
  log_producer_config_set_connect_timeout(config, 0);
  EXPECT_EQ(10, config->connect_timeout_sec);
  log_producer_config_set_package_timeout(config, 0);
  EXPECT_EQ(0, config->package_timeout_ms);
  log_producer_config_set_compress_type(config, 2);
  EXPECT_EQ(1, config->compress_type);
  log_producer_config_set_log_count_per_package(config, -1);
  EXPECT_EQ(2048, config->log_count_per_package);
  for (int i = 0; i < 5; ++i) log_producer_config_add_tag(config, std::to_string(i).c_str(), "v");
  log_producer_config_add_tag(config, nullptr, "v");
  {
    MutexLock lock(config->lock);
    EXPECT_EQ(8, config->tag_capacity);
    ASSERT_EQ(5, config->tag_count);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::to_string(i), config->tags[i].key);
  }
  // Queue sizes: the defaults, the uploader's settings and the two bounds.
  EXPECT_EQ(32, log_producer_queue_size(config));
  log_producer_config_set_max_buffer_bytes(config, 2LL * config->log_bytes_per_package);
  EXPECT_EQ(32, log_producer_queue_size(config));
  log_producer_config_set_log_bytes_per_package(config, 99);
  log_producer_config_set_max_buffer_bytes(config, 100LL * 100);
  EXPECT_EQ(110, log_producer_queue_size(config));
  log_producer_config_set_max_buffer_bytes(config, 100LL * 2000);
  EXPECT_EQ(1024, log_producer_queue_size(config));
  EXPECT_EQ(0, log_producer_config_is_valid(nullptr));
  free_log_producer_config(config);
  free_log_producer_config(nullptr);
}

TEST(LogProducerTest, Classification) {
  struct Case {
    int32_t status;
    const char* message;
    int32_t kind;
  };
  for (const Case& c : std::vector<Case>{{200, "", LOG_SEND_OK},
                                         {299, "", LOG_SEND_OK},
                                         {0, "fail", LOG_SEND_NETWORK_ERROR},
                                         {-4, "timeout", LOG_SEND_NETWORK_ERROR},
                                         {500, "RequestTimeExpired", LOG_SEND_SERVER_ERROR},
                                         {401, "", LOG_SEND_UNAUTHORIZED},
                                         {404, "", LOG_SEND_UNAUTHORIZED},
                                         {403, "RequestTimeExpired", LOG_SEND_QUOTA_EXCEED},
                                         {400, "x RequestTimeExpired y", LOG_SEND_TIME_ERROR},
                                         {400, "other", LOG_SEND_DISCARD_ERROR},
                                         {302, "", LOG_SEND_DISCARD_ERROR}}) {
    post_outcome o;
    o.status = c.status;
    o.error_message = c.message;
    EXPECT_EQ(c.kind, classify_post_outcome(&o)) << c.status << " " << c.message;
  }
  EXPECT_EQ(LOG_SEND_DISCARD_ERROR, classify_post_outcome(nullptr));
}

TEST(LogProducerTest, DateSignatureTextsAndLogLines) {
  EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 GMT", log_http_date(0));
  EXPECT_EQ("Tue, 29 Feb 2028 23:59:59 GMT", log_http_date(1835481599));
  EXPECT_EQ("POST\nMD5\napplication/x-protobuf\nDATE\nx-hpz-security-token:TOK\nx-log-apiversion:0.6.0\n"
            "x-log-bodyrawsize:12\nx-log-compresstype:lz4\nx-log-signaturemethod:hmac-sha1\n/logstores/ls/shards/lb",
            log_string_to_sign("MD5", "DATE", "TOK", 12, "ls", 1));
  EXPECT_EQ("POST\nMD5\napplication/x-protobuf\nDATE\nx-log-apiversion:0.6.0\nx-log-bodyrawsize:3\n"
            "x-log-signaturemethod:hmac-sha1\n/logstores/ls/shards/lb",
            log_string_to_sign("MD5", "DATE", nullptr, 3, "ls", 0));
  // RFC 2202 test case 2: key "Jefe", HMAC-SHA1 of "what do ya want for nothing?".
  EXPECT_EQ("LOG id:7/zfauXrL6LSdBbV8YTfnCWafHk=", log_authorization("id", "Jefe", "what do ya want for nothing?"));

  const std::string line = log_producer_format_line(LOG_PRODUCER_LEVEL_ERROR, "log_api", 7, "%s\n\n", "msg");
  EXPECT_EQ("[ERROR] [log_api:7] msg\n", line);
  const std::string long_line =
      log_producer_format_line(LOG_PRODUCER_LEVEL_WARN, "log_api", 7, "%s", std::string(2000, 'x').c_str());
  EXPECT_EQ(1021u, long_line.size());
  EXPECT_EQ('\n', long_line.back());
  EXPECT_NE('\n', long_line[long_line.size() - 2]);
}

}  // namespace

namespace {

TEST(LogStrTest, GrowsByTheRuleAndStaysATerminatedText) {
  log_str s = log_str_new_empty(4);
  EXPECT_EQ(0u, log_str_len(s));
  EXPECT_EQ(4u, log_str_avail(s));
  s = log_str_cat(s, "abcdef");  // needs 6: capacity 12
  EXPECT_STREQ("abcdef", s);
  EXPECT_EQ(6u, log_str_avail(s));
  s = log_str_cat_len(s, "\0x", 2);
  EXPECT_EQ(8u, log_str_len(s));
  s = log_str_cpy(s, "hi");
  EXPECT_STREQ("hi", s);
  EXPECT_EQ(10u, log_str_avail(s));
  s = log_str_cat_printf(s, "-%d-%s", 42, std::string(3000, 'z').c_str());
  EXPECT_EQ(2u + 4u + 3000u, log_str_len(s));
  EXPECT_EQ(std::string("hi-42-") + std::string(3000, 'z'), std::string(s));
  log_str big = log_str_new_empty(0);
  big = log_str_cat(big, std::string(2 * 1024 * 1024, 'b').c_str());  // past 1 MiB: 1 MiB more
  EXPECT_EQ(1024u * 1024u, log_str_avail(big));
  log_str copy = log_str_dup(s);
  EXPECT_STREQ(s, copy);
  log_str_free(copy);
  log_str_free(big);
  log_str_free(s);
  log_str_free(nullptr);
}

}  // namespace
