// The boot-protocol road of the decompressor: extract_kernel, called by
// boot_entry32 from the relocated copy of the image, and unpack_kernel,
// shared with the EFI road. Also the few library routines the image carries
// for zlib (cdecl memcpy/memset/memmove/memcmp, a malloc that always fails)
// and the port instructions behind pio_ops.
//
// Boot only: the host tests reach the same logic through extract.cpp.
#include "misc.h"

extern "C" {
// From piggy.S, measured by the build.
extern const uint8_t input_data[];
extern const uint32_t z_input_len, z_output_len, z_kernel_total_size, z_reloc_bound;
// From head_32.S and the linker script.
extern uint8_t boot_heap[];
extern const uint8_t _head[];
}

namespace vorix::boot {

struct boot_params *boot_params_ptr;

namespace {

uint8_t sanitize_scratch[BOOT_PARAMS_SIZE] __attribute__((aligned(16)));

uint8_t cpu_inb(uint16_t port)
{
	uint8_t v;
	asm volatile("inb %1,%0" : "=a"(v) : "Nd"(port));
	return v;
}

void cpu_outb(uint8_t v, uint16_t port)
{
	asm volatile("outb %0,%1" : : "a"(v), "Nd"(port));
}

void cpu_outw(uint16_t v, uint16_t port)
{
	asm volatile("outw %0,%1" : : "a"(v), "Nd"(port));
}

payload_desc this_payload()
{
	return payload_desc{ input_data, z_input_len, z_output_len, z_reloc_bound };
}

} // namespace

void boot_halt()
{
	for (;;)
		asm volatile("hlt");
}

uint32_t unpack_kernel(uint32_t output, uint32_t virt_addr, boot_error_fn err)
{
	if (!boot_heap_st.start)
		boot_heap_init(boot_heap, BOOT_HEAP_SIZE);

	// The kernel may use what the loader made available from the output on,
	// but never the running image when that lies above the output.
	uint32_t limit = boot_params_ptr ? boot_params_ptr->hdr.init_size : z_kernel_total_size;
	uint32_t self = (uint32_t)(uintptr_t)_head;
	if (self > output && self - output < limit)
		limit = self - output;
	if (z_output_len > limit) {
		err("Out of memory while allocating output buffer");
		return UNPACK_FAILED;
	}
	return unpack_payload(this_payload(), (uint8_t *)(uintptr_t)output, limit, err);
}

} // namespace vorix::boot

using namespace vorix::boot;

extern "C" uint32_t extract_kernel(struct boot_params *bp, uint32_t output)
{
	boot_params_ptr = bp;
	bp->hdr.loadflags &= ~KASLR_FLAG;
	// Sanitizing comes before any other field is read.
	sanitize_boot_params(bp, sanitize_scratch);
	boot_note_mem_encrypt(bp);

	boot_screen_init(bp, 0);
	pio_ops = port_io_ops{ cpu_inb, cpu_outb, cpu_outw };
	boot_console_init();
	bp->acpi_rsdp_addr = boot_find_rsdp();

	boot_putstr("early console in extract_kernel\n");
	boot_heap_init(boot_heap, BOOT_HEAP_SIZE);

	uint32_t needed = z_output_len > z_kernel_total_size ? z_output_len : z_kernel_total_size;
	struct {
		const char *label;
		uint32_t value;
	} const sizes[] = {
		{ "input_data: 0x", (uint32_t)(uintptr_t)input_data },
		{ "input_len: 0x", z_input_len },
		{ "output: 0x", output },
		{ "output_len: 0x", z_output_len },
		{ "kernel_total_size: 0x", z_kernel_total_size },
		{ "needed_size: 0x", needed },
	};
	for (const auto &s : sizes) {
		boot_putstr(s.label);
		boot_puthex(s.value);
		boot_putstr("\n");
	}

	uint32_t virt_addr = LOAD_PHYSICAL_ADDR;
	pick_load_address((uint32_t)(uintptr_t)input_data, z_input_len, &output, needed, &virt_addr);

	if (output & (MIN_KERNEL_ALIGN - 1))
		boot_error("Destination physical address inappropriately aligned");
	if (virt_addr & (MIN_KERNEL_ALIGN - 1))
		boot_error("Destination virtual address inappropriately aligned");
	if ((uint32_t)(uintptr_t)boot_heap > KERNEL_IMAGE_MAX)
		boot_error("Destination address too large");

	boot_putstr("\nDecompressing Vorix... ");
	uint32_t entry = unpack_kernel(output, virt_addr, boot_error);
	boot_putstr("done.\nBooting the kernel (entry_offset: 0x");
	boot_puthex(entry);
	boot_putstr(").\n");
	return output + entry;
}

// What zlib and the compiler call by name.
extern "C" {
void *memcpy(void *d, const void *s, size_t n)
{
	void *dp = d;
	asm volatile("rep movsb" : "+D"(dp), "+S"(s), "+c"(n) : : "memory");
	return d;
}

void *memmove(void *d, const void *s, size_t n)
{
	if ((uintptr_t)d <= (uintptr_t)s || (uintptr_t)d >= (uintptr_t)s + n)
		return memcpy(d, s, n);
	// Overlap toward higher addresses: copy from the top down.
	void *dp = (uint8_t *)d + n - 1;
	const void *sp = (const uint8_t *)s + n - 1;
	asm volatile("std; rep movsb; cld" : "+D"(dp), "+S"(sp), "+c"(n) : : "memory");
	return d;
}

void *memset(void *d, int c, size_t n)
{
	void *dp = d;
	asm volatile("rep stosb" : "+D"(dp), "+c"(n) : "a"(c) : "memory");
	return d;
}

int memcmp(const void *a, const void *b, size_t n)
{
	const uint8_t *ap = (const uint8_t *)a, *bp = (const uint8_t *)b;
	for (; n; n--, ap++, bp++)
		if (*ap != *bp)
			return *ap < *bp ? -1 : 1;
	return 0;
}

// zlib's default allocator is never used (the stream has its own hooks).
void *malloc(size_t)
{
	return nullptr;
}

void free(void *)
{
}

void __stack_chk_fail_local()
{
	boot_error("stack protector: corrupted stack");
}

void __stack_chk_fail()
{
	boot_error("stack protector: corrupted stack");
}
}
