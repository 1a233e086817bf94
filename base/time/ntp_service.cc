/*
 * Measures how far the local wall clock is from network time by a UDP exchange with NTP servers,
 * and keeps one result for the process. RequestNtp walks a copy of the configured server list;
 * RequestNtpServerTime does one exchange, from name lookup to a bounded offset. NtpService runs
 * that walk once on a detached thread and publishes the result under its own mutex. The
 * configuration has a separate mutex and is copied out, so neither lock is held while the network
 * is waited for.
 */
#include "base/time/ntp_service.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "base/log/zel_stat_log.h"
#include "base/thread/mutex.h"
#include "base/time/time_util.h"

namespace {

constexpr size_t kPacketSize = 48;
// 25567 days of 86400 seconds, in milliseconds.
constexpr int64_t kEpochDeltaMs = 2208988800000LL;  // 1900 -> 1970

Mutex g_config_mutex;
NtpConfig* g_config = nullptr;  // created on first use, kept for the process

// Call with g_config_mutex held and use the reference only until it is released: neither the
// creation nor the object has other protection.
NtpConfig& ConfigLocked() {
  if (!g_config) g_config = new NtpConfig(DefaultNtpConfig());
  return *g_config;
}

// Each byte is widened first, because a plain uint8_t promotes to int and 0x80 << 24 does not fit
// there.
uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void WriteBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t RandomFraction() {
  std::random_device rd;
  return static_cast<uint32_t>(rd());
}

// f counts parts of 2^32 of a second. The product needs 64 bits: f = 0x80000000 gives (2^31 *
// 1000) >> 32 = 500 ms.
int64_t NtpToUnixMs(uint32_t s, uint32_t f) {
  return static_cast<int64_t>(s) * 1000 + static_cast<int64_t>((uint64_t{f} * 1000) >> 32) -
         kEpochDeltaMs;
}

}  // namespace

NtpConfig DefaultNtpConfig() {
  NtpConfig c;
  c.servers = {"time.android.com", "time.google.com",   "time.cloudflare.com", "pool.ntp.org",
               "0.pool.ntp.org",   "1.pool.ntp.org",    "time.apple.com",      "time.windows.com"};
  return c;
}

NtpConfig GetNtpConfig() {
  MutexLock lock(&g_config_mutex);
  // The result is copied before the guard's destructor runs, so the caller's copy needs no lock.
  return ConfigLocked();
}

void SetNtpConfig(const NtpConfig& config) {
  MutexLock lock(&g_config_mutex);
  ConfigLocked() = config;
}

std::string ParseHost(const std::string& host) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing an address once per type. Only the
  // address is used, so this serves for UDP too.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::string();
  std::string ip;
  for (struct addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
    char text[INET_ADDRSTRLEN] = {0};
    auto* sin = reinterpret_cast<struct sockaddr_in*>(ai->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text))) ip = text;
    break;
  }
  freeaddrinfo(res);
  return ip;
}

