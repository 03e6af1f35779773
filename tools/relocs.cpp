// relocs: the relocation list of the kernel, for the decompressor to move
// the kernel wherever it is placed.
//
//   relocs vmvorix out.relocs
//
// Reads the kernel linked with --emit-relocs and writes every site of an
// absolute 32-bit relocation (R_386_32) in a loaded section, except those
// against absolute or undefined symbols, as its link address: a zero word,
// then the sorted addresses, 32-bit little-endian, so that the last word ends
// the file. Every site must lie between _text and __bss_start.
#include "elf32file.h"
#include <algorithm>

int main(int argc, char **argv)
{
	if (argc != 3)
		die("usage: relocs vmvorix out.relocs");
	Elf32File elf(argv[1]);
	const auto &secs = elf.sections();
	uint32_t text = elf.symbol("_text"), bss = elf.symbol("__bss_start");

	std::vector<uint32_t> sites;
	bool any_rel = false;
	for (const Elf32_Shdr &sh : secs) {
		if (sh.sh_type == SHT_RELA)
			die("relocs: RELA sections are not expected on i386");
		if (sh.sh_type != SHT_REL)
			continue;
		if (sh.sh_info >= secs.size() || sh.sh_link >= secs.size())
			die("relocs: bad relocation section links");
		if (!(secs[sh.sh_info].sh_flags & SHF_ALLOC))
			continue;
		any_rel = true;
		auto syms = elf.table<Elf32_Sym>(secs[sh.sh_link]);
		for (const Elf32_Rel &r : elf.table<Elf32_Rel>(sh)) {
			if (ELF32_R_TYPE(r.r_info) != R_386_32)
				continue;
			uint32_t si = ELF32_R_SYM(r.r_info);
			if (si >= syms.size())
				die("relocs: bad symbol index");
			uint16_t shndx = syms[si].st_shndx;
			if (shndx == SHN_ABS || shndx == SHN_UNDEF)
				continue;
			if (r.r_offset < text || r.r_offset > bss || bss - r.r_offset < 4) {
				char buf[96];
				std::snprintf(buf, sizeof(buf), "relocs: site 0x%08x outside the kernel image",
					      r.r_offset);
				die(buf);
			}
			sites.push_back(r.r_offset);
		}
	}
	if (!any_rel)
		die(std::string(argv[1]) + ": no relocation sections (link with --emit-relocs)");
	std::sort(sites.begin(), sites.end());
	sites.erase(std::unique(sites.begin(), sites.end()), sites.end());

	std::vector<uint8_t> out((sites.size() + 1) * 4, 0);
	for (size_t i = 0; i < sites.size(); i++)
		for (int b = 0; b < 4; b++)
			out[(i + 1) * 4 + b] = (uint8_t)(sites[i] >> (8 * b));
	write_file(argv[2], out);
	return 0;
}
