// DOS paths from the command line and the environment, mapped onto a drive
// folder holding a few names in mixed case.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pc/dos/dos_errors.h"
#include "pc/dos/dos_paths.h"
#include "pc/settings.h"

namespace {
std::string root;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char templ[] = "/tmp/kavendo-fuzz-drive-XXXXXX";
  if (mkdtemp(templ) == nullptr) return 1;
  root = templ;
  mkdir((root + "/Pelm").c_str(), 0700);
  mkdir((root + "/Pelm/INFO").c_str(), 0700);
  mkdir((root + "/pelm").c_str(), 0700);
  std::ofstream(root + "/Pelm/INFO/x.inf") << "x";
  std::ofstream(root + "/ARCH.640") << "x";
  setenv("KAVENDO_DRIVE_C", root.c_str(), 1);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (letter != 'C') unsetenv((std::string("KAVENDO_DRIVE_") + letter).c_str());
  }
  pc::RereadSettings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view dos(reinterpret_cast<const char*>(data), size);
  const pc::HostPath host = pc::MapDosPath(dos);
  FUZZ_CHECK(host.dos_error == 0 || host.dos_error == pc::kDosPathNotFound);
  if (host.dos_error != 0) return 0;
  FUZZ_CHECK(!host.path.empty());
  FUZZ_CHECK(host.path.find('\0') == std::string::npos);
  const std::string_view name = dos.substr(0, dos.find('\0'));
  // A path on drive C: stays under its folder (".." is the host's to resolve).
  if (name.size() >= 2 && name[1] == ':' && (name[0] == 'c' || name[0] == 'C'))
    FUZZ_CHECK(host.path.compare(0, root.size(), root) == 0);
  // Other drives have no folder here.
  if (name.size() >= 2 && name[1] == ':' && name[0] != 'c' && name[0] != 'C') FUZZ_CHECK(false);
  return 0;
}
