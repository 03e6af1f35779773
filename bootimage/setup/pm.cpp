// Leaving real mode: quiet the interrupts, open A20, load a flat GDT and
// jump to the 32-bit entry (code32_start) with boot_params in ESI.
//
// GDT: 0x10 flat code, 0x18 flat data, 0x20 a TSS at 0x1000 that is only
// there because some virtualisation hardware wants TR to be valid.
#include "realmode.h"

namespace vorix {

namespace {

struct __attribute__((packed)) gdt_ptr {
	u16 len;
	u32 ptr;
};

constexpr u64 boot_gdt[] __attribute__((aligned(16))) = {
	0,
	0,
	0x00cf9b000000ffffull,	// 0x10: code, 4 GiB, 32-bit
	0x00cf93000000ffffull,	// 0x18: data, 4 GiB, 32-bit
	0x0000890010000067ull,	// 0x20: TSS, base 0x1000, limit 0x67
};

void realmode_switch_hook()
{
	if (boot_params.hdr.realmode_swtch) {
		asm volatile("lcallw *%0" : : "m"(boot_params.hdr.realmode_swtch)
			     : "eax", "ebx", "ecx", "edx");
	} else {
		asm volatile("cli");
		outb(0x80, 0x70);	// NMI off
		io_delay();
	}
}

void reset_coprocessor()
{
	outb(0, 0xf0);
	io_delay();
	outb(0, 0xf1);
	io_delay();
}

void mask_all_interrupts()
{
	outb(0xff, 0xa1);	// all of the slave
	io_delay();
	outb(0xfb, 0x21);	// all of the master but the cascade
	io_delay();
}

void setup_idt()
{
	static const gdt_ptr null_idt = { 0, 0 };
	asm volatile("lidtl %0" : : "m"(null_idt));
}

void setup_gdt()
{
	static gdt_ptr gdt;

	gdt.len = sizeof(boot_gdt) - 1;
	gdt.ptr = (u32)(uintptr_t)&boot_gdt + ((u32)ds() << 4);
	asm volatile("lgdtl %0" : : "m"(gdt));
}

} // namespace

[[noreturn]] void setup_go_protected()
{
	realmode_switch_hook();

	if (setup_a20_enable()) {
		setup_puts("A20 gate not responding, unable to boot...\n");
		die();
	}

	reset_coprocessor();
	mask_all_interrupts();
	setup_idt();
	setup_gdt();
	protected_mode_jump(boot_params.hdr.code32_start,
			    (u32)(uintptr_t)&boot_params + ((u32)ds() << 4));
}

} // namespace vorix
