// retry.h — the Linux backend's system calls, tried again while a caught
// signal cuts them short.
//   again   the call's result once it was not cut short (EINTR)
#pragma once

#include <cerrno>

// Calls `call` until it does not fail with EINTR; its last result.
template <class Call>
auto again(Call call) {
  auto r = call();
  while (r < 0 && errno == EINTR) r = call();
  return r;
}
