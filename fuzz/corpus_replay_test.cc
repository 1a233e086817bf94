// Runs a fuzz target over its checked-in corpus and over damaged copies of it, so every run of
// the suite (sanitizers included) repeats what the fuzzers found worth keeping.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "tests/fixtures/base/base_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> out;
  DIR* d = opendir(PXNE_FUZZ_CORPUS);
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] != '.') out.push_back(std::string(PXNE_FUZZ_CORPUS) + "/" + e->d_name);
  }
  if (d) closedir(d);
  return out;
}

TEST(CorpusReplay, EveryCorpusEntry) {
  const auto files = CorpusFiles();
  ASSERT_FALSE(files.empty()) << PXNE_FUZZ_CORPUS;
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    std::string bytes = base_test::ReadBytes(f);
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

TEST(CorpusReplay, DamagedAndCutEntries) {
  std::mt19937 gen(20251222);
  for (const auto& f : CorpusFiles()) {
    const std::string bytes = base_test::ReadBytes(f);
    for (int round = 0; round < 24; ++round) {
      std::string damaged = bytes;
      if (!damaged.empty()) {
        if (round % 3 == 0) damaged.resize(gen() % damaged.size());
        for (int k = 0; k < 1 + round % 5 && !damaged.empty(); ++k) damaged[gen() % damaged.size()] ^= static_cast<char>(1 + gen() % 255);
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size());
    }
  }
}

}  // namespace
