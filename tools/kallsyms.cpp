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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "elf32file.h"

namespace {
struct sym {
	uint32_t addr;
	std::string name;
};

// "vorix::(anonymous namespace)::f(int)" -> "f"; "vorix::a::b<int>(char)" -> "a::b<int>";
// "vorix::f() [clone .cold]" -> "f.cold".
std::string plain_name(const char *mangled)
{
	int status = 0;
	char *d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
	if (status != 0 || !d)
		return mangled;
	std::string s(d);
	std::free(d);
	// "f() [clone .cold]": the split-off part keeps its suffix, "f.cold".
	std::string clones;
	for (size_t at; (at = s.rfind(" [clone ")) != std::string::npos && s.back() == ']';) {
		clones = s.substr(at + 8, s.size() - at - 9) + clones;
		s.erase(at);
	}
	for (size_t at; (at = s.find("(anonymous namespace)::")) != std::string::npos;)
		s.erase(at, 23);
	// Drop every parameter list, at any depth ("f(int)::{lambda(char)#1}"
	// becomes "f::{lambda#1}"); the call operator keeps its own name.
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '(' && s.compare(i, 2, "()") == 0 && out.size() >= 8 &&
		    out.compare(out.size() - 8, 8, "operator") == 0) {
			out += "()";
			i++;
			continue;
		}
		if (s[i] != '(') {
			out += s[i];
			continue;
		}
		for (int depth = 0; i < s.size(); i++) {
			depth += s[i] == '(' ? 1 : s[i] == ')' ? -1 : 0;
			if (depth == 0)
				break;
		}
	}
	s = out;
	// Qualifiers after the parameter list of a member function.
	for (const char *q : { " const", " volatile", " &&", " &" })
		while (s.size() >= std::strlen(q) && s.compare(s.size() - std::strlen(q), std::strlen(q), q) == 0)
			s.erase(s.size() - std::strlen(q));
	for (const char *prefix : { "vorix::" }) {
		size_t n = std::strlen(prefix);
		if (s.compare(0, n, prefix) == 0)
			s.erase(0, n);
	}
	return s + clones;
}
} // namespace

int main(int argc, char **argv)
{
	if (argc != 3)
		die("usage: kallsyms <vmvorix> <output.S>");
	Elf32File elf(argv[1]);
	const Elf32_Shdr *strtab;
	std::vector<Elf32_Sym> table = elf.symbols(&strtab);
	uint32_t text = elf.symbol("_text"), etext = elf.symbol("_etext");
	uint32_t sinit = elf.find_symbol("_sinittext").value_or(0);
	uint32_t einit = elf.find_symbol("_einittext").value_or(0);
	auto in_text = [&](uint32_t a) { return (a >= text && a <= etext) || (a >= sinit && a < einit); };

	std::vector<sym> syms;
	for (const Elf32_Sym &s : table) {
		int type = ELF32_ST_TYPE(s.st_info);
		if (type != STT_FUNC && type != STT_NOTYPE)
			continue;
		if (s.st_shndx == SHN_UNDEF || s.st_shndx == SHN_ABS || !in_text(s.st_value))
			continue;
		std::string name = elf.cstr(*strtab, s.st_name);
		if (name.empty() || name[0] == '.' || name[0] == '$')
			continue;
		syms.push_back({ s.st_value, plain_name(name.c_str()) });
	}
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
