// The processor the identification code reads, on the host: tests install
// their own operations (a described processor) before identifying.
#include <asm/cpufeature.h>

namespace vorix {
x86_cpu_hw_ops cpu_hw;
}

#include <asm/setup.h>
extern "C" char boot_command_line[COMMAND_LINE_SIZE];
char boot_command_line[COMMAND_LINE_SIZE];
