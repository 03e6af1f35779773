// Asking the BIOS how much memory there is (INT 15h), three ways.
//
// E820 fills boot_params.e820_table with the full map; E801 and 88h give the
// old "memory above 1 MiB" sizes. A BIOS that lacks a call leaves its fields
// as they were. Every call goes through a bios_call_fn so that the host
// tests can play the BIOS.
#include "setup.h"

namespace vorix {

namespace {
constexpr u32 SMAP = 0x534d4150;	// "SMAP"
}

// Returns the number of entries stored. A BIOS that stops answering "SMAP"
// midway cannot be trusted with the entries it gave before either.
int setup_detect_e820(struct boot_params *bp, bios_call_fn call)
{
	static boot_e820_entry buf;	// in the set-up segment, where the BIOS can write
	biosregs ireg, oreg;
	int count = 0;

	initregs(&ireg);
	ireg.ax = 0xe820;
	ireg.ecx = sizeof(buf);
	ireg.edx = SMAP;
	ireg.edi = (u32)(uintptr_t)&buf;

	do {
		// A BIOS that writes fewer than 20 bytes must not leave the
		// previous entry's tail behind.
		buf = boot_e820_entry{};
		call(0x15, &ireg, &oreg);
		ireg.ebx = oreg.ebx;
		if (oreg.eflags & X86_EFLAGS_CF)
			break;
		if (oreg.eax != SMAP) {
			count = 0;
			break;
		}
		bp->e820_table[count++] = buf;
	} while (ireg.ebx && count < E820_MAX_ENTRIES_ZEROPAGE);

	bp->e820_entries = (u8)count;
	return count;
}

int setup_detect_e801(struct boot_params *bp, bios_call_fn call)
{
	biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ax = 0xe801;
	call(0x15, &ireg, &oreg);
	if (oreg.eflags & X86_EFLAGS_CF)
		return -1;

	// Some BIOSes answer in CX/DX, others in AX/BX.
	if (oreg.cx || oreg.dx) {
		oreg.ax = oreg.cx;
		oreg.bx = oreg.dx;
	}
	// AX: KiB between 1 and 16 MiB; BX: 64 KiB blocks above 16 MiB, which
	// only count when the range below is whole.
	if (oreg.ax > 15 * 1024)
		return -1;
	if (oreg.ax == 15 * 1024)
		bp->alt_mem_k = ((u32)oreg.bx << 6) + oreg.ax;
	else
		bp->alt_mem_k = oreg.ax;
	return 0;
}

// On failure AX holds an error code, not a size: keep the field as it was.
int setup_detect_88(struct boot_params *bp, bios_call_fn call)
{
	biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x88;
	call(0x15, &ireg, &oreg);
	if (oreg.eflags & X86_EFLAGS_CF)
		return -1;
	bp->screen_info.ext_mem_k = oreg.ax;
	return 0;
}

void setup_detect_memory(struct boot_params *bp, bios_call_fn call)
{
	setup_detect_e820(bp, call);
	setup_detect_e801(bp, call);
	setup_detect_88(bp, call);
}

} // namespace vorix
