/*
 * Builds the text that tells what each COM port leads to, then lists the by-id serial devices that
 * no port maps. A port's line that parses as a network address is described from the address, and
 * from a probe if one was asked for; any other line is taken as a device path, resolved through
 * its links and looked up in sysfs, /proc and the line locks. A probe runs lookup, connection and
 * a short listen in that order, and what it heard is then put into words for the server row.
 */
#include "pc/commands/port_listing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "pc/clock.h"
#include "pc/local_line/line_access.h"
#include "pc/local_line/line_holder.h"
#include "pc/network_line/name_lookup.h"
#include "pc/network_line/network_line.h"
#include "pc/network_line/telnet_look.h"
#include "pc/text_escape.h"

namespace pc {

namespace {

namespace fs = std::filesystem;

// Covers the name lookup and the connection together. The listening time comes on top, so one
// probed port can take about 1.2 seconds.
constexpr int kProbeMillis = 1000;
// How long the probe listens to a server that took its connection.
constexpr int kListenMillis = 200;

// Values line up at column 12: "  by-id:" is 8 characters and gets 4 spaces. A label too long for
// that still gets one space, since the width is never less than its own size plus 1.
std::string Field(const std::string& label, const std::string& value) {
  std::string padded = "  " + label + ":";
  padded.resize(std::max<std::size_t>(padded.size() + 1, 12), ' ');
  return padded + value + "\n";
}

std::string Resolved(const std::string& path) {
  std::error_code error;
  // Fails for a path that does not exist; the path then comes back as given, so an unplugged
  // device can still be named and compared.
  const fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical.string();
}

// The names under `folder` (a by-id or by-path folder) that lead to `device`.
std::vector<std::string> NamesFor(const std::string& folder, const std::string& device) {
  std::vector<std::string> names;
  std::error_code ignored;
  // With the error code, a folder that is missing or cannot be opened gives an empty range instead
  // of an exception, and so no names.
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (Resolved(entry.path().string()) == device) names.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting keeps the listing the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be read gives "", which callers use to leave out attributes a device does not
// have.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// The USB device a tty belongs to, from the nearest sysfs folder above it with
// a vendor number: "0403:6001 FTDI FT232R USB UART, serial A10K5XYZ"; "" for none.
std::string UsbOf(const std::string& sys_class_tty, const std::string& device) {
  std::error_code error;
  // The link has to be resolved before the walk: parent_path only cuts the text of a path, so
  // climbing from the unresolved one would stay in the class folder instead of reaching the
  // device's parents.
  fs::path at =
      fs::canonical(fs::path(sys_class_tty) / fs::path(device).filename() / "device", error);
  if (error) return {};
  // Climbs one folder at a time and stops at the root, which has no relative path; a tty with no
  // USB device above it ends there with "".
  for (; at.has_relative_path(); at = at.parent_path()) {
    if (!fs::exists(at / "idVendor", error)) continue;
    std::string text = FirstLine(at / "idVendor") + ":" + FirstLine(at / "idProduct");
    for (const char* file : {"manufacturer", "product"}) {
      const std::string value = FirstLine(at / file);
      if (!value.empty()) text += " " + value;
    }
    const std::string serial = FirstLine(at / "serial");
    if (!serial.empty()) text += ", serial " + serial;
    return EscapedText(text);
  }
  return {};
}

// Whether the kernel writes its console to the tty `name` ("ttyS0"), as
// /proc/consoles lists it: an upload there would go to the machine's own console.
bool IsConsole(const std::string& proc_consoles, const std::string& name) {
  std::ifstream in(proc_consoles);
  std::string line;
  while (std::getline(in, line)) {
    // The whole first word is compared, so "ttyS1" does not match a line for "ttyS10".
    if (line.substr(0, line.find(' ')) == name) return true;
  }
  return false;
}

// The sysfs class of a character device ("tty", "mem"); "" where sysfs has no
// entry for it, as for a pseudo-terminal's.
std::string CharDeviceClass(const std::string& sys_dev_char, const struct stat& st) {
  std::error_code error;
  const fs::path entry =
      fs::path(sys_dev_char) /
      (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) / "subsystem";
  // The subsystem entry is a link to the class's folder, so the last part of its resolved path is
  // the class name.
  const fs::path subsystem = fs::canonical(entry, error);
  return error ? std::string() : subsystem.filename().string();
}

std::string HeldText(const std::string& device) {
  const std::string holder = LineLockHolder(device);
  // A lock names its holder directly, so it is asked first; a process that has the device open
  // without a lock is looked for only when there is none.
  if (!holder.empty()) return "by " + holder;
  const std::string opener = LineOpener(device);
  return opener.empty() ? "no" : "no lock, but open in " + opener;
}

std::string DescribeDevice(const std::string& line, const PortListingRoots& roots) {
  const std::string device = Resolved(line);
  std::string text = Field("device", EscapedText(device));
  for (const char* kind : {"by-id", "by-path"}) {
    for (const std::string& name : NamesFor(roots.dev_serial + "/" + kind, device)) {
      text += Field(kind, EscapedText(name));
    }
  }
  if (const std::string usb = UsbOf(roots.sys_class_tty, device); !usb.empty()) {
    text += Field("usb", usb);
  }
  struct stat st {};
  // This check and the two after it return early, so the held and access rows appear only for
  // something that may be a serial line. The stat result is also what the access advice is drawn
  // from.
  if (stat(device.c_str(), &st) != 0)
    return text + Field("present", std::string("no - ") + strerror(errno));
  if (!S_ISCHR(st.st_mode))
    return text + Field("present", "yes, but not a serial line (not a character device)");
  // An empty class is let through, because a pseudo-terminal has no sysfs entry and is still
  // usable as a line.
  if (const std::string kind = CharDeviceClass(roots.sys_dev_char, st);
      !kind.empty() && kind != "tty") {
    return text + Field("present", "yes, but not a serial line (a character device of class " +
                                       EscapedText(kind) + ", not a tty)");
  }
  const std::string name = fs::path(device).filename().string();
  // A 8250 port the kernel probed and found no UART at still has its device file.
  const bool no_uart = FirstLine(fs::path(roots.sys_class_tty) / name / "type") == "0";
  std::string present = no_uart ? "yes, but the kernel found no UART behind it" : "yes";
  if (IsConsole(roots.proc_consoles, name)) present += "; it is this machine's console";
  text += Field("present", present);
  text += Field("held", HeldText(device));
  const bool may = MayOpenForReadAndWrite(device);
  return text + Field("access", may ? "this user may open it" : "no - " + AccessAdvice(st));
}

std::string DescribeNetwork(const NetworkAddress& address, bool probe) {
  if (!address.invalid.empty())
    return Field("network", "not usable - " + EscapedText(address.invalid));
  std::string text = Field("network", address.rfc2217 ? "RFC 2217 server" : "raw TCP server");
  text += Field("host", EscapedText(address.host));
  text += Field("port", EscapedText(address.port));
  if (!probe) {
    return text + Field("server",
                        "not asked (--ports --probe asks; a connection makes the server "
                        "open its device)");
  }
  ProbeHeard heard;
  // An empty answer means the connection was made, and only then does `heard` hold anything worth
  // describing.
  const std::string refused = ProbeServer(address.host, address.port, kProbeMillis, &heard);
  return text + Field("server", refused.empty() ? HeardText(heard, address.rfc2217)
                                                : "no connection - " + EscapedText(refused));
}

// The port's name and where it was given, or the name an earlier source gave
// another line, which this one does not carry.
std::string NameRow(const Settings& settings, std::size_t n) {
  if (!settings.com_names[n].empty()) {
    return Field("name", EscapedText(settings.com_names[n]) + " (" +
                             OriginText(settings.com_name_origins[n]) + ")");
  }
  const std::string left_behind = LeftBehindName(settings, n);
  return left_behind.empty() ? std::string() : Field("name", "none - " + left_behind);
}

std::string DescribePort(const Settings& settings, const ComPort& port, bool probe,
                         const PortListingRoots& roots) {
  // Table rows count from 0 but PortLineOf takes the port's number, so row 0 asks for 1.
  const PortLine line = PortLineOf(settings, static_cast<int>(port.index + 1));
  std::string text(port.port_name);
  if (!line.name.empty()) text += " " + EscapedText(line.name);
  text += "\n" + Field("line", EscapedText(line.line) + " (" + OriginText(line.origin) + ")");
  text += NameRow(settings, port.index);
  const std::optional<NetworkAddress> address = ParseNetworkAddress(line.line);
  return text + (address ? DescribeNetwork(*address, probe) : DescribeDevice(line.line, roots));
}

std::string UnmappedDevices(const Settings& settings, const PortListingRoots& roots) {
  std::vector<std::string> mapped;
  // Both sides are resolved before they are compared, so a port set through a by-path name or
  // another link still counts as mapping the device behind a by-id entry.
  for (const std::string& line : settings.com_lines) mapped.push_back(Resolved(line));
  const std::string by_id = roots.dev_serial + "/by-id";
  std::vector<std::pair<std::string, std::string>> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(by_id, ignored)) {
    const std::string device = Resolved(entry.path().string());
    if (std::find(mapped.begin(), mapped.end(), device) == mapped.end()) {
      found.emplace_back(entry.path().string(), device);
    }
  }
  std::sort(found.begin(), found.end());
  std::string text = "Serial devices no port maps:\n";
  if (found.empty()) return text + "  none in " + EscapedText(by_id) + "\n";
  for (const auto& [name, device] : found) {
    text += "  " + EscapedText(name) + " (" + EscapedText(device) + ")\n";
  }
  return text;
}

// Waits for a connection under way on `fd` until `deadline`; its error, or
// ETIMEDOUT.
int ConnectionResult(int fd, std::int64_t deadline) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    // Rounds down to whole milliseconds, so less than one left counts as timed out.
    const std::int64_t left = (deadline - NowMicros()) / 1000;
    if (left <= 0) return ETIMEDOUT;
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? ETIMEDOUT : errno;
    int error = 0;
    socklen_t size = sizeof error;
    // Writability only says that the attempt has ended. SO_ERROR holds how: 0 for connected, else
    // the errno of the failure.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
}

// What the server sends of itself in its first moments, nothing sent to it.
void Listen(int fd, ProbeHeard& heard) {
  const std::int64_t until = NowMicros() + std::int64_t{kListenMillis} * 1000;
  char buffer[512];
  // At most 512 bytes are gathered over all reads; each recv asks only for the room left, so 500
  // already heard allow 12 more.
  while (heard.bytes.size() < sizeof buffer) {
    const std::int64_t left = (until - NowMicros()) / 1000;
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or is interrupted falls through to the recv, which does not block; the
    // loop then ends by the time check above.
    if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
    const ssize_t got = recv(fd, buffer, sizeof buffer - heard.bytes.size(), MSG_DONTWAIT);
    if (got > 0) heard.bytes.append(buffer, static_cast<std::size_t>(got));
    // A failure such as a reset counts as closed, just like an orderly end; only "nothing there
    // yet" and an interruption keep the loop going.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      heard.closed = true;
      return;
    }
  }
}

