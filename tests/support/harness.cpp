#include "harness.h"

namespace ktest {

PtyOptions KavendoRun(const TempDir& dir, std::vector<std::string> args) {
  PtyOptions options;
  options.program = KAVENDO_BINARY;
  options.args = std::move(args);
  options.env["KAVENDO_DRIVE_C"] = dir.Str();
  options.cwd = dir.Str();
  return options;
}

PtyOptions UploadRun(const TempDir& dir, const std::string& archive, const std::string& line_path) {
  PtyOptions options = KavendoRun(dir, {archive, "com2:"});
  options.env["KAVENDO_COM2"] = line_path;
  return options;
}

}  // namespace ktest
