// setup_main: the real-mode set-up from the loader's hand-over to the switch
// to protected mode.
//
// setup_start (header.S) has set up the stack, checked the signature and
// cleared the zero-initialised data. From here on everything runs in this one
// segment; boot_params is filled in step by step and finally handed to the
// 32-bit code by its linear address.
#include "realmode.h"
#include "boot/cmdline.h"
#include "boot/early_serial.h"

extern "C" ::setup_header hdr;	// the header as loaded, at 0x1f1

namespace vorix {

struct boot_params boot_params __attribute__((aligned(16)));
port_io_ops pio_ops;
u32 heap_end;	// 0: no heap

namespace {

// The command line of loaders older than protocol 2.02.
constexpr u16 OLD_CL_MAGIC_ADDR = 0x20, OLD_CL_OFFSET_ADDR = 0x22;
constexpr u16 OLD_CL_MAGIC = 0xa33f;

u8 pio_inb(u16 port)
{
	return inb(port);
}
void pio_outb(u8 v, u16 port)
{
	outb(v, port);
}
void pio_outw(u16 v, u16 port)
{
	outw(v, port);
}

void copy_boot_params()
{
	boot_params.hdr = hdr;

	u16 magic = *(const u16 *)OLD_CL_MAGIC_ADDR;
	u16 offset = *(const u16 *)OLD_CL_OFFSET_ADDR;
	if (!boot_params.hdr.cmd_line_ptr && magic == OLD_CL_MAGIC) {
		// An old kernel would have moved everything below
		// setup_move_size to 0x90000 first.
		u16 seg = offset < boot_params.hdr.setup_move_size ? ds() : 0x9000;
		boot_params.hdr.cmd_line_ptr = ((u32)seg << 4) + offset;
	}
}

void init_heap()
{
	u32 sp;

	if (!(boot_params.hdr.loadflags & CAN_USE_HEAP)) {
		setup_puts("WARNING: Ancient bootloader, some functionality may be limited!\n");
		return;
	}
	asm("movl %%esp, %0" : "=r"(sp));
	heap_end = setup_heap_end(boot_params.hdr.heap_end_ptr, sp);
}

void keyboard_init()
{
	biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x02;		// shift flags
	intcall(0x16, &ireg, &oreg);
	boot_params.kbd_status = oreg.al;

	ireg.ax = 0x0305;	// typematic rate and delay, BX = 0: fastest
	intcall(0x16, &ireg, nullptr);
}

// The SpeedStep information of the BIOS, taken as it comes.
void query_ist()
{
	biosregs ireg, oreg;

	if (cpu.level < 6)
		return;
	initregs(&ireg);
	ireg.ax = 0xe980;
	ireg.edx = 0x47534943;	// "GSIC"
	intcall(0x15, &ireg, &oreg);
	boot_params.ist_info.signature = oreg.eax;
	boot_params.ist_info.command = oreg.ebx;
	boot_params.ist_info.event = oreg.ecx;
	boot_params.ist_info.perf_level = oreg.edx;
}

// Reads the command line through FS; false when it is out of reach.
template <typename Fn>
int with_cmdline(int absent, Fn &&fn)
{
	u32 ptr = boot_params.hdr.cmd_line_ptr;

	if (!ptr || ptr >= 0x100000)
		return absent;
	set_fs((u16)(ptr >> 4));
	u16 base = ptr & 15;
	return fn([base](u32 i) { return rdfs8((u16)(base + i)); }, boot::boot_cmdline_limit(ptr));
}

} // namespace

[[noreturn]] void die()
{
	for (;;)
		asm volatile("hlt");
}

// -1 when the option is absent or the command line cannot be read.
int setup_cmdline_find_option(const char *name, char *buf, int size)
{
	if (size > 0)
		buf[0] = '\0';
	return with_cmdline(-1, [&](auto read, u32 limit) {
		return boot::boot_find_option(read, limit, name, buf, size);
	});
}

// The position of the word, 0 when absent, and -1 when there is no command
// line to look at (which callers count as present).
int setup_cmdline_bool(const char *word)
{
	return with_cmdline(-1, [&](auto read, u32 limit) {
		return boot::boot_find_option_bool(read, limit, word);
	});
}

void setup_console_init()
{
	char earlyprintk[32], console[64];
	pio_adapter io;

	bool have_ep = setup_cmdline_find_option("earlyprintk", earlyprintk, sizeof(earlyprintk)) >= 0;
	bool have_con = setup_cmdline_find_option("console", console, sizeof(console)) >= 0;
	early_serial_base = boot::boot_serial_setup(io, have_ep ? earlyprintk : nullptr,
						    have_con ? console : nullptr);
}

extern "C" void setup_main()
{
	pio_ops.inb = pio_inb;
	pio_ops.outb = pio_outb;
	pio_ops.outw = pio_outw;

	copy_boot_params();

	setup_console_init();
	if (boot_params.hdr.cmd_line_ptr >= 0x100000 || setup_cmdline_bool("debug"))
		setup_puts("early console in setup code\n");

	init_heap();

	if (setup_validate_cpu()) {
		setup_puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
		die();
	}

	setup_detect_memory(&boot_params, intcall);
	keyboard_init();
	query_ist();
	setup_video();
	setup_go_protected();
}

} // namespace vorix
