#include "pc/uart/line_kind.h"

#include "pc/uart/host_line.h"

namespace pc {

std::unique_ptr<UartHost> OpenHostLine(const std::string& name, const std::string& setting) {
  return std::make_unique<HostLine>(name, setting);
}

}  // namespace pc