bool IsTelnet(const std::string& bytes) {
  // Telnet commands start with FF and a second byte from FA to FE. FF FF is excluded because it
  // stands for a plain data byte FF.
  return bytes.size() >= 2 && bytes[0] == '\xFF' && static_cast<unsigned char>(bytes[1]) >= 0xFA &&
         static_cast<unsigned char>(bytes[1]) != 0xFF;
}

// WILL or DO COM-PORT-OPTION, as an RFC 2217 server offers it.
bool OffersRfc2217(const std::string& bytes) {
  return bytes.find("\xFF\xFB\x2C") != std::string::npos ||
         bytes.find("\xFF\xFD\x2C") != std::string::npos;
}

}  // namespace

std::string HeardText(const ProbeHeard& heard, bool rfc2217) {
  const bool telnet = IsTelnet(heard.bytes);
  // Tested before the protocol, so a server that negotiates telnet and then hangs up is reported
  // as busy or closing, not as accepting.
  if (heard.closed) {
    const std::string words = ServerWords(heard.bytes, telnet);
    if (words.empty()) return "closes a connection at once, saying nothing (busy?)";
    return "busy - it said \"" + EscapedText(words) + "\" and closed the connection";
  }
  const std::string accepts = "accepts a connection now; ";
  if (heard.bytes.empty())
    return accepts + "said nothing in " + std::to_string(kListenMillis) +
           " ms (a raw port, or a server that waits to be asked)";
  if (!telnet)
    return accepts + "raw (its first bytes are not telnet)" + (rfc2217 ? ": use tcp://" : "");
  if (OffersRfc2217(heard.bytes))
    return accepts + "speaks RFC 2217" + (rfc2217 ? "" : ": use rfc2217://");
  return accepts + "speaks telnet, not offering RFC 2217";
}

