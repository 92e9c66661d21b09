// guest.h — a small Linux machine under QEMU for the tests that need a real
// kernel: real serial drivers (8250, ftdi_sio), a disk that keeps only what
// was flushed (dm-log-writes). Debian's kernel and busybox (tests/vm/mkguest);
// TCG, never KVM; QEMU gets only the sockets and files the test names.
//   guestUnavailable  why no guest can boot here; "" when one can
//   GUEST_REQUIRED()  skips the test saying why (a failure in CI: tests/support/main.cpp)
//   GuestOptions      the machine: files copied in, the test's chardevs and devices
//     addSerial         a 16550A at an I/O base, its line a socket (telnet=on: breaks); a PC's
//     addFirstUart      the machine's first UART (a PC's ttyS0, an ARM machine's PL011 ttyAMA0)
//     addUsbSerial      an FTDI adapter (usb-serial on qemu-xhci), for device_del/add
//     addConsole        a virtio console (/dev/hvc2, hvc3, ... in order), its line a socket
//     addDisk           a raw image as a virtio disk (/dev/vda, vdb, ... in order)
//   Guest             a booted machine; ended (its QEMU killed by pid) with the object
//     run               a shell script in the guest: exit status, stdout, stderr
//     put               a file written in the guest, byte for byte (a path without blanks)
//     connect           the test's end of a socket chardev
//     qmp               one QMP command and its answer
//     stop              ends the machine now (its disk images then hold what it wrote)
//     kernelLog         what the guest's kernel printed
//
// The machine is the build's architecture's: a PC, or for an arm64 build
// QEMU's virt machine with Debian's arm64 kernel (mkguest OUT arm64), whose
// serial lines are its PL011 and USB adapters.
// The guest boots from tests/vm/init with its control console on /dev/hvc0
// and the kernel's messages on /dev/hvc1. Each command runs as `sh` in /tmp
// with standard input /dev/null; a command that leaves a program running in
// the background redirects that program's output itself. busybox's sh runs
// its own applets before any program on PATH: name e2fsprogs' by path
// (/sbin/mke2fs, /sbin/e2fsck). A boot takes about 2.5 s; a test that needs
// several machines' worth of checks runs them in one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

// Why no guest can boot here (no QEMU, no kernel package: mkguest's reason),
// or "" when one can.
std::string guestUnavailable();

#define GUEST_REQUIRED()                               \
  do {                                                 \
    std::string guestWhy_ = guestUnavailable();        \
    if (!guestWhy_.empty()) GTEST_SKIP() << guestWhy_; \
  } while (0)

struct GuestFile {
  std::string host;   // a file on the host
  std::string guest;  // where it goes in the guest; its libraries (ldd) go to their own paths
};

struct GuestSocket {
  std::string id;  // the chardev's id
  bool telnet;     // telnet=on: the test's end speaks telnet (IAC BRK is a break)
};

struct GuestOptions {
  std::vector<GuestFile> files;       // copied into the initramfs, mode and all
  std::vector<GuestSocket> sockets;   // chardevs on Unix sockets; QEMU listens, the test connects
  std::vector<std::string> args;      // QEMU arguments for the devices on them
  bool qmp = true;                    // a QMP socket for qmp() (and to have a hung guest's tasks shown)
  int memoryMiB = 512;
  int consoles = 0;                   // virtio consoles added so far (addConsole)
  int disks = 0;                      // virtio disks added so far (addDisk)
  bool xhci = false;                  // the USB controller is there (addUsbSerial)
};

// A 16550A UART at `iobase` with `irq`, its line the socket `id`: in the guest
// /dev/ttyS0 .. ttyS3 for 0x3F8, 0x2F8, 0x3E8, 0x2E8. With `telnet`, QEMU
// opens the connection with its telnet negotiation (IAC ...), and takes
// IAC BRK from the test as a break on the line.
void addSerial(GuestOptions& o, const std::string& id, unsigned iobase, unsigned irq, bool telnet = false);
// The machine's first UART, its line the socket `id`; returns its device in
// the guest: a PC's 16550A at 0x3F8, IRQ 4 (/dev/ttyS0), or the PL011 of
// QEMU's virt machine (/dev/ttyAMA0, at memory 0x9000000), the UART an ARM
// board such as a Raspberry Pi has on its pins.
std::string addFirstUart(GuestOptions& o, const std::string& id);
// An FTDI FT232 on the guest's USB (/dev/ttyUSB0 once its socket is
// connected); `id` is its chardev and its device id for device_del.
void addUsbSerial(GuestOptions& o, const std::string& id);
// A virtio console whose line is the socket `id`; returns its guest device.
std::string addConsole(GuestOptions& o, const std::string& id);
// A raw image file as a virtio disk; returns its guest device (/dev/vda ...).
std::string addDisk(GuestOptions& o, const std::string& image);

struct GuestRun {
  int status;       // the script's exit status; -1 if no answer came (the guest is then ended)
  std::string out;  // its standard output, byte for byte
  std::string err;  // its standard error (or why no answer came)
};

class Guest {
 public:
  // Boots the machine and waits for its control console. On failure,
  // booted() is false and why() says what happened (the test fails on it).
  explicit Guest(const GuestOptions& o = {});
  ~Guest();
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;

  bool booted() const { return ctl_ >= 0; }
  const std::string& why() const { return why_; }
  const std::string& dir() const { return dir_; }  // the host folder of its sockets and logs

  GuestRun run(const std::string& script, double timeoutSeconds = 120);
  bool put(const std::string& guestPath, const std::string& bytes);
  // Connects to the socket chardev `id` (retrying while QEMU is not yet
  // listening); returns the descriptor, which the test closes, or -1.
  int connect(const std::string& id);
  // Sends one QMP command (a JSON object) and returns the answer's line
  // ({"return": ...} or {"error": ...}), events skipped; "" on no answer.
  std::string qmp(const std::string& json, double timeoutSeconds = 30);
  void stop();
  std::string kernelLog() const;

 private:
  std::string dir_, why_;
  pid_t pid_ = -1;
  int ctl_ = -1, qmp_ = -1;
  unsigned next_ = 0;
  std::string pending_;  // control console bytes read past an answer
  bool readUntil(const std::string& marker, double deadline);
  bool readExactly(size_t n, std::string& into, double deadline);
  bool fill(double deadline);
  void fail(const std::string& what);
  void showTasks();
};

// Writes a newc cpio archive of `files` (with their parent folders) to
// `path`; the kernel unpacks it over the base initramfs. Returns 1 or 0.
int writeCpio(const std::string& path, const std::vector<GuestFile>& files);
