// A small reader of 32-bit ELF files for the build tools: the file in
// memory, its section headers and its symbol table, with bounds checks that
// turn a malformed file into an error message.
#pragma once
#include <elf.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

[[noreturn]] inline void die(const std::string &msg)
{
	std::fprintf(stderr, "%s\n", msg.c_str());
	std::exit(1);
}

inline std::vector<uint8_t> read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		die("cannot open " + path);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(reinterpret_cast<const char *>(data.data()), data.size());
	if (!f)
		die("cannot write " + path);
}

class Elf32File {
public:
	explicit Elf32File(const std::string &path) : path_(path), data_(read_file(path))
	{
		if (data_.size() < sizeof(Elf32_Ehdr) || std::memcmp(data_.data(), ELFMAG, SELFMAG) ||
		    data_[EI_CLASS] != ELFCLASS32 || data_[EI_DATA] != ELFDATA2LSB)
			die(path + ": not a 32-bit little-endian ELF file");
		std::memcpy(&eh_, data_.data(), sizeof(eh_));
		if (eh_.e_machine != EM_386)
			die(path + ": not an i386 ELF file");
		if (eh_.e_shentsize != sizeof(Elf32_Shdr) ||
		    (uint64_t)eh_.e_shoff + (uint64_t)eh_.e_shnum * sizeof(Elf32_Shdr) > data_.size())
			die(path + ": bad section header table");
		for (unsigned i = 0; i < eh_.e_shnum; i++) {
			Elf32_Shdr sh;
			std::memcpy(&sh, data_.data() + eh_.e_shoff + i * sizeof(sh), sizeof(sh));
			if (sh.sh_type != SHT_NOBITS && (uint64_t)sh.sh_offset + sh.sh_size > data_.size())
				die(path + ": section outside the file");
			sections_.push_back(sh);
		}
	}

	const Elf32_Ehdr &header() const { return eh_; }
	const std::vector<Elf32_Shdr> &sections() const { return sections_; }
	const std::vector<uint8_t> &data() const { return data_; }

	template <typename T> std::vector<T> table(const Elf32_Shdr &sh) const
	{
		std::vector<T> v(sh.sh_size / sizeof(T));
		if (!v.empty())
			std::memcpy(v.data(), data_.data() + sh.sh_offset, v.size() * sizeof(T));
		return v;
	}

	std::string section_name(const Elf32_Shdr &sh) const
	{
		return cstr(sections_.at(eh_.e_shstrndx), sh.sh_name);
	}

	// The symbol table and its string table.
	std::vector<Elf32_Sym> symbols(const Elf32_Shdr **strtab_out = nullptr) const
	{
		for (const Elf32_Shdr &sh : sections_) {
			if (sh.sh_type != SHT_SYMTAB)
				continue;
			if (sh.sh_link >= sections_.size())
				die(path_ + ": bad symbol table link");
			if (strtab_out)
				*strtab_out = &sections_[sh.sh_link];
			return table<Elf32_Sym>(sh);
		}
		die(path_ + ": no symbol table");
	}

	std::optional<uint32_t> find_symbol(const std::string &name) const
	{
		const Elf32_Shdr *strtab;
		for (const Elf32_Sym &s : symbols(&strtab))
			if (cstr(*strtab, s.st_name) == name)
				return s.st_value;
		return std::nullopt;
	}

	uint32_t symbol(const std::string &name) const
	{
		auto v = find_symbol(name);
		if (!v)
			die(path_ + ": no symbol " + name);
		return *v;
	}

	std::string cstr(const Elf32_Shdr &strtab, uint32_t off) const
	{
		if (off >= strtab.sh_size)
			die(path_ + ": bad string offset");
		const char *p = reinterpret_cast<const char *>(data_.data() + strtab.sh_offset + off);
		return std::string(p, strnlen(p, strtab.sh_size - off));
	}

private:
	std::string path_;
	std::vector<uint8_t> data_;
	Elf32_Ehdr eh_;
	std::vector<Elf32_Shdr> sections_;
};
