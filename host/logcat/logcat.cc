// logcat stand-in: prints the records the liblog stand-in appended to $PXNE_LOGCAT_FILE, one
// "P/tag: text" line each. Knows -d (dump and exit, the only mode here) and -t N (the last N
// records); anything else is refused as logcat would.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>

namespace {

const char kPrioLetters[] = "??VDIWEFS";

bool ReadExact(FILE* f, size_t n, std::string* out) {
  out->resize(n);
  return n == 0 || fread(&(*out)[0], 1, n, f) == n;
}

}  // namespace

int main(int argc, char** argv) {
  long last = -1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-d") == 0) continue;
    if (strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
      char* end = nullptr;
      last = strtol(argv[++i], &end, 10);
      if (!end || *end != '\0' || last < 0) {
        fprintf(stderr, "logcat: bad line count\n");
        return 1;
      }
      continue;
    }
    fprintf(stderr, "logcat: unknown option %s\n", argv[i]);
    return 1;
  }
  const char* path = getenv("PXNE_LOGCAT_FILE");
  FILE* f = path ? fopen(path, "rb") : nullptr;
  std::deque<std::string> lines;
  if (f) {
    int prio;
    size_t tag_length, text_length;
    while (fscanf(f, "%d %zu %zu", &prio, &tag_length, &text_length) == 3 && fgetc(f) == '\n') {
      std::string tag, text;
      if (!ReadExact(f, tag_length, &tag) || !ReadExact(f, text_length, &text) || fgetc(f) != '\n') break;
      const char letter = (prio >= 0 && prio <= 8) ? kPrioLetters[prio] : '?';
      lines.push_back(std::string(1, letter) + "/" + tag + ": " + text);
      if (last >= 0 && lines.size() > static_cast<size_t>(last)) lines.pop_front();
    }
    fclose(f);
  }
  for (const auto& line : lines) printf("%s\n", line.c_str());
  return 0;
}