bool RequestNtpServerTime(const std::string& host, NtpTimes* times) {
  const NtpConfig config = GetNtpConfig();
  std::string ip = ParseHost(host);
  if (ip.empty() || ip == "127.0.0.1" || ip == "0.0.0.0") {
    ZEL_STAT_LOG(true, "ParseHost %s Got ip = %s, is invalid ntp ip, so ignore", host.c_str(), ip.c_str());
    return false;
  }
  // Must come before the cast to uint16_t, which would turn 65536 into port 0.
  if (config.port <= 0 || config.port > 65535) {
    ZEL_STAT_LOG(true, "RequestNtpServerTime invalid port %d", config.port);
    return false;
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    ZEL_STAT_LOG(true, "RequestNtpServerTime Failed to create socket");
    return false;
  }
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(config.port));
  inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);

  uint8_t packet[kPacketSize] = {0};
  packet[0] = 0x1B;  // LI 0, version 3, mode 3 (client)
  const int64_t t1 = static_cast<int64_t>(TimeUtil::NowMs(0));
  // Our send time goes out as the transmit timestamp; a genuine reply echoes it as its
  // originate timestamp, which a blind forger cannot guess.
  const int64_t t1_ntp_ms = t1 + kEpochDeltaMs;
  const uint32_t tx_s = static_cast<uint32_t>(t1_ntp_ms / 1000);
  // The fraction need not be the real time: t1 is kept locally and never read back from the
  // packet.
  const uint32_t tx_f = RandomFraction();
  WriteBe32(packet + 40, tx_s);
  WriteBe32(packet + 44, tx_f);
  uint8_t sent_tx[8];
  memcpy(sent_tx, packet + 40, 8);

  // A connected socket only takes datagrams from the server's address and port.
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
      send(fd, packet, kPacketSize, 0) != static_cast<ssize_t>(kPacketSize)) {
    ZEL_STAT_LOG(true, "RequestNtpServerTime Failed to send data: %s; ip: %s", strerror(errno), ip.c_str());
    close(fd);
    return false;
  }

  // Wait up to the time-out for one well-formed reply; anything else is dropped.
  const int64_t deadline = static_cast<int64_t>(TimeUtil::NowMs(0)) + config.receive_timeout_ms;
  uint8_t reply[kPacketSize + 1];
  bool got = false;
  for (;;) {
    // Worked out anew on each pass, so a dropped datagram uses up the wait instead of restarting
    // it. After 100 ms of a 300 ms time-out, poll gets 200.
    int64_t left = deadline - static_cast<int64_t>(TimeUtil::NowMs(0));
    if (left <= 0) break;
    struct pollfd pfd = {fd, POLLIN, 0};
    int pr = poll(&pfd, 1, static_cast<int>(left));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) break;
    ssize_t n = recv(fd, reply, sizeof(reply), 0);
    // On a connected UDP socket an ICMP port-unreachable shows up here as an error, which ends the
    // wait early.
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The mode byte only exists once the length is known to cover the header.
    if (n < static_cast<ssize_t>(kPacketSize)) {
      ZEL_STAT_LOG(true, "RequestNtpServerTime ignore reply of %zd bytes", n);
    } else if ((reply[0] & 0x7) != 4) {
      ZEL_STAT_LOG(true, "RequestNtpServerTime ignore reply of mode %d", reply[0] & 0x7);
    } else if (memcmp(reply + 24, sent_tx, 8) != 0) {
      ZEL_STAT_LOG(true, "RequestNtpServerTime ignore reply not matching the request");
    } else if (ReadBe32(reply + 40) == 0 && ReadBe32(reply + 44) == 0) {
      ZEL_STAT_LOG(true, "RequestNtpServerTime ignore reply without transmit time");
    } else {
      got = true;
      break;
    }
  }
  if (!got) {
    ZEL_STAT_LOG(true, "RequestNtpServerTime Failed to receive data");
    close(fd);
    return false;
  }

  const uint32_t s2 = ReadBe32(reply + 32), f2 = ReadBe32(reply + 36);
  const uint32_t s3 = ReadBe32(reply + 40), f3 = ReadBe32(reply + 44);
  const int64_t t2 = NtpToUnixMs(s2, f2);
  const int64_t t3 = NtpToUnixMs(s3, f3);
  const int64_t t4 = static_cast<int64_t>(TimeUtil::NowMs(0));
  // Averaging both directions cancels an equal delay each way. With a server 3600000 ms ahead, 20
  // ms per leg and t1 = 0, t2 = t3 = 3600020 and t4 = 40, so (3600020 + 3599980) / 2 = 3600000.
  const int64_t offset = ((t2 - t1) + (t3 - t4)) / 2;
  const uint8_t* b = reply;
  ZEL_STAT_LOG(true,
               "RequestNtpServerTime receive data [t1: %zu, t2: %zu [s2: %zu (%d, %d, %d, %d), f2: %zu "
               "(%d, %d, %d, %d)], t3: %zu [s3: %zu (%d, %d, %d, %d), f3: %zu (%d, %d, %d, %d)], t4: "
               "%zu, offset: %d]",
               static_cast<size_t>(t1), static_cast<size_t>(t2), size_t{s2}, b[32], b[33], b[34], b[35], size_t{f2},
               b[36], b[37], b[38], b[39], static_cast<size_t>(t3), size_t{s3}, b[40], b[41], b[42], b[43], size_t{f3},
               b[44], b[45], b[46], b[47], static_cast<size_t>(t4), static_cast<int>(offset));
  close(fd);
  // An offset equal to the bound passes. times is filled only after this check, so a failed call
  // leaves it untouched.
  if (offset > config.max_abs_offset_ms || offset < -config.max_abs_offset_ms) {
    ZEL_STAT_LOG(true, "RequestNtpServerTime offset %lld out of range, ignore", static_cast<long long>(offset));
    return false;
  }
  if (times) {
    times->t1 = t1;
    times->t2 = t2;
    times->t3 = t3;
    times->t4 = t4;
    times->offset_ms = offset;
  }
  return true;
}

// Makes one pass with no retry. Silent servers each cost the full receive time-out, so eight at 5
// s take about 40 s. *offset_ms changes only on success.
bool RequestNtp(int64_t* offset_ms) {
  const std::vector<std::string> servers = GetNtpConfig().servers;
  for (const std::string& host : servers) {
    NtpTimes times;
    if (RequestNtpServerTime(host, &times)) {
      ZEL_STAT_LOG(true, "RequestNtp host: %s, success: %d", host.c_str(), static_cast<int>(times.offset_ms));
      if (offset_ms) *offset_ms = times.offset_ms;
      return true;
    }
  }
  return false;
}

NtpService* NtpService::GetInstance() {
  // Never deleted, because the detached thread goes on using this object.
  static NtpService* instance = new NtpService();
  return instance;
}

void NtpService::RequestAsync() {
  MutexLock lock(&mutex_);
  // thread_ doubles as the started flag and is never reset, so a failed measurement is not
  // repeated either.
  if (thread_) return;
  thread_ = std::make_shared<std::thread>([this] {
    int64_t offset = 0;
    if (RequestNtp(&offset)) {
      // Taken only after the network work, so IsValid and GetOffsetMs do not block on it. Setting
      // both fields under one lock means a true valid_ comes with its offset.
      MutexLock l(&mutex_);
      valid_ = true;
      offset_ms_ = offset;
    }
  });
  thread_->detach();
}

bool NtpService::IsValid() {
  MutexLock lock(&mutex_);
  return valid_;
}

// Gives 0 until a measurement succeeds, and 0 is also a possible result; IsValid tells the two
// apart.
int64_t NtpService::GetOffsetMs() {
  MutexLock lock(&mutex_);
  return offset_ms_;
}

bool NtpService::RequestStarted() {
  MutexLock lock(&mutex_);
  return thread_ != nullptr;
}
