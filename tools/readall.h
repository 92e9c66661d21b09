// readall.h — what the tools (boardsim, cp866lit) share.
//   readAll   a whole file into a string
#pragma once

#include <cstdio>
#include <string>

// Appends the bytes of the file `name` to *data; false when it cannot be
// opened or a read fails.
inline bool readAll(const char* name, std::string* data) {
  FILE* f = fopen(name, "rb");
  if (!f) return false;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) data->append(buf, got);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}
