// Internal interface of the decompressor (the protected-mode part of
// bootimage): what its files share, and what the host tests reach.
//
// Everything here runs once, single-threaded, with interrupts off, before the
// kernel exists. Only boot_entry32 and extract_kernel have C linkage (the
// assembly calls them); the zlib and libgcc it links use the default cdecl
// convention, so this part is built without -mregparm.
#pragma once
#include <stdint.h>
#include <stddef.h>
#include <asm/bootparam.h>

namespace vorix::boot {

constexpr uint32_t LOAD_PHYSICAL_ADDR = 0x1000000;
constexpr uint32_t PAGE_OFFSET = 0xC0000000;
constexpr uint32_t KERNEL_LINK_ADDR = PAGE_OFFSET + LOAD_PHYSICAL_ADDR;
constexpr uint32_t MIN_KERNEL_ALIGN = 0x2000;
constexpr uint32_t BOOT_HEAP_SIZE = 0x10000;
constexpr uint32_t BOOT_STACK_SIZE = 0x1000;
// Highest run-time address of the boot heap that the kernel's early mapping
// still covers: 4 GiB - page offset - 128 MiB - 1.
constexpr uint32_t KERNEL_IMAGE_MAX = 0x37FFFFFF;
constexpr uint32_t UNPACK_FAILED = 0xFFFFFFFF;

using boot_error_fn = void (*)(const char *msg);

// The record every routine reads after extract_kernel remembered it.
extern struct boot_params *boot_params_ptr;

// ---- heap (malloc.cpp) ----
struct boot_heap_state {
	uintptr_t start, ptr, end;
	int count;
};
extern boot_heap_state boot_heap_st;
void boot_heap_init(void *start, uint32_t size);
void *boot_malloc(int size);
void boot_free(void *p);

// ---- console (console.cpp) ----
struct port_io_ops {
	uint8_t (*inb)(uint16_t port);
	void (*outb)(uint8_t v, uint16_t port);
	void (*outw)(uint16_t v, uint16_t port);
};
extern port_io_ops pio_ops;
struct boot_screen {
	uint8_t *vidmem;	// text memory, null for none
	uint16_t vidport;	// CRT controller index port
	uint32_t lines, cols;
};
extern boot_screen boot_scr;
extern uint16_t early_serial_base;
void boot_screen_init(const struct boot_params *bp, uintptr_t phys_offset);
void boot_console_init();
void early_serial_putc(int c);
void boot_putstr(const char *s);
void boot_puthex(uint32_t v);
void boot_warn(const char *msg);
[[noreturn]] void boot_error(const char *msg);
[[noreturn]] void boot_halt();	// the halt loop (a test double on the host)

// ---- command line (cmdline.cpp) ----
int boot_find_option(const char *name, char *buf, int size);
int boot_find_option_bool(const char *word);

// ---- the record (bootparams.cpp) ----
void sanitize_boot_params(struct boot_params *bp, uint8_t *scratch);
void boot_note_mem_encrypt(struct boot_params *bp);

// ---- unpacking (extract.cpp) ----
// What the build measured about the payload and the kernel (from mkpiggy).
struct payload_desc {
	const uint8_t *data;
	uint32_t len;
	uint32_t output_len;	// kernel ELF plus relocation list
	uint32_t reloc_bound;	// link start to the kernel's bss
};
// Inflates one gzip member into out (exactly desc.output_len bytes expected);
// 0 on success, -1 after calling err with the reason.
int boot_gunzip(const payload_desc &desc, uint8_t *out, boot_error_fn err);
// Moves the PT_LOAD segments of the ELF image at out into place; segments
// must stay inside [out, out + limit). Returns the entry offset, or
// UNPACK_FAILED after calling err.
uint32_t load_elf_segments(uint8_t *out, uint32_t out_len, uint32_t limit, boot_error_fn err);
// Applies the relocation list that ends at out + out_len for a kernel placed
// at out; 0, or -1 after calling err.
int apply_relocations(uint8_t *out, uint32_t out_len, uint32_t reloc_bound, boot_error_fn err);
uint32_t unpack_payload(const payload_desc &desc, uint8_t *out, uint32_t limit, boot_error_fn err);
// Both roads: unpack this image's payload at output; returns the entry offset
// or UNPACK_FAILED. The virtual placement is unused on this 32-bit system.
uint32_t unpack_kernel(uint32_t output, uint32_t virt_addr, boot_error_fn err);

// ---- placement (kaslr.cpp) ----
void pick_load_address(uint32_t input, uint32_t input_len, uint32_t *output,
		       uint32_t needed, uint32_t *virt_addr);

// ---- processor features (cpuflags.cpp) ----
constexpr int CPUFLAG_WORDS = 20;
extern uint32_t boot_cpu_flags[CPUFLAG_WORDS];
bool boot_has_cpuflag(int flag);

// ---- ACPI root pointer (acpi.cpp) ----
// Physical memory is reached at boot_phys_offset + address (0 at boot; the
// host tests point it at a fake memory buffer).
extern uintptr_t boot_phys_offset;
uint32_t boot_rsdp_scan(uint32_t start, uint32_t len);
uint32_t boot_find_rsdp();

} // namespace vorix::boot

// The entry point of the 32-bit part and what its assembly calls.
extern "C" {
void boot_entry32();
uint32_t extract_kernel(struct boot_params *bp, uint32_t output);
}
