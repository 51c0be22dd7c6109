#include "driver/run_sequence.h"
#include "pc/dos/dos_command_line.h"
#include "pc/standard_descriptors.h"

int main(int argc, char** argv) {
  pc::OpenClosedStandardDescriptors();
  pc::SetCommandLine(argc, argv);
  RunKavendo();
}
