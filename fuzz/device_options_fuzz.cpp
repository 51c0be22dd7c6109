// kavendo-device's command line: any arguments are taken or refused with a
// message, never half-read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "options.h"

// Input: arguments separated by NUL.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"kavendo-device", ""};
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  device::Options options;
  std::string error;
  const bool ok = device::ParseOptions(static_cast<int>(args.size()), argv.data(), options, error);
  FUZZ_CHECK(ok == error.empty());
  if (!ok) return 0;
  FUZZ_CHECK(options.echo_delay_ms >= 0 && options.echo_delay_ms <= 60000);
  FUZZ_CHECK(options.baud <= 4000000);
  // The same arguments read again give the same options.
  device::Options again;
  FUZZ_CHECK(device::ParseOptions(static_cast<int>(args.size()), argv.data(), again, error));
  FUZZ_CHECK(again.port == options.port && again.transcript == options.transcript &&
             again.output == options.output && again.before_dc2 == options.before_dc2 &&
             again.before_esc == options.before_esc && again.baud == options.baud);
  return 0;
}
