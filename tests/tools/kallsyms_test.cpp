// The kernel's built-in symbol table, read back from the built vmvorix by
// the kernel's own reader: names are the plain function names, every entry
// sits at its function's address, and the table is sorted so that a lookup
// can bisect it.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vorix/kallsyms.h>
#include "../../tools/elf32file.h"

namespace {
struct table {
	std::vector<std::pair<uint32_t, std::string>> entries;	// address, name
};

uint32_t word_at(const Elf32File &elf, uint32_t addr)
{
	for (const Elf32_Shdr &sh : elf.sections())
		if (sh.sh_type == SHT_PROGBITS && addr >= sh.sh_addr && addr + 4 <= sh.sh_addr + sh.sh_size) {
			uint32_t v;
			std::memcpy(&v, elf.data().data() + sh.sh_offset + (addr - sh.sh_addr), 4);
			return v;
		}
	ADD_FAILURE() << "address outside the image: " << std::hex << addr;
	return 0;
}

const uint8_t *bytes_at(const Elf32File &elf, uint32_t addr)
{
	for (const Elf32_Shdr &sh : elf.sections())
		if (sh.sh_type == SHT_PROGBITS && addr >= sh.sh_addr && addr < sh.sh_addr + sh.sh_size)
			return elf.data().data() + sh.sh_offset + (addr - sh.sh_addr);
	ADD_FAILURE() << "address outside the image: " << std::hex << addr;
	return nullptr;
}

// Installs the image's table (pointing into the file in memory) and walks
// it through the kernel's lookup code.
table read_table(const Elf32File &elf, vorix::kallsyms_table *kt)
{
	auto at = [&](const char *sym) { return bytes_at(elf, elf.symbol(sym)); };
	*kt = { word_at(elf, elf.symbol("kallsyms_num_syms")),
		word_at(elf, elf.symbol("kallsyms_relative_base")),
		reinterpret_cast<const uint32_t *>(at("kallsyms_offsets")),
		at("kallsyms_names"),
		reinterpret_cast<const uint32_t *>(at("kallsyms_markers")),
		reinterpret_cast<const char *>(at("kallsyms_token_table")),
		reinterpret_cast<const uint16_t *>(at("kallsyms_token_index")),
		at("kallsyms_seqs_of_names"),
		elf.symbol("_text"),
		elf.symbol("_etext"),
		elf.find_symbol("_sinittext").value_or(0),
		elf.find_symbol("_einittext").value_or(0) };
	vorix::kallsyms_use_table(kt);
	table t;
	vorix::symbol_table_walk(
		[](void *d, const char *name, unsigned long addr) {
			static_cast<table *>(d)->entries.emplace_back(addr, name);
			return 0;
		},
		&t);
	return t;
}
} // namespace

TEST(Kallsyms, PlainNamesAtTheirAddresses)
{
	Elf32File elf(VORIX_BINARY_DIR "/vmvorix");
	vorix::kallsyms_table kt;
	table t = read_table(elf, &kt);
	EXPECT_EQ(kt.relative_base, elf.symbol("_text"));
	ASSERT_GT(t.entries.size(), 50u);

	std::map<std::string, uint32_t> by_name;
	for (auto &[addr, name] : t.entries) {
		EXPECT_EQ(name.find("vorix::"), std::string::npos) << name;
		// No parameter lists; only the call operator's name has parentheses.
		std::string rest = name;
		for (size_t at; (at = rest.find("operator()")) != std::string::npos;)
			rest.erase(at, 10);
		EXPECT_EQ(rest.find('('), std::string::npos) << name;
		by_name.emplace(name, addr);
	}
	// Functions of C++ code in the kernel's namespace, of C-linkage code and
	// of assembly, each at the address the linker gave its mangled symbol.
	const Elf32_Shdr *strtab;
	std::map<std::string, uint32_t> elf_syms;
	for (const Elf32_Sym &s : elf.symbols(&strtab))
		elf_syms[elf.cstr(*strtab, s.st_name)] = s.st_value;
	struct {
		const char *plain, *mangled;
	} cases[] = {
		{ "kernel_start_up", "_ZN5vorix15kernel_start_upEv" },
		{ "x86_boot_start", "x86_boot_start" },
		{ "x86_boot_entry", "x86_boot_entry" },
		{ "vscnprintf", "_ZN5vorix10vscnprintfEPcjPKcS0_" },
		{ "x86_early_fixup", "x86_early_fixup" },
	};
	for (auto &c : cases) {
		ASSERT_TRUE(by_name.count(c.plain)) << c.plain;
		ASSERT_TRUE(elf_syms.count(c.mangled)) << c.mangled;
		EXPECT_EQ(by_name[c.plain], elf_syms[c.mangled]) << c.plain;
		EXPECT_EQ(vorix::symbol_address_by_name(c.plain), elf_syms[c.mangled]) << c.plain;
	}
	EXPECT_EQ(by_name["x86_boot_entry"], elf.symbol("_text"));
	// Every name the walk produced is found again through the name index,
	// at the address of its lowest entry (by_name kept the first one seen
	// in address order): a slot pointing at the wrong entry or an index out
	// of name order gives another address or none.
	for (auto &[name, addr] : by_name)
		EXPECT_EQ(vorix::symbol_address_by_name(name.c_str()), addr) << name;
	vorix::kallsyms_use_table(nullptr);
}

TEST(Kallsyms, SortedByAddress)
{
	Elf32File elf(VORIX_BINARY_DIR "/vmvorix");
	vorix::kallsyms_table kt;
	table t = read_table(elf, &kt);
	vorix::kallsyms_use_table(nullptr);
	for (size_t i = 1; i < t.entries.size(); i++)
		EXPECT_LE(t.entries[i - 1].first, t.entries[i].first) << i;
}
