// The names the driver forms once from the command line and the environment.
#pragma once

#include <string_view>

#include "pc/dos/short_string.h"

extern pc::ShortString ArchivePath;
extern pc::ShortString ComPortName;
extern pc::ShortString InfoFileName;

// The value of the environment variable the name stands for: the name cut to 31
// bytes and upper-cased, matched as "NAME=" at the start of an entry, in the
// environment's order; the rest of the entry cut to 255 bytes. Empty when none.
pc::ShortString EnvironmentValue(std::string_view name);

// ArchivePath := the environment value of the first argument, then the argument.
void FormArchivePath(std::string_view first_argument);
// ComPortName := the second argument with a-z made capitals.
void FormComPortName(std::string_view second_argument);
// InfoFileName := ArchivePath up to its first ".", then ".inf".
void FormInfoFileName();
