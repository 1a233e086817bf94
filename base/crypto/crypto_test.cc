/*
 * Checks AES-128 CBC decryption, the digests, HMAC-SHA1, base64 and hex against published vectors,
 * against the openssl and python3 programs, and against each other. The comparisons with a program
 * write their input to a temporary directory, run the command and compare its output with the
 * local result, so both programs must be installed. The small helpers at the top turn binary
 * results into hex, which keeps the expected values and the failure messages readable.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/crypto/aes128.h"
#include "base/crypto/base64.h"
#include "base/crypto/hex.h"
#include "base/crypto/hmac_sha1.h"
#include "base/crypto/md5.h"
#include "base/crypto/sha1.h"
#include "tests/fixtures/base/base_test_util.h"

using base_test::FromHex;
using base_test::RandomBytes;

namespace {

// The pointer is good only while s lives unchanged, so pass a named string and not a temporary
// that ends before the pointer is used.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string HmacHex(const std::string& key, const std::string& msg) {
  uint8_t mac[20];
  // The key length narrows to 16 bits, so keys must stay below 65536 bytes; the longest here has
  // 200.
  HmacSha1(mac, U8(key), static_cast<uint16_t>(key.size()), U8(msg), static_cast<uint32_t>(msg.size()));
  return HexEncodeLower(mac, 20);
}

std::string Sha1Hex(const std::string& s) {
  uint8_t d[20];
  Sha1Digest(s.data(), s.size(), d);
  return HexEncodeLower(d, 20);
}

// Encrypts with openssl (no padding) for a known key and vector.
std::string OpensslCbcEncrypt(const base_test::TempDir& dir, const std::string& plain,
                              const std::string& key_hex, const std::string& iv_hex) {
  const std::string in = dir.File("plain.bin"), out = dir.File("cipher.bin");
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. Callers
  // check the size of the result before they use it.
  EXPECT_TRUE(base_test::WriteBytes(in, plain));
  int status = -1;
  // With -nopad the output is exactly as long as the input, and openssl fails unless that is a
  // multiple of 16.
  base_test::Run("openssl enc -aes-128-cbc -nopad -K " + key_hex + " -iv " + iv_hex + " -in " +
                     in + " -out " + out + " 2>&1",
                 &status);
  EXPECT_EQ(status, 0);
  return base_test::ReadBytes(out);
}

}  // namespace

TEST(AesTest, Fips197KnownAnswer) {
  // FIPS-197 appendix C.1; with a zero vector CBC decryption is the plain inverse cipher.
  const std::string key = FromHex("000102030405060708090a0b0c0d0e0f");
  std::string block = FromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
  const uint8_t iv[16] = {0};
  AesContext ctx;
  Aes128Init(&ctx, U8(key), iv);
  // The plaintext overwrites the ciphertext in block, so the check of ctx.iv below also shows that
  // the ciphertext was saved before it was lost.
  Aes128CbcDecrypt(&ctx, reinterpret_cast<uint8_t*>(&block[0]), 16);
  EXPECT_EQ(HexEncodeLower(block.data(), 16), "00112233445566778899aabbccddeeff");
  // The chaining value moved on to the ciphertext block.
  EXPECT_EQ(HexEncodeLower(ctx.iv, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(AesTest, AgreesWithOpensslOnRandomDataInOneOrManyCalls) {
  base_test::TempDir dir;
  const std::string key_hex = "2b7e151628aed2a6abf7158809cf4f3c";
  const std::string iv_hex = "000102030405060708090a0b0c0d0e0f";
  const std::string plain = RandomBytes(16 * 257, 7);
  const std::string cipher = OpensslCbcEncrypt(dir, plain, key_hex, iv_hex);
  // Fatal, because the loop below indexes buf by offsets that add up to the plaintext's size.
  ASSERT_EQ(cipher.size(), plain.size());
  const std::string key = FromHex(key_hex), iv = FromHex(iv_hex);

  // Splits of whole blocks: one call, halves, single blocks then a long tail, uneven lengths.
  const std::vector<std::vector<uint32_t>> splits = {
      {16 * 257}, {16 * 128, 16 * 129}, {16, 16, 16, 16 * 254}, {48, 1024, 16 * 100, 16 * 90}};
  for (const auto& parts : splits) {
    // Each split needs a new copy and a new context: decryption overwrites the data and moves the
    // chaining value on.
    std::string buf = cipher;
    AesContext ctx;
    Aes128Init(&ctx, U8(key), U8(iv));
    uint32_t off = 0;
    for (uint32_t n : parts) {
      // Each call after the first depends on the chaining value the one before left in ctx. If
      // that were wrong, only the first block of the part would come out garbled, as CBC mixes in
      // just the preceding ciphertext block.
      Aes128CbcDecrypt(&ctx, reinterpret_cast<uint8_t*>(&buf[off]), n);
      off += n;
    }
    // Guards the table: every row must add up to 16 * 257 = 4112 bytes, as 48 + 1024 + 1600 + 1440
    // does.
    ASSERT_EQ(off, buf.size());
    EXPECT_TRUE(buf == plain) << "split into " << parts.size() << " calls";
  }
}

TEST(AesTest, PartialTrailingBlockIsLeftUntouched) {
  base_test::TempDir dir;
  const std::string plain = RandomBytes(32, 3);
  std::string buf = OpensslCbcEncrypt(dir, plain, "000102030405060708090a0b0c0d0e0f",
                                      "0f0e0d0c0b0a09080706050403020100");
  ASSERT_EQ(buf.size(), 32u);
  buf += "tail!";  // 5 bytes beyond the whole blocks
  AesContext ctx;
  const std::string key = FromHex("000102030405060708090a0b0c0d0e0f");
  const std::string iv = FromHex("0f0e0d0c0b0a09080706050403020100");
  Aes128Init(&ctx, U8(key), U8(iv));
  // The length passed is 37: two whole blocks to decrypt and five bytes to leave alone.
  Aes128CbcDecrypt(&ctx, reinterpret_cast<uint8_t*>(&buf[0]), static_cast<uint32_t>(buf.size()));
  EXPECT_TRUE(buf.substr(0, 32) == plain);
  EXPECT_EQ(buf.substr(32), "tail!");
}

TEST(DigestTest, Md5Rfc1321Suite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Md5Hex(c.first, strlen(c.first)), c.second) << c.first;
    uint8_t raw[16];
    Md5DigestTo(c.first, strlen(c.first), raw);
    // Md5Hex is held to the published digest above, the two raw forms to each other.
    EXPECT_EQ(Md5Digest(c.first, strlen(c.first)), std::string(reinterpret_cast<char*>(raw), 16));
  }
}

TEST(DigestTest, Sha1Fips180Vectors) {
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 bytes leave no room in their block for the padding's marker byte and 8-byte length
  // (56 + 9 = 65), so the padding runs into a second block. The million bytes below fill exactly
  // 15625 blocks, and the padding takes one of its own.
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(DigestTest, HmacSha1Rfc2202Vectors) {
  struct Case {
    std::string key, data, mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(HmacHex(cases[i].key, cases[i].data), cases[i].mac) << "RFC 2202 case " << i + 1;
  }
}

// Random data of sizes around the block and the old 4096-byte working-buffer limits, checked
// against Python's hashlib, hmac and base64.
TEST(DigestTest, AgreesWithPythonOnRandomData) {
  base_test::TempDir dir;
  // 55 and 119 are the longest messages whose padding still fits the last block (55 + 9 = 64, 119
  // + 9 = 128); 56 is the first that needs another.
  const size_t sizes[] = {0, 1, 2, 3, 55, 56, 63, 64, 65, 119, 4031, 4032, 4033, 4096, 10007, 1 << 20};
  const size_t key_sizes[] = {0, 1, 20, 63, 64, 65, 200};
  std::string args;
  struct Expect {
    std::string op, local;
  };
  // Results are matched to Python's output by position alone, one line per argument. Each addition
  // to args therefore needs its entry here, in the same order.
  std::vector<Expect> expected;
  int n = 0;
  for (size_t size : sizes) {
    const std::string data = RandomBytes(size, static_cast<uint32_t>(size) + 11);
    const std::string data_path = dir.File("d" + std::to_string(n));
    ASSERT_TRUE(base_test::WriteBytes(data_path, data));
    args += " md5:" + data_path + " sha1:" + data_path + " b64:" + data_path;
    expected.push_back({"md5 " + std::to_string(size), Md5Hex(data.data(), data.size())});
    expected.push_back({"sha1 " + std::to_string(size), Sha1Hex(data)});
    expected.push_back({"b64 " + std::to_string(size),
                        Base64Encode(data.data(), static_cast<int32_t>(data.size()))});
    // The 16 data sizes step through the 7 key sizes in turn, so each key size is used at least
    // twice.
    const size_t key_size = key_sizes[n % (sizeof(key_sizes) / sizeof(key_sizes[0]))];
    const std::string key = RandomBytes(key_size, static_cast<uint32_t>(n) + 99);
    const std::string key_path = dir.File("k" + std::to_string(n));
    ASSERT_TRUE(base_test::WriteBytes(key_path, key));
    args += " hmac:" + data_path + ":" + key_path;
    expected.push_back({"hmac " + std::to_string(size) + " key " + std::to_string(key_size),
                        HmacHex(key, data)});
    // The decoder must give the data back.
    const std::string encoded = Base64Encode(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_TRUE(Base64Decode(encoded.c_str()) == data) << size;
    ++n;
  }
  // Each long key size once more with a message well past 4096 bytes.
  for (size_t key_size : {64, 65}) {
    // The rotation above pairs these key sizes with messages of at most 4033 bytes (65 with 56 and
    // 4033, 64 with 55 and 4032).
    const std::string key = RandomBytes(key_size, static_cast<uint32_t>(key_size));
    const std::string data = RandomBytes(50000, 5);
    const std::string key_path = dir.File("lk" + std::to_string(key_size));
    const std::string data_path = dir.File("ld" + std::to_string(key_size));
    ASSERT_TRUE(base_test::WriteBytes(key_path, key));
    ASSERT_TRUE(base_test::WriteBytes(data_path, data));
    args += " hmac:" + data_path + ":" + key_path;
    expected.push_back({"hmac long key " + std::to_string(key_size), HmacHex(key, data)});
  }
  int status = -1;
  const std::string out = base_test::Run("python3 " + base_test::FixturePath("crypto_ref.py") + args, &status);
  ASSERT_EQ(status, 0);
  size_t pos = 0;
  for (const auto& e : expected) {
    // An empty line is a valid result: it is the base64 of the empty input.
    size_t nl = out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos) << "python gave too few lines";
    EXPECT_EQ(out.substr(pos, nl - pos), e.local) << e.op;
    pos = nl + 1;
  }
}

TEST(DigestTest, HmacKeyOfOneBlockIsUsedAsIsAndLongerIsHashed) {
  const std::string key64 = RandomBytes(64, 1);
  const std::string key65 = RandomBytes(65, 2);
  uint8_t digest[20];
  Sha1Digest(key65.data(), key65.size(), digest);
  const std::string hashed(reinterpret_cast<char*>(digest), 20);
  // A key longer than the 64-byte block is replaced by its SHA-1 digest, so giving that digest as
  // the key must yield the same MAC.
  EXPECT_EQ(HmacHex(key65, "msg"), HmacHex(hashed, "msg"));
  // Shorter keys are filled up with zeros, so these MACs differ only if the last byte of key64 is
  // not zero. Other random data ending in zero would fail here.
  EXPECT_NE(HmacHex(key64, "msg"), HmacHex(key64.substr(0, 63), "msg"));
}

TEST(EncodingTest, Base64EdgeCases) {
  EXPECT_EQ(Base64Encode("abc", 3), "YWJj");
  EXPECT_EQ(Base64Encode("ab", 2), "YWI=");
  EXPECT_EQ(Base64Encode("a", 1), "YQ==");
  EXPECT_EQ(Base64Encode("", 0), "");

  // "YW*more text" stops after 12 bits: the first 8 give "a" and the other 4 are dropped. The last
  // case passes its length, since a string built from the bare literal would end at its leading
  // zero.
  const std::pair<const char*, std::string> decodes[] = {
      {"YWI=", "ab"}, {"YWI", "ab"},  {"YW*more text", "a"}, {"Y", ""},
      {"", ""},       {"*bad", ""},   {"YWJj\nYWJj", "abc"}, {"AAEC", std::string("\0\1\2", 3)},
  };
  for (const auto& d : decodes) EXPECT_EQ(Base64Decode(d.first), d.second) << d.first;
  EXPECT_EQ(Base64Decode(nullptr), "");
}

TEST(EncodingTest, Base64EncodeToCountsTerminatorAndRefusesHugeLengths) {
  char out[16];
  // The fill makes any byte written beyond the reported count show up, such as a terminator nobody
  // asked for.
  memset(out, 'x', sizeof(out));
  EXPECT_EQ(Base64EncodeTo("ab", 2, out, true), 5);
  EXPECT_STREQ(out, "YWI=");
  memset(out, 'x', sizeof(out));
  EXPECT_EQ(Base64EncodeTo("ab", 2, out, false), 4);
  EXPECT_EQ(out[4], 'x');

  memset(out, 'x', sizeof(out));
  const char dummy = 0;
  // The smallest length refused. A single byte of input is enough, because the length is checked
  // before any data is read.
  EXPECT_LT(Base64EncodeTo(&dummy, 1610612734, out, true), 0);
  EXPECT_LT(Base64EncodeTo(&dummy, -1, out, true), 0);
  EXPECT_EQ(out[0], 'x');  // nothing written
  EXPECT_EQ(Base64Encode(&dummy, -5), "");
}

TEST(EncodingTest, HexLower) {
  // The zero byte must keep both its digits, and 0xab and 0xf0 have the top bit set, which would
  // spoil the digit lookup if bytes were taken as signed.
  const uint8_t bytes[] = {0x00, 0xab, 0x7f, 0xf0};
  EXPECT_EQ(HexEncodeLower(bytes, 2), "00ab");
  EXPECT_EQ(HexEncodeLower(bytes, 4), "00ab7ff0");
  EXPECT_EQ(HexEncodeLower(bytes, 0), "");
}
