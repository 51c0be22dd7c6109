#include "pc/commands/port_listing.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <string>

#include "pc/network_line/name_lookup.h"
#include "temp_files.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

// This machine's console and a port where the kernel found no UART, both
// character devices that a listing must not take for free serial lines.
TEST(PortListingTest, SaysAConsoleAndAPortWithoutAUart) {
  ktest::TempDir dir;
  const fs::path root = fs::canonical(dir.Path());
  dir.WriteFile(
      "consoles",
      "tty0                 -WU (E  p  )    4:7\nnull                 -W- (E  p  )    1:3\n");
  dir.WriteFile("tty/null/type", "0\n");
  dir.WriteFile("tty/zero/type", "4\n");
  Settings settings;
  settings.com_lines = {"/dev/null", "/dev/zero", "/dev/zero", "/dev/zero"};
  settings.com_names_dropped[2] = "mill-4";
  settings.com_name_dropped_origins[2] = {SettingOrigin::Kind::File, "/etc/kavendo.conf", 3};
  settings.com_name_dropped_lines[2] = "/dev/ttyUSB2";
  // Both stand in for ttys here, as sysfs tells of each device's class.
  fs::create_directories(root / "class" / "tty");
  for (const char* device : {"1:3", "1:5"}) {
    fs::create_directories(root / "char" / device);
    fs::create_directory_symlink(root / "class" / "tty", root / "char" / device / "subsystem");
  }
  const std::string listing = PortListing(settings, false,
                                          {(root / "serial").string(), (root / "tty").string(),
                                           (root / "consoles").string(), (root / "char").string()});
  EXPECT_NE(listing.find(
                "COM1:\n  line:     /dev/null (default)\n  device:   /dev/null\n  present:  yes, "
                "but the kernel found no UART behind it; it is this machine's console\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find(
                "COM2:\n  line:     /dev/zero (default)\n  device:   /dev/zero\n  present:  yes\n"),
            std::string::npos)
      << listing;
  // A name an earlier source gave another line is said, and not shown as the port's.
  EXPECT_NE(listing.find("COM3:\n  line:     /dev/zero (default)\n  name:     none - mill-4 "
                         "(/etc/kavendo.conf:3) names the machine on /dev/ttyUSB2, not on this "
                         "line\n  device:"),
            std::string::npos)
      << listing;
}

// A USB adapter as udev and sysfs show one: its by-id and by-path names, and
// the USB device above its tty with vendor, product and serial number; and a
// second adapter that no port maps.
TEST(PortListingTest, NamesAnAdapterByItsUdevNamesAndUsbIdentity) {
  ktest::TempDir dir;
  // The listing prints the device a link resolves to, so the expected paths must start from a root
  // whose own links are resolved; a temporary folder reached through a symlink would not match.
  const fs::path root = fs::canonical(dir.Path());
  dir.WriteFile("dev/ttyUSB0", "");
  dir.WriteFile("dev/ttyUSB1", "");
  const std::string by_id = "usb-FTDI_FT232R_USB_UART_A10K5XYZ-if00-port0";
  dir.MakeDir("serial/by-id");
  dir.MakeDir("serial/by-path");
  // A relative target is resolved from the folder that holds the link, so ../../dev leads from
  // serial/by-id back to dev under the root.
  fs::create_symlink("../../dev/ttyUSB0", root / "serial/by-id" / by_id);
  fs::create_symlink("../../dev/ttyUSB0",
                     root / "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
  fs::create_symlink("../../dev/ttyUSB1", root / "serial/by-id/usb-Prolific_PL2303-if00-port0");
  const std::string usb = "sys/devices/usb1/1-2/";
  for (const auto& [file, text] : {std::pair{"idVendor", "0403\n"},
                                   {"idProduct", "6001\n"},
                                   {"manufacturer", "FTDI\n"},
                                   {"product", "FT232R USB UART\n"},
                                   {"serial", "A10K5XYZ\n"}}) {
    dir.WriteFile(usb + file, text);
  }
  // The tty lies two levels below the identity files, so they are found only by climbing from
  // where the device link leads.
  dir.MakeDir(usb + "1-2:1.0/ttyUSB0");
  dir.MakeDir("sys/class/tty/ttyUSB0");
  fs::create_symlink(root / usb / "1-2:1.0/ttyUSB0", root / "sys/class/tty/ttyUSB0/device");

  Settings settings;
  settings.com_lines[0] = (root / "serial/by-id" / by_id).string();
  // A path that does not exist keeps COM2 to COM4 off the real devices of the machine running the
  // test.
  for (std::size_t n = 1; n < 4; ++n) settings.com_lines[n] = (root / "none").string();
  const std::string listing =
      PortListing(settings, false,
                  {(root / "serial").string(), (root / "sys/class/tty").string(),
                   (root / "consoles").string()});

  const std::string r = root.string();
  // Everything before "COM2:" is compared, so a field too many fails as well. ttyUSB0 is an
  // ordinary file here, hence the remark on the last line.
  EXPECT_EQ(listing.substr(0, listing.find("COM2:")),
            "COM1:\n"
            "  line:     " +
                settings.com_lines[0] +
                " (default)\n"
                "  device:   " +
                r +
                "/dev/ttyUSB0\n"
                "  by-id:    " +
                r + "/serial/by-id/" + by_id +
                "\n"
                "  by-path:  " +
                r +
                "/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
                "  usb:      0403:6001 FTDI FT232R USB UART, serial A10K5XYZ\n"
                "  present:  yes, but not a serial line (not a character device)\n");
  // ttyUSB0 must be absent, since COM1 reaches it through its by-id link. Without the heading,
  // find returns npos and substr throws.
  EXPECT_EQ(listing.substr(listing.find("Serial devices")),
            "Serial devices no port maps:\n"
            "  " +
                r + "/serial/by-id/usb-Prolific_PL2303-if00-port0 (" + r + "/dev/ttyUSB1)\n");
}

// The probe looks names up as a run does, and says a failure in a run's words.
TEST(PortListingTest, ProbeSaysANameThatDoesNotResolveAsARunDoes) {
  NameLookup lookup("no-such-host.invalid", "4001");
  while (!lookup.Done()) {
    pollfd p{lookup.Fd(), POLLIN, 0};
    poll(&p, 1, 100);
  }
  ASSERT_FALSE(lookup.reason.empty());
  EXPECT_EQ(ProbeServer("no-such-host.invalid", "4001", 1000), lookup.reason);
}

}  // namespace
}  // namespace pc
