// libFuzzer target: the key decoder against the independent splitter of
// keys_model over arbitrary bytes. The first byte chooses the terminal's
// text: odd for UTF-8, even for a single-byte character set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "keys_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string wrong = checkDecoder(data + 1, size - 1, data[0] & 1);
  if (!wrong.empty()) {
    fprintf(stderr, "%s\n", wrong.c_str());
    abort();
  }
  return 0;
}
