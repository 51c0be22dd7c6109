/*
 * Tries the setting as a network address first; whatever does not parse as one is taken as a local
 * path.
 */
#include "pc/uart/line_kind.h"

#include "pc/local_line/host_line.h"
#include "pc/network_line/network_line.h"
#ifdef KAVENDO_HAVE_GENSIO
#include "pc/network_line/gensio_link.h"
#endif

namespace pc {

std::unique_ptr<UartHost> OpenHostLine(const std::string& name, const std::string& setting) {
  std::optional<NetworkAddress> address = ParseNetworkAddress(setting);
  if (!address) return std::make_unique<HostLine>(name, setting);
  std::string reason = address->invalid;
  std::unique_ptr<NetworkLink> link;
  if (reason.empty()) {
#ifdef KAVENDO_HAVE_GENSIO
    link = ConnectGensio(*address, reason);
#else
    reason = "this build has no network lines (it was made without libgensio)";
#endif
  }
  // An invalid address still yields a line, with a null link and the reason, so the caller has an
  // object to ask.
  return std::make_unique<NetworkLine>(name, std::move(*address), std::move(link), reason);
}

}  // namespace pc
