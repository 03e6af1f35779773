// kallsyms: writes the kernel's symbol table as assembly, from a linked
// vmvorix. Functions are named as the sources write them: the namespace
// and the parameter list of the demangled C++ name are dropped, so that
// "vorix::kernel_start_up()" is listed as "kernel_start_up".
//
// Output (section .kallsyms, no relocations but the base: addresses are
// offsets from _text, which moves with the kernel), in the layout of
// kallsyms_encode.h: kallsyms_num_syms, kallsyms_relative_base,
// kallsyms_offsets, kallsyms_names, kallsyms_markers, kallsyms_token_table,
// kallsyms_token_index, kallsyms_seqs_of_names.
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
#include "kallsyms_encode.h"

namespace {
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

	std::vector<kallsyms_encode::symbol> syms;
	for (const Elf32_Sym &s : table) {
		int type = ELF32_ST_TYPE(s.st_info);
		if (type != STT_FUNC && type != STT_NOTYPE)
			continue;
		if (s.st_shndx == SHN_UNDEF || s.st_shndx == SHN_ABS || !in_text(s.st_value))
			continue;
		std::string name = elf.cstr(*strtab, s.st_name);
		if (name.empty() || name[0] == '.' || name[0] == '$')
			continue;
		int bind = ELF32_ST_BIND(s.st_info);
		char letter = bind == STB_WEAK ? 'W' : bind == STB_GLOBAL ? 'T' : 't';
		syms.push_back({ s.st_value - text, letter, plain_name(name.c_str()) });
	}
	std::stable_sort(syms.begin(), syms.end(),
			 [](const auto &a, const auto &b) { return a.offset < b.offset; });
	kallsyms_encode::table t = kallsyms_encode::encode(syms);
	if (t.token_table.size() > 0xffff)
		die("kallsyms: token table too large for 16-bit offsets");

	FILE *out = std::fopen(argv[2], "w");
	if (!out)
		die("cannot write output");
	auto label = [&](const char *name, int align) {
		std::fprintf(out, "\t.p2align %d\n\t.globl %s\n%s:\n", align, name, name);
	};
	auto bytes = [&](const auto &v) {
		for (size_t i = 0; i < v.size(); i++)
			std::fprintf(out, "%s%u", i % 16 ? "," : i ? "\n\t.byte " : "\t.byte ",
				     static_cast<unsigned>(static_cast<uint8_t>(v[i])));
		std::fprintf(out, "\n");
	};
	std::fprintf(out, "\t.section .kallsyms, \"a\"\n");
	label("kallsyms_num_syms", 2);
	std::fprintf(out, "\t.long %u\n", t.count);
	label("kallsyms_relative_base", 2);
	std::fprintf(out, "\t.long _text\n");
	label("kallsyms_offsets", 2);
	for (uint32_t o : t.offsets)
		std::fprintf(out, "\t.long %u\n", o);
	label("kallsyms_markers", 2);
	for (uint32_t m : t.markers)
		std::fprintf(out, "\t.long %u\n", m);
	label("kallsyms_token_index", 1);
	for (uint16_t i : t.token_index)
		std::fprintf(out, "\t.short %u\n", i);
	label("kallsyms_names", 0);
	bytes(t.names);
	label("kallsyms_token_table", 0);
	bytes(t.token_table);
	label("kallsyms_seqs_of_names", 0);
	bytes(t.seqs_of_names);
	std::fprintf(out, "\t.section .note.GNU-stack,\"\",@progbits\n");
	return std::fclose(out) ? 1 : 0;
}
