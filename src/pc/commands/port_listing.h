// What each COM port maps to, for `kavendo --ports`: the line and where it was
// set, and for a device whether it is there, who holds it and whether this user
// may open it; for a network line its server. Told from the settings, stat,
// access checks, sysfs and /proc alone: no line is opened, since opening a
// serial device raises DTR and RTS, which can reset a machine, and the default
// /dev/ttyS0 may be this machine's console.
#pragma once

#include <string>

#include "pc/settings.h"

namespace pc {

// Where the names of the serial devices and their sysfs entries are found.
struct PortListingRoots {
  std::string dev_serial = "/dev/serial";  // by-id/ and by-path/, as udev makes them
  std::string sys_class_tty = "/sys/class/tty";
  std::string proc_consoles = "/proc/consoles";  // the kernel's consoles
  std::string sys_dev_char = "/sys/dev/char";    // each character device's class
};

// A block for each of COM1 to COM4, then the serial devices that no port maps,
// by their by-id names. With `probe`, each network line's server is asked
// whether it accepts a connection now (within a second, the name's lookup
// included, nothing sent): a connection makes a server open its device, so it
// is only done when asked.
std::string PortListing(const Settings& settings, bool probe, const PortListingRoots& roots = {});

// "" when a TCP server at host:port accepts a connection within `timeout_ms`,
// looked up as a run looks it up (closed again at once, nothing sent); else
// why not, a failed lookup in a run's words.
// With `heard`, what the server sends unasked in the first 200 ms after the
// connection, and whether it closed it.
struct ProbeHeard {
  std::string bytes;
  bool closed = false;
};
std::string ProbeServer(const std::string& host, const std::string& port, int timeout_ms,
                        ProbeHeard* heard = nullptr);

// The server row for what was heard on an rfc2217:// or tcp:// line: busy,
// telnet (with RFC 2217 or without) or raw, where the first bytes tell.
std::string HeardText(const ProbeHeard& heard, bool rfc2217);

}  // namespace pc
