/*
 * Turns the command line into Options and holds the help text. ParseOptions goes through the
 * arguments from left to right and offers each first to SetFlag, then to the table of options with
 * values, whose setters check the text and store the result. A setter answers with nullptr or with
 * what it expected, and ParseOptions builds the user's message from that. Later arguments
 * overwrite earlier ones, so of --once, --serve and --sessions, which share one field, the last
 * wins. After a failure the options may be partly filled.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace device {

// Printed with fputs, so a percent sign needs no doubling. The defaults named here are set in
// Options and the exit statuses in main, so a change there has to be made here as well.
const char kUsage[] =
    "usage: kavendo-device [options]\n"
    "\n"
    "Plays the device's side of the upload protocol. Without --port it opens a new\n"
    "pseudo-terminal and prints its path as the first line of standard output: give\n"
    "that path to kavendo as KAVENDO_COMn.\n"
    "\n"
    "The session: wait for DLE; send the --before-dc2 bytes and then DC2, each after\n"
    "the previous one's echo came back; echo every archive byte up to EOT; after the\n"
    "closing DLE send the --before-esc bytes and then ESC, whose echo ends the\n"
    "session.\n"
    "\n"
    "  --port PATH           serve this device instead of a new pseudo-terminal\n"
    "  --line-settings       set 9600 baud, 7 data bits, odd parity, 1 stop bit on it\n"
    "  --before-dc2 HH,HH    bytes (hex) sent after DLE, before DC2\n"
    "  --before-esc HH,HH    bytes (hex) sent after the closing DLE, before ESC\n"
    "  --echo MODE           archive echo: same (default), none, xor:HH, fixed:HH\n"
    "  --echo-delay-ms N     wait N ms more before each archive echo\n"
    "  --chatter-ms N        once the system has opened the line (on a pseudo-\n"
    "                        terminal of its own, when the line's settings change;\n"
    "                        elsewhere at once), send '*' every millisecond for N ms,\n"
    "                        as a device still talking from before does\n"
    "  --baud N              pace the line as N baud: every byte each way takes a\n"
    "                        10-bit frame, so an echo goes out two frames after the\n"
    "                        system's byte came in (for a pseudo-terminal, which has\n"
    "                        no line time of its own)\n"
    "  --transcript FILE     every byte each way: microseconds since start, '>' sent\n"
    "                        to the system or '<' received from it, the byte in hex\n"
    "  --output FILE         the archive bytes received, normally ending with EOT\n"
    "  --silent              never send anything (a dead device)\n"
    "  --once                end after one session (the default)\n"
    "  --sessions N          serve N sessions one after another on the same line\n"
    "  --serve               serve sessions one after another until stopped\n"
    "  --help                this text\n"
    "  --version             the version\n"
    "\n"
    "With more than one session, each result line starts with \"session N: \", a\n"
    "session the system broke off is followed by the next, each session starts\n"
    "with this side of the line emptied, and the transcript and output files are\n"
    "rewritten after each session.\n"
    "\n"
    "Exit status: 0 after completed sessions; 1 when the line closed or the device\n"
    "was stopped during a session (the transcript and output are still written);\n"
    "2 for a bad command line; 3 when the line could not be opened or a file not\n"
    "written.\n";

namespace {

// Takes one or two digits in either case, with or without 0x: "D", "0D" and "0x0D" all give 13.
// byte is written only on success.
bool ParseHexByte(std::string_view text, std::uint8_t& byte) {
  if (text.size() >= 2 && (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")) {
    text.remove_prefix(2);
  }
  // A bare "0x" is empty by now. Two digits at most keep the value within 255, so the cast below
  // loses nothing.
  if (text.empty() || text.size() > 2) return false;
  unsigned value = 0;
  for (const char c : text) {
    // Each digit moves the earlier one up four bits: "1B" gives 1, then 16 + 11 = 27.
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  byte = static_cast<std::uint8_t>(value);
  return true;
}

// Replaces the list rather than adding to it. Empty text is a valid empty list, but an empty item,
// as in "41,,0D", is refused by ParseHexByte. After a failure the list keeps the bytes read before
// it.
bool ParseHexList(std::string_view text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::uint8_t byte = 0;
    // Without a further comma, find gives npos and substr takes the whole rest.
    if (!ParseHexByte(text.substr(0, comma), byte)) return false;
    bytes.push_back(byte);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // The loop would simply end on empty text, and "41," would pass as one byte.
    if (text.empty()) return false;
  }
  return true;
}

// "xor:20" gives kXor with 0x20, so a received 0x41 goes back as 0x61. With a bad byte the kind is
// already changed when false is returned, so the caller must not go on with the options.
bool ParseEcho(std::string_view text, EchoMode& echo) {
  if (text == "same") {
    echo = {EchoMode::Kind::kSame, 0};
    return true;
  }
  if (text == "none") {
    echo = {EchoMode::Kind::kNone, 0};
    return true;
  }
  for (const auto& [prefix, kind] :
       {std::pair{std::string_view("xor:"), EchoMode::Kind::kXor},
        std::pair{std::string_view("fixed:"), EchoMode::Kind::kFixed}}) {
    // substr stops at the end of a shorter text, so the comparison fails without reading past it.
    if (text.substr(0, prefix.size()) == prefix) {
      echo.kind = kind;
      return ParseHexByte(text.substr(prefix.size()), echo.value);
    }
  }
  return false;
}

// Decimal only, from 0 to max. strtol skips leading blanks and takes a plus sign, so these pass as
// well.
bool ParseNumber(const std::string& text, long max, long& number) {
  // strtol would turn empty text into 0 with end on the final null, which the check below accepts.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno when the number does not fit but does not clear it on success, so an old
  // error would be taken for an overflow.
  errno = 0;
  number = std::strtol(text.c_str(), &end, 10);
  // end must be at the final null, which refuses "12ms" and text without digits.
  return errno == 0 && *end == '\0' && number >= 0 && number <= max;
}

// The options that need no value; false when `arg` is none of them.
bool SetFlag(const std::string& arg, Options& options) {
  if (arg == "--help" || arg == "-h") {
    options.help = true;
  } else if (arg == "--version") {
    options.version = true;
  } else if (arg == "--line-settings") {
    options.line_settings = true;
  } else if (arg == "--silent") {
    options.silent = true;
  } else if (arg == "--once") {
    options.sessions = 1;
  } else if (arg == "--serve") {
    options.sessions = 0;
  } else {
    return false;
  }
  return true;
}

// An option with a value: its name, and what sets it (nullptr) or what was
// expected instead.
struct ValueOption {
  // Compared with the whole argument, so shortened names are not found.
  std::string_view name;
  // The lambdas below capture nothing, which lets them convert to a plain function pointer; what a
  // setter needs has to come in through its parameters.
  const char* (*set)(const std::string& value, Options& options);
};

// A new option with a value needs an entry here and a line in kUsage; ParseOptions itself stays as
// it is.
const ValueOption kValueOptions[] = {
    {"--sessions",
     [](const std::string& value, Options& options) -> const char* {
       long sessions = 0;
       // 0 would mean serving until stopped, which is asked for with --serve.
       if (!ParseNumber(value, 1000000, sessions) || sessions == 0)
         return "expected a number of sessions from 1";
       options.sessions = static_cast<unsigned>(sessions);
       return nullptr;
     }},
    {"--port",
     [](const std::string& value, Options& options) -> const char* {
       // An empty port in Options means a new pseudo-terminal, so an empty value is refused
       // instead of quietly choosing one.
       if (value.empty()) return "needs a device path";
       options.port = value;
       return nullptr;
     }},
    {"--before-dc2",
     [](const std::string& value, Options& options) -> const char* {
       return ParseHexList(value, options.before_dc2) ? nullptr : "expected hex bytes like 41,0D";
     }},
    {"--before-esc",
     [](const std::string& value, Options& options) -> const char* {
       return ParseHexList(value, options.before_esc) ? nullptr : "expected hex bytes like 41,0D";
     }},
    {"--echo",
     [](const std::string& value, Options& options) -> const char* {
       return ParseEcho(value, options.echo) ? nullptr : "expected same, none, xor:HH or fixed:HH";
     }},
    {"--echo-delay-ms",
     [](const std::string& value, Options& options) -> const char* {
       long ms = 0;
       if (!ParseNumber(value, 60000, ms)) return "expected milliseconds from 0 to 60000";
       options.echo_delay_ms = static_cast<int>(ms);
       return nullptr;
     }},
    {"--chatter-ms",
     [](const std::string& value, Options& options) -> const char* {
       long ms = 0;
       if (!ParseNumber(value, 60000, ms)) return "expected milliseconds from 0 to 60000";
       options.chatter_ms = static_cast<int>(ms);
       return nullptr;
     }},
    {"--baud",
     [](const std::string& value, Options& options) -> const char* {
       long baud = 0;
       // 0 is the value for no pacing, which comes from leaving the option out. The upper limit
       // still gives a frame of 2500 nanoseconds.
       if (!ParseNumber(value, 4000000, baud) || baud == 0) return "expected a speed in baud";
       options.baud = static_cast<std::uint32_t>(baud);
       return nullptr;
     }},
    {"--transcript",
     [](const std::string& value, Options& options) -> const char* {
       // An empty name is accepted and leaves the transcript unwritten, as main skips empty names.
       options.transcript = value;
       return nullptr;
     }},
    {"--output",
     [](const std::string& value, Options& options) -> const char* {
       options.output = value;
       return nullptr;
     }},
};

// The result points into the constant table, so it stays valid for the whole run.
const ValueOption* FindValueOption(std::string_view arg) {
  for (const ValueOption& option : kValueOptions) {
    if (option.name == arg) return &option;
  }
  return nullptr;
}

}  // namespace

// --help and --version do not end the loop, so a bad argument after them still fails the command
// line.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    // Only arguments that begin with "--" are split, and only at the first '=', so
    // "--port=/dev/a=b" gives the value "/dev/a=b".
    if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      has_value = true;
    }
    if (SetFlag(arg, options)) continue;
    const ValueOption* option = FindValueOption(arg);
    if (option == nullptr) {
      error = "unknown option '" + arg + "'";
      return false;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      // The next argument is the value whatever it looks like, even with leading dashes. Moving i
      // on keeps the loop from reading it as an option.
      value = argv[++i];
    }
    // A null result means the value was stored. Otherwise the parts join into, for example,
    // "--baud: expected a speed in baud: '0'".
    if (const char* expected = option->set(value, options)) {
      error = arg + ": " + expected + ": '" + value + "'";
      return false;
    }
  }
  return true;
}

}  // namespace device
