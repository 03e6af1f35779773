// kallsyms: writes the kernel's symbol table as assembly, from a linked
// vmvorix. Functions are named as the sources write them: the namespace
// and the parameter list of the demangled C++ name are dropped, so that
// "vorix::kernel_start_up()" is listed as "kernel_start_up".
//
// Output (section .kallsyms, no relocations: addresses are offsets from
// _text, which moves with the kernel):
//   kallsyms_num_syms        u32
//   kallsyms_offsets[]       u32, ascending
//   kallsyms_name_offsets[]  u32, index into kallsyms_names
//   kallsyms_names           NUL-separated names
//
// usage: kallsyms <vmvorix> <output.S>
#include <cxxabi.h>
#include <elf.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
struct sym {
	uint32_t addr;
	std::string name;
};

[[noreturn]] void die(const std::string &msg)
{
	std::fprintf(stderr, "kallsyms: %s\n", msg.c_str());
	std::exit(1);
}

// "vorix::(anonymous namespace)::f(int)" -> "f"; "vorix::a::b<int>(char)" -> "a::b<int>".
std::string plain_name(const char *mangled)
{
	int status = 0;
	char *d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
	if (status != 0 || !d)
		return mangled;
	std::string s(d);
	std::free(d);
	// Drop the parameter list: the last top-level '(' ... ')' pair.
	int depth = 0;
	for (size_t i = s.size(); i-- > 0;) {
		if (s[i] == ')')
			depth++;
		else if (s[i] == '(' && --depth == 0) {
			s.erase(i);
			break;
		}
	}
	for (const char *prefix : { "vorix::(anonymous namespace)::", "vorix::", "(anonymous namespace)::" }) {
		size_t n = std::strlen(prefix);
		if (s.compare(0, n, prefix) == 0)
			s.erase(0, n);
	}
	return s;
}
} // namespace

int main(int argc, char **argv)
{
	if (argc != 3)
		die("usage: kallsyms <vmvorix> <output.S>");
	std::ifstream in(argv[1], std::ios::binary);
	std::vector<char> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	if (img.size() < sizeof(Elf32_Ehdr) || std::memcmp(img.data(), ELFMAG, SELFMAG) ||
	    img[EI_CLASS] != ELFCLASS32)
		die("not a 32-bit ELF file");
	auto *eh = reinterpret_cast<const Elf32_Ehdr *>(img.data());
	if (eh->e_shoff + (size_t)eh->e_shnum * sizeof(Elf32_Shdr) > img.size())
		die("truncated section table");
	auto *sh = reinterpret_cast<const Elf32_Shdr *>(img.data() + eh->e_shoff);

	std::vector<sym> syms;
	uint32_t text = 0, etext = 0, sinit = 0, einit = 0;
	for (int i = 0; i < eh->e_shnum; i++) {
		if (sh[i].sh_type != SHT_SYMTAB)
			continue;
		const Elf32_Shdr &strtab = sh[sh[i].sh_link];
		auto *st = reinterpret_cast<const Elf32_Sym *>(img.data() + sh[i].sh_offset);
		size_t n = sh[i].sh_size / sizeof(Elf32_Sym);
		for (size_t k = 0; k < n; k++) {
			const char *name = img.data() + strtab.sh_offset + st[k].st_name;
			if (!std::strcmp(name, "_text"))
				text = st[k].st_value;
			else if (!std::strcmp(name, "_etext"))
				etext = st[k].st_value;
			else if (!std::strcmp(name, "_sinittext"))
				sinit = st[k].st_value;
			else if (!std::strcmp(name, "_einittext"))
				einit = st[k].st_value;
		}
		for (size_t k = 0; k < n; k++) {
			int type = ELF32_ST_TYPE(st[k].st_info);
			if (type != STT_FUNC && type != STT_NOTYPE)
				continue;
			if (st[k].st_shndx == SHN_UNDEF || st[k].st_shndx == SHN_ABS)
				continue;
			const char *name = img.data() + strtab.sh_offset + st[k].st_name;
			if (!*name || name[0] == '.' || name[0] == '$')
				continue;
			syms.push_back({ st[k].st_value, plain_name(name) });
		}
	}
	if (!text || !etext)
		die("no _text/_etext");
	auto in_text = [&](uint32_t a) { return (a >= text && a <= etext) || (a >= sinit && a < einit); };
	syms.erase(std::remove_if(syms.begin(), syms.end(), [&](const sym &s) { return !in_text(s.addr); }),
		   syms.end());
	std::stable_sort(syms.begin(), syms.end(), [](const sym &a, const sym &b) { return a.addr < b.addr; });

	FILE *out = std::fopen(argv[2], "w");
	if (!out)
		die("cannot write output");
	std::fprintf(out, "\t.section .kallsyms, \"a\"\n\t.p2align 2\n");
	std::fprintf(out, "\t.globl kallsyms_num_syms\nkallsyms_num_syms:\n\t.long %zu\n", syms.size());
	std::fprintf(out, "\t.globl kallsyms_offsets\nkallsyms_offsets:\n");
	for (const sym &s : syms)
		std::fprintf(out, "\t.long %u\n", s.addr - text);
	std::fprintf(out, "\t.globl kallsyms_name_offsets\nkallsyms_name_offsets:\n");
	size_t off = 0;
	for (const sym &s : syms) {
		std::fprintf(out, "\t.long %zu\n", off);
		off += s.name.size() + 1;
	}
	std::fprintf(out, "\t.globl kallsyms_names\nkallsyms_names:\n");
	for (const sym &s : syms) {
		std::fprintf(out, "\t.asciz \"");
		for (char c : s.name)
			std::fprintf(out, (c == '"' || c == '\\') ? "\\%c" : "%c", c);
		std::fprintf(out, "\"\n");
	}
	std::fprintf(out, "\t.section .note.GNU-stack,\"\",@progbits\n");
	return std::fclose(out) ? 1 : 0;
}
