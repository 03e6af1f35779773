// Unpacking the kernel: inflate the gzip payload, move the ELF segments into
// place, apply the relocation list.
//
// The payload inflates to the kernel's ELF image followed by its relocation
// list (a zero word, then the link addresses of every absolute 32-bit site),
// whose last word ends the output. Every step checks what it reads against
// what was inflated: the gzip trailer (CRC-32 and length), the ELF class,
// machine and program headers, the segment bounds, and each relocation site
// (the whole 32-bit word must lie below the kernel's bss).
#include "misc.h"
#include "zlib_abi.h"

namespace vorix::boot {

namespace {

void *zalloc(void *, unsigned items, unsigned size)
{
	if (size && items > 0x7fffffffu / size)
		return nullptr;
	return boot_malloc((int)(items * size));
}

void zfree(void *, void *p)
{
	boot_free(p);
}

uint32_t get_le32(const uint8_t *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

constexpr uint8_t GZ_FNAME = 0x08;

struct elf32_ehdr {
	uint8_t e_ident[16];
	uint16_t e_type, e_machine;
	uint32_t e_version, e_entry, e_phoff, e_shoff, e_flags;
	uint16_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct elf32_phdr {
	uint32_t p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_flags, p_align;
};
static_assert(sizeof(elf32_ehdr) == 52 && sizeof(elf32_phdr) == 32, "ELF32 records");

constexpr uint32_t PT_LOAD = 1;
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint16_t EM_386 = 3;
constexpr uint16_t MAX_PHNUM = 64;

} // namespace

int boot_gunzip(const payload_desc &desc, uint8_t *out, boot_error_fn err)
{
	const uint8_t *in = desc.data;
	uint32_t len = desc.len, pos = 10;

	if (!out) {
		err("Out of memory while allocating output buffer");
		return -1;
	}
	if (len < 10 || in[0] != 0x1f || in[1] != 0x8b || in[2] != 0x08) {
		err("Not a gzip file");
		return -1;
	}
	if (in[3] & GZ_FNAME) {
		while (pos < len && in[pos])
			pos++;
		if (pos >= len) {
			err("header error");
			return -1;
		}
		pos++;
	}

	z_stream *strm = (z_stream *)boot_malloc(sizeof(z_stream));
	if (!strm) {
		err("Out of memory while allocating z_stream");
		return -1;
	}
	__builtin_memset(strm, 0, sizeof(*strm));
	strm->zalloc = zalloc;
	strm->zfree = zfree;
	strm->next_in = in + pos;
	strm->avail_in = len - pos;
	strm->next_out = out;
	strm->avail_out = desc.output_len;

	int rc = inflateInit2_(strm, -15, ZLIB_ABI_VERSION, sizeof(z_stream));
	if (rc != Z_OK) {
		boot_free(strm);
		err("Out of memory while allocating workspace");
		return -1;
	}
	rc = inflate(strm, Z_FINISH);
	uint32_t used = len - strm->avail_in;
	uint32_t produced = (uint32_t)strm->total_out;
	bool input_gone = strm->avail_in == 0;
	inflateEnd(strm);
	boot_free(strm);

	if (rc != Z_STREAM_END) {
		err(rc == Z_BUF_ERROR && input_gone ? "read error" : "uncompression error");
		return -1;
	}
	// The trailer: CRC-32 and length of what the member held. The output must
	// be exactly what the build measured, since the relocation list is found
	// from its end.
	if (len - used < 8) {
		err("read error");
		return -1;
	}
	if (get_le32(in + used) != (uint32_t)crc32(0, out, produced) ||
	    get_le32(in + used + 4) != produced || produced != desc.output_len) {
		err("uncompression error");
		return -1;
	}
	return 0;
}

uint32_t load_elf_segments(uint8_t *out, uint32_t out_len, uint32_t limit, boot_error_fn err)
{
	elf32_ehdr eh;

	if (out_len < sizeof(eh)) {
		err("Kernel is not a valid ELF file");
		return UNPACK_FAILED;
	}
	__builtin_memcpy(&eh, out, sizeof(eh));
	if (eh.e_ident[0] != 0x7f || eh.e_ident[1] != 'E' || eh.e_ident[2] != 'L' ||
	    eh.e_ident[3] != 'F' || eh.e_ident[4] != ELFCLASS32 || eh.e_machine != EM_386 ||
	    eh.e_phnum == 0 || eh.e_phnum > MAX_PHNUM ||
	    eh.e_phentsize != sizeof(elf32_phdr) || eh.e_phoff > out_len ||
	    out_len - eh.e_phoff < eh.e_phnum * sizeof(elf32_phdr) ||
	    eh.e_entry < LOAD_PHYSICAL_ADDR) {
		err("Kernel is not a valid ELF file");
		return UNPACK_FAILED;
	}

	boot_putstr("Parsing ELF... ");
	elf32_phdr *ph = (elf32_phdr *)boot_malloc(eh.e_phnum * sizeof(elf32_phdr));
	if (!ph) {
		err("Failed to allocate space for phdrs");
		return UNPACK_FAILED;
	}
	__builtin_memcpy(ph, out + eh.e_phoff, eh.e_phnum * sizeof(elf32_phdr));

	// Validate every segment before moving any, so that a bad table
	// leaves the inflated image untouched.
	for (unsigned i = 0; i < eh.e_phnum; i++) {
		const elf32_phdr &p = ph[i];
		if (p.p_type != PT_LOAD)
			continue;
		uint32_t dest = p.p_paddr - LOAD_PHYSICAL_ADDR;
		if (p.p_paddr < LOAD_PHYSICAL_ADDR || p.p_filesz > p.p_memsz ||
		    p.p_offset > out_len || out_len - p.p_offset < p.p_filesz ||
		    dest > limit || limit - dest < p.p_memsz) {
			boot_free(ph);
			err("Kernel is not a valid ELF file");
			return UNPACK_FAILED;
		}
	}
	for (unsigned i = 0; i < eh.e_phnum; i++) {
		const elf32_phdr &p = ph[i];
		if (p.p_type == PT_LOAD)
			__builtin_memmove(out + (p.p_paddr - LOAD_PHYSICAL_ADDR), out + p.p_offset,
					  p.p_filesz);
	}
	boot_free(ph);
	return eh.e_entry - LOAD_PHYSICAL_ADDR;
}

int apply_relocations(uint8_t *out, uint32_t out_len, uint32_t reloc_bound, boot_error_fn err)
{
	uint32_t output = (uint32_t)(uintptr_t)out;
	uint32_t delta = output - LOAD_PHYSICAL_ADDR;

	if (!delta) {
		boot_putstr("No relocation needed... ");
		return 0;
	}
	boot_putstr("Performing relocations... ");
	// The list is walked down from the last word of the output to its zero
	// word, never below the output itself.
	for (uint32_t off = out_len; off >= 4; off -= 4) {
		uint32_t entry = get_le32(out + off - 4);
		if (!entry)
			return 0;
		uint32_t target = entry - KERNEL_LINK_ADDR;	// offset from the output
		if (target > reloc_bound || reloc_bound - target < 4) {
			err("32-bit relocation outside of kernel!\n");
			return -1;
		}
		uint32_t v;
		__builtin_memcpy(&v, out + target, 4);
		v += delta;
		__builtin_memcpy(out + target, &v, 4);
	}
	err("32-bit relocation outside of kernel!\n");
	return -1;
}

uint32_t unpack_payload(const payload_desc &desc, uint8_t *out, uint32_t limit, boot_error_fn err)
{
	if (boot_gunzip(desc, out, err))
		return UNPACK_FAILED;
	uint32_t entry = load_elf_segments(out, desc.output_len, limit, err);
	if (entry == UNPACK_FAILED)
		return UNPACK_FAILED;
	if (apply_relocations(out, desc.output_len, desc.reloc_bound, err))
		return UNPACK_FAILED;
	return entry;
}

} // namespace vorix::boot
