#include "driver/run_sequence.h"
#include "pc/dos/dos_command_line.h"

int main(int argc, char** argv) {
  pc::SetCommandLine(argc, argv);
  RunKavendo();
}