std::string ProbeServer(const std::string& host, const std::string& port, int timeout_ms,
                        ProbeHeard* heard) {
  // One deadline serves the lookup and all addresses in turn, so a first address that never
  // answers can use up the time of those after it.
  const std::int64_t deadline = NowMicros() + std::int64_t{timeout_ms} * 1000;
  // 1000 reads as "1 s", 1500 as "1500 ms".
  const std::string within = timeout_ms % 1000 == 0 ? std::to_string(timeout_ms / 1000) + " s"
                                                    : std::to_string(timeout_ms) + " ms";
  // The lookup is the run's own, and the time limit covers it.
  NameLookup lookup(host, port);
  while (!lookup.Done()) {
    const std::int64_t left = deadline - NowMicros();
    if (left <= 0) return "the name server did not answer within " + within;
    pollfd p{lookup.Fd(), POLLIN, 0};
    // Rounded up, so 400 microseconds left wait 1 ms; rounded down, poll would get 0 and the loop
    // would spin until the deadline.
    poll(&p, 1, static_cast<int>((left + 999) / 1000));
  }
  if (lookup.addresses.empty()) return lookup.reason;
  // Each address overwrites this with its own outcome, so when all fail the reason given is that
  // of the last one tried.
  int last = ETIMEDOUT;
  for (const ResolvedAddress& a : lookup.addresses) {
    const auto* address = reinterpret_cast<const sockaddr*>(&a.address);
    const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = errno;
      continue;
    }
    // The socket is non-blocking, so connect usually returns at once with EINPROGRESS and the
    // outcome has to be waited for.
    last = connect(fd, address, a.length) == 0 ? 0 : errno;
    if (last == EINPROGRESS) last = ConnectionResult(fd, deadline);
    if (last == 0 && heard != nullptr) Listen(fd, *heard);
    // Reached on success and failure alike, before the break, so no descriptor outlives its turn
    // in the loop.
    close(fd);
    if (last == 0) break;
  }
  if (last == 0) return {};
  if (last == ETIMEDOUT) return "no answer within " + within;
  return strerror(last);
}

std::string PortListing(const Settings& settings, bool probe, const PortListingRoots& roots) {
  std::string text;
  // Ports are described one after another, so with `probe` the waits for several network lines add
  // up.
  for (const ComPort& port : kComPorts) text += DescribePort(settings, port, probe, roots);
  return text + UnmappedDevices(settings, roots);
}

}  // namespace pc
