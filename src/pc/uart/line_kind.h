// The kind of host line a COM port's setting names, in one place: a new kind of
// line is one more case here and its own files.
//
//   OpenHostLine("COM2", "/dev/ttyUSB0")        a local serial device (any path)
//   OpenHostLine("COM2", "rfc2217://box:4001")  a network serial server, RFC 2217
//   OpenHostLine("COM2", "tcp://[::1]:4001")    ... or a raw TCP port
//
// The line is opened at once; a line that could not be opened is one that is not
// Present(), and its OpenError() says why in one line for the operator.
#pragma once

#include <memory>
#include <string>

#include "pc/line/uart_host.h"

namespace pc {

std::unique_ptr<UartHost> OpenHostLine(const std::string& name, const std::string& setting);

}  // namespace pc
