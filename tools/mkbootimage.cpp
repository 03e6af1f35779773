// mkbootimage: lays out bootimage from the real-mode set-up and the
// protected-mode part, and fills in the header fields that only the layout
// knows.
//
//   mkbootimage setup.bin compressed.elf compressed.bin bootimage
//
// setup.bin is padded to whole 512-byte sectors and followed by
// compressed.bin (the protected-mode part, boot_entry32 at its first byte).
// Filled in: setup_sects, syssize, payload_offset, payload_length, init_size,
// kernel_info_offset; the EFI hand-over fields stay clear (no EFI entry).
//
// init_size: the kernel (the larger of the inflated output and the memory the
// kernel occupies) from the output address on, then a page of slack for
// boot_entry32's page-aligned placement, then the moved copy of the
// protected-mode part with its bss; the copy never overlaps what inflation
// writes or what the kernel occupies.
//
// The protected-mode part may carry only position relocations
// (R_386_RELATIVE), which boot_entry32 applies; anything else fails the build.
#include "elf32file.h"
#include <asm/bootparam.h>

namespace {

uint32_t rd32(const std::vector<uint8_t> &v, uint32_t off)
{
	if ((uint64_t)off + 4 > v.size())
		die("mkbootimage: read outside the protected-mode part");
	return v[off] | v[off + 1] << 8 | v[off + 2] << 16 | (uint32_t)v[off + 3] << 24;
}

void wr(std::vector<uint8_t> &v, uint32_t off, uint64_t val, int bytes)
{
	for (int i = 0; i < bytes; i++)
		v[off + i] = (uint8_t)(val >> (8 * i));
}

uint32_t align_up(uint32_t v, uint32_t a)
{
	return (v + a - 1) & ~(a - 1);
}

void check_relocations(const Elf32File &elf)
{
	for (const Elf32_Shdr &sh : elf.sections()) {
		if (sh.sh_type == SHT_RELA)
			die("mkbootimage: RELA relocations in the protected-mode part");
		if (sh.sh_type != SHT_REL || !(sh.sh_flags & SHF_ALLOC))
			continue;
		for (const Elf32_Rel &r : elf.table<Elf32_Rel>(sh))
			if (ELF32_R_TYPE(r.r_info) != R_386_RELATIVE) {
				char buf[128];
				std::snprintf(buf, sizeof(buf),
					      "mkbootimage: dynamic relocation of type %u at 0x%x "
					      "in the protected-mode part",
					      ELF32_R_TYPE(r.r_info), r.r_offset);
				die(buf);
			}
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 5)
		die("usage: mkbootimage setup.bin compressed.elf compressed.bin bootimage");
	std::vector<uint8_t> setup = read_file(argv[1]);
	Elf32File elf(argv[2]);
	std::vector<uint8_t> pm = read_file(argv[3]);

	if (setup.size() < 0x400)
		die("mkbootimage: setup.bin too small");
	if (rd32(setup, 0x202) != HDRS_MAGIC || (setup[0x1fe] | setup[0x1ff] << 8) != BOOT_FLAG_MAGIC)
		die("mkbootimage: setup.bin carries no boot-protocol header");
	// Loaders read 0 set-up sectors as 4: never produce fewer than 4.
	size_t setup_size = std::max<size_t>(align_up(setup.size(), 512), 5 * 512);
	setup.resize(setup_size, 0);
	uint32_t setup_sects = setup_size / 512 - 1;
	if (setup_sects > 255)
		die("mkbootimage: real-mode set-up too large");

	check_relocations(elf);
	if (elf.symbol("boot_entry32") != 0)
		die("mkbootimage: boot_entry32 is not the first byte");
	uint32_t bss = elf.symbol("_bss"), end = elf.symbol("_end");
	if (pm.size() > bss)
		die("mkbootimage: protected-mode part larger than its image");
	uint32_t payload = elf.symbol("input_data");
	uint32_t payload_len = rd32(pm, elf.symbol("z_input_len"));
	uint32_t output_len = rd32(pm, elf.symbol("z_output_len"));
	uint32_t kernel_total = rd32(pm, elf.symbol("z_kernel_total_size"));
	uint32_t kinfo = elf.symbol("kernel_info");
	if ((uint64_t)payload + payload_len > pm.size() || rd32(pm, kinfo) != KERNEL_INFO_MAGIC)
		die("mkbootimage: protected-mode part inconsistent");

	uint64_t init_size = (uint64_t)align_up(std::max(output_len, kernel_total), 4096) + 4096 +
			     align_up(end, 4096);
	if (init_size > 0x40000000)
		die("mkbootimage: init_size out of range");

	pm.resize(align_up(pm.size(), 16), 0);
	uint8_t *h = setup.data();
	wr(setup, 0x1f1, setup_sects, 1);
	wr(setup, 0x1f4, pm.size() / 16, 4);
	wr(setup, 0x248, payload, 4);
	wr(setup, 0x24c, payload_len, 4);
	wr(setup, 0x260, init_size, 4);
	wr(setup, 0x264, 0, 4);
	wr(setup, 0x268, kinfo, 4);
	uint16_t xlf = h[0x236] | h[0x237] << 8;
	wr(setup, 0x236, xlf & ~XLF_EFI_HANDOVER_32, 2);

	setup.insert(setup.end(), pm.begin(), pm.end());
	write_file(argv[4], setup);
	std::printf("bootimage: %zu bytes (set-up %u sectors, payload %u bytes, init_size 0x%x)\n",
		    setup.size(), setup_sects, payload_len, (uint32_t)init_size);
	return 0;
}
