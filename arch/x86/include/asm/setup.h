// What the x86 start-up code hands to the rest of the kernel.
#pragma once
#include <asm/bootparam.h>
#include <vorix/types.h>

extern "C" {
extern struct boot_params boot_params;
extern char boot_command_line[COMMAND_LINE_SIZE];
extern unsigned long x86_max_pfn_mapped;
extern unsigned long x86_early_alloc_end;
extern unsigned long x86_initrd_early_start;
extern int x86_cpuid_level;
extern char _text[], _etext[], __bss_start[], _end[], __brk_base[], __brk_limit[];
extern char __init_begin[], __init_end[], _sinittext[], _einittext[];
}

namespace vorix {
// The boot processor's early identity, filled before anything else runs.
struct x86_boot_cpu_id {
	u8 family;
	u8 model;
	u8 stepping;
	int cpuid_level;
	char vendor[16];
	u32 capability0;
};
extern x86_boot_cpu_id boot_cpu_id;

// Architecture set-up: returns the command line to parse.
char *setup_arch();
} // namespace vorix
