// retry_linux.h — Linux system calls carried on through what cuts them
// short: a caught signal, a write that took only part of a block.
//   again     a call's result once a signal did not cut it short (EINTR)
//   writeAll  a block written whole, or the failure that stopped it
//
// A descriptor with O_NONBLOCK fails with EAGAIN once it is full, here as
// anywhere: its callers wait for it in their own way.
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>
#include <unistd.h>

// Calls `call` until it does not fail with EINTR; its last result.
template <class Call>
auto again(Call call) {
  auto r = call();
  while (r < 0 && errno == EINTR) r = call();
  return r;
}

// Writes the n bytes of `p` to `fd`, going on after interruptions and short
// writes. Returns n, or -1 when a write failed (a full disk, a size limit:
// errno says which) or took nothing. *done, unless nullptr, gets how many
// went in either way: what came before a failure stays written.
inline ssize_t writeAll(int fd, const void* p, size_t n, size_t* done = nullptr) {
  const char* from = static_cast<const char*>(p);
  size_t put = 0;
  ssize_t r = 0;
  while (put < n && (r = again([&] { return write(fd, from + put, n - put); })) > 0) put += static_cast<size_t>(r);
  if (done) *done = put;
  return put == n ? static_cast<ssize_t>(n) : -1;
}
