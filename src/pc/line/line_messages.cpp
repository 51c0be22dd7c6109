/*
 * Builds the one-line error texts for a port and passes on the loss of its line. Port names and
 * places go through EscapedText, and LineErrorMessage hands lost lines and errors without wording
 * of their own to LineReasonMessage. ReportLineLost defers its text, then calls the one hook held
 * here.
 */
#include "pc/line/line_messages.h"

#include <cerrno>
#include <cstring>

#include "pc/hook_slot.h"
#include "pc/process/process_exit.h"
#include "pc/text_escape.h"

namespace pc {

namespace {
LineLostHook line_lost_hook = nullptr;
}

void ReportLineLost(const std::string& name, const std::string& where, const std::string& reason) {
  DeferExitMessage(LineReasonMessage(name, where, reason, true));
  // The hook gets the bare reason, without the port or place.
  if (line_lost_hook != nullptr) line_lost_hook(reason);
}

void SetLineLostHook(LineLostHook hook) {
  SetHookSlot(line_lost_hook, hook, "line lost");
}

std::string LineReasonMessage(const std::string& name, const std::string& where,
                              const std::string& reason, bool lost) {
  return "kavendo: " + EscapedText(name) + " (" + EscapedText(where) +
         "): " + (lost ? "line lost - " : "") + EscapedText(reason);
}

std::string LineErrorMessage(const std::string& name, const std::string& path, int error, bool lost,
                             const std::string& detail) {
  const std::string port = "kavendo: " + EscapedText(name) + " (" + EscapedText(path) + ")";
  // Tested before the switch, so a line lost with EACCES reads "line lost - " and its detail is
  // not used.
  if (lost) return LineReasonMessage(name, path, std::strerror(error), true);
  switch (error) {
    case EACCES:
    case EPERM:
      return port + ": " + std::strerror(error) + (detail.empty() ? "" : " - " + detail);
    case EBUSY:
    case EWOULDBLOCK:
      return port + (detail.empty() ? " is locked by another process" : " is in use by " + detail);
    case ENOTTY:
      return port + ": not a serial line (" + std::strerror(error) + ")";
    default:
      return LineReasonMessage(name, path, std::strerror(error), false);
  }
}

}  // namespace pc
