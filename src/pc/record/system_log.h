// The run's log line also to the system log, for a shop that keeps one record
// of all its stations: journald or rsyslog behind /dev/log (or another datagram
// socket) carries it on, e.g. to a central server.
//
//   <14>Dec 31 09:04:05 kavendo[4242]: 2026-12-31T09:04:05+01:00 archive=...
//
// A line too long for kMostDatagramBytes goes with its longest text fields
// shortened (pc/record/run_format.h); the file log keeps it whole.
//
// This is syslog(3)'s local form, with no host name: the one that journald and
// rsyslog's imuxsock both parse. The send never blocks: a receiver that has
// stopped reading, or no socket at all, costs the record that run's line and
// one line on standard error, never the run or its status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

inline constexpr int kFacilityUser = 1;
inline constexpr int kSeverityWarning = 4;
inline constexpr int kSeverityInfo = 6;

// The most a datagram of kavendo's holds, its head included: what RFC 5424
// says every receiver should take, leaving room for what a station adds when
// it forwards the line (rsyslog cuts at 8 KiB unless told otherwise).
inline constexpr std::size_t kMostDatagramBytes = 2048;

// The datagram's head at `wall` (seconds since the epoch, shown in local time
// as syslog(3) does), from process `pid`: "<14>Dec 31 09:04:05 kavendo[42]: ".
std::string SyslogHead(int facility, int severity, std::int64_t wall, long pid);

// The datagram for `line`: the head, then the line.
std::string SyslogDatagram(int facility, int severity, std::int64_t wall, long pid,
                           std::string_view line);

// Sends `datagram` to the datagram socket at `path` without waiting; 0 when it
// went, else the errno that kept it.
int SendSyslogDatagram(const std::string& path, std::string_view datagram);

// Why a send took nothing, in an operator's words.
std::string SyslogSendReason(int error);

}  // namespace pc
