// The 16-bit real-mode set-up: what its files share.
//
// The set-up runs in one real-mode segment with CS = DS = ES = SS; every
// pointer here is an offset in that segment. Other memory is reached through
// FS or GS (rdfs8/wrfs32 and friends). The BIOS is called through intcall()
// with a register record of eleven 32-bit words. Pure logic (processor check,
// memory map, stack and heap arithmetic, formatted output) is kept apart from
// the hardware so that the host tests can run it against fakes: BIOS calls go
// through a `bios_call_fn`, processor probes through `cpu_probe_ops`, and text
// goes to setup_puts(), which the host shim captures.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <asm/bootparam.h>
#include <vorix/types.h>

namespace vorix {

constexpr u32 X86_EFLAGS_CF = 1u << 0;
constexpr u32 X86_EFLAGS_AC = 1u << 18;
constexpr u32 X86_EFLAGS_ID = 1u << 21;

// The register record of one BIOS call, in the order that pushal/popal and
// the segment pushes of intcall() use.
struct biosregs {
	union {
		struct {
			u32 edi, esi, ebp, _esp, ebx, edx, ecx, eax;
			u32 _fsgs, _dses, eflags;
		};
		struct {
			u16 di, hdi, si, hsi, bp, hbp, _sp, _hsp;
			u16 bx, hbx, dx, hdx, cx, hcx, ax, hax;
			u16 gs, fs, es, ds;
			u32 _eflags16;
		};
		struct {
			u8 _b0[16];
			u8 bl, bh, _b1[2], dl, dh, _b2[2], cl, ch, _b3[2], al, ah, _b4[2];
			u8 _b5[12];
		};
	};
};
static_assert(sizeof(biosregs) == 44, "biosregs is eleven 32-bit words");
static_assert(offsetof(biosregs, eax) == 28 && offsetof(biosregs, al) == 28 &&
		      offsetof(biosregs, ah) == 29 && offsetof(biosregs, ds) == 38 &&
		      offsetof(biosregs, eflags) == 40,
	      "biosregs layout");

// One BIOS interrupt: in is loaded into the registers, out (may be null)
// receives them afterwards.
using bios_call_fn = void (*)(u8 int_no, const biosregs *in, biosregs *out);

inline u16 ds()
{
	u16 seg;
	asm volatile("movw %%ds, %0" : "=rm"(seg));
	return seg;
}

// A record for a BIOS call: everything zero, the data segments as now, and
// the carry flag set so that a BIOS that ignores the call reports failure.
void initregs(biosregs *r);

// ---- Console (tty.cpp; captured by the host shim) ----
void setup_putchar(int ch);
void setup_puts(const char *s);
int setup_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
int setup_snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int setup_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
extern u16 early_serial_base;

// ---- Stack and heap (stack.cpp) ----
constexpr u16 SETUP_STACK_SIZE = 0x400;

// The stack top that setup_start picks: see stack.cpp.
extern "C" u16 setup_stack_top(const setup_header *hdr, u32 sp, u32 same_segment,
				u32 data_end);
// End of the heap from the loader's heap_end_ptr and the stack pointer.
u32 setup_heap_end(u16 heap_end_ptr, u32 sp);

// ---- Processor check (cpucheck.cpp) ----
constexpr int NCAPINTS = 22;
constexpr int REQUIRED_LEVEL = 6;
constexpr u32 X86_FEATURE_FPU = 0, X86_FEATURE_CX8 = 8, X86_FEATURE_CMOV = 15;
constexpr u32 X86_FEATURE_LM = 1 * 32 + 29;

struct setup_cpu {
	int level;	// 3, 4, the CPUID family, or 64 with long mode
	int family;
	int model;
	u32 vendor[3];	// CPUID leaf 0 EBX, EDX, ECX
	u32 flags[NCAPINTS];
};

// How the check reaches the processor; the set-up uses the real
// instructions, the host tests a table-driven fake.
struct cpu_probe_ops {
	bool (*has_eflag)(u32 mask);	// can this EFLAGS bit be toggled?
	bool (*has_fpu)();		// clears CR0.EM/TS, then the init-and-store test
	void (*cpuid)(u32 leaf, u32 *a, u32 *b, u32 *c, u32 *d);
	u64 (*rdmsr)(u32 msr);
	void (*wrmsr)(u32 msr, u64 val);
};

struct cpu_check_result {
	int level;
	int req_level;
	const u32 *err_flags;	// the missing bits per word, or null when none
	bool failed;
};

void setup_check_cpu(const cpu_probe_ops *ops, setup_cpu *cpu, u32 *err_flags,
		     cpu_check_result *res);
// Prints the report of a check; returns 0 when the processor will do.
int setup_report_cpu(const cpu_check_result *res);
// Checks and reports the processor the set-up runs on (cpuprobe.cpp).
int setup_validate_cpu();
extern const cpu_probe_ops x86_cpu_probe_ops;
extern setup_cpu cpu;

// ---- Memory detection (memory.cpp) ----
int setup_detect_e820(boot_params *bp, bios_call_fn call);
int setup_detect_e801(boot_params *bp, bios_call_fn call);
int setup_detect_88(boot_params *bp, bios_call_fn call);
void setup_detect_memory(boot_params *bp, bios_call_fn call);

// ---- Screen parameters from the BIOS (screen.cpp) ----
void setup_store_cursor(struct boot_params *bp, bios_call_fn call);
void setup_store_video_mode(struct boot_params *bp, bios_call_fn call);

// ---- Hardware-only parts of the set-up ----
extern "C" void intcall(u8 int_no, const biosregs *in, biosregs *out);
extern "C" [[noreturn]] void protected_mode_jump(u32 entry, u32 bootparams);
extern boot_params boot_params;
[[noreturn]] void die();
int setup_cmdline_find_option(const char *name, char *buf, int size);
int setup_cmdline_bool(const char *word);
void setup_console_init();
int setup_a20_enable();
[[noreturn]] void setup_go_protected();
void setup_video();

} // namespace vorix
