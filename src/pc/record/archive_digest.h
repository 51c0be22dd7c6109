// The SHA-256 of the archive bytes a run sent, so that a log line tells which
// revision went to which machine. It comes from nettle, or where the build
// found no nettle from libcrypto (OpenSSL); a build with neither has no digest
// (KAVENDO_HAVE_SHA256=0) and the log leaves the field out.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

inline constexpr bool kHaveArchiveDigest = KAVENDO_HAVE_SHA256 != 0;

// Adds one byte; the library sees them a block at a time.
void DigestArchiveByte(std::uint8_t byte);
// The digest of the bytes added so far, in lower-case hex; more may be added
// after. "" without a library.
std::string ArchiveDigestHex();

}  // namespace pc
