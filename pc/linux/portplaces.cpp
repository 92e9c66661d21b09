// portplaces — where the Linux machine keeps its tables of serial ports: the
// user's under the XDG configuration folder, the system's under the build's
// SYSCONFDIR.
#include <cstdio>
#include <cstdlib>

#include "com_devices.h"

int portTablePlaces(const char* tableDir, char (*places)[portNameRoom], int n) {
  if (n < 2) return 0;
  // The XDG rule: an XDG_CONFIG_HOME that is not absolute is ignored.
  const char* config = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  places[0][0] = 0;
  if (config && config[0] == '/')
    snprintf(places[0], portNameRoom, "%s/exchtools/ports", config);
  else if (home && home[0])
    snprintf(places[0], portNameRoom, "%s/.config/exchtools/ports", home);
  snprintf(places[1], portNameRoom, "%s/ports", tableDir);
  return 2;
}
