// The upload transfer: start handshake, the archive sent byte by byte against the
// device's echoes up to its EOT, closing handshake, completion.
#pragma once

#include <cstdint>

#include "pc/dos/dos_files.h"

// The one text-file handle of the program: the archive file during the transfer.
extern pc::TextFile ArchiveFile;

// Waits until a byte has arrived with the transmitter idle; a waiting key starts
// the operator break instead.
void WaitForByte();
// Sends the device's bytes back to it until the end byte or a waiting key.
void EchoDeviceBytes(std::uint8_t end_byte);
// False when the archive file could not be opened: its screen has told the
// operator, and nothing went out.
bool UploadArchive();
