/*
 * Builds one device-mapper message request in a fixed buffer and sends it with a single ioctl on
 * the control device.
 */
#include "dmmark.h"

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int dmMark(const char* name, const char* text) {
  // The request: the ioctl's header, then the target's message at data_start.
  alignas(dm_ioctl) char req[sizeof(dm_ioctl) + sizeof(dm_target_msg) + 256] = {};
  size_t at = sizeof(dm_ioctl) + sizeof(dm_target_msg);
  // The 6 is "mark " with its five characters plus the closing zero; a name or text that does not
  // fit is refused before anything is opened.
  if (std::strlen(name) >= DM_NAME_LEN || at + std::strlen(text) + 6 > sizeof req) return 0;
  dm_ioctl io{};
  io.version[0] = DM_VERSION_MAJOR;
  io.data_size = sizeof req;
  io.data_start = sizeof(dm_ioctl);
  std::strcpy(io.name, name);
  std::memcpy(req, &io, sizeof io);
  std::strcpy(req + at, "mark ");
  std::strcat(req + at, text);
  int fd = open("/dev/mapper/control", O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  int r = ioctl(fd, DM_TARGET_MSG, req);
  close(fd);
  return r == 0 ? 1 : 0;
}
