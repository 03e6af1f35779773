// Exception-table sort and search, cpio lookup and build-ID notes.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include <vorix/buildid.h>
#include <vorix/earlycpio.h>
#include <vorix/errno.h>
#include <vorix/extable.h>
#include <vorix/printk.h>
#include "shim/printk.h"

using namespace vorix;

namespace {
void set_entry(exception_table_entry *e, unsigned long insn, unsigned long fixup, s32 data)
{
	e->insn = (s32)(insn - (unsigned long)&e->insn);
	e->fixup = (s32)(fixup - (unsigned long)&e->fixup);
	e->data = data;
}
} // namespace

TEST(Extable, SortKeepsEveryEntryAtItsAbsoluteAddressAndSearchFindsExactly)
{
	std::mt19937 rng(3);
	for (int n : {0, 1, 2, 3, 17, 200}) {
		std::vector<exception_table_entry> t(n);
		std::vector<std::pair<unsigned long, unsigned long>> want;
		static char code[100000];
		for (int i = 0; i < n; i++) {
			unsigned long insn = (unsigned long)code + (rng() % 50000) * 2;
			unsigned long fix = (unsigned long)code + rng() % 100000;
			set_entry(&t[i], insn, fix, i);
			want.push_back({insn, fix});
		}
		extable_sort(t.data(), t.data() + n);
		for (int i = 1; i < n; i++)
			ASSERT_LE(ex_insn_addr(&t[i - 1]), ex_insn_addr(&t[i]));
		for (int i = 0; i < n; i++) {
			// The handler word identifies the original entry.
			auto &w = want[t[i].data];
			ASSERT_EQ(ex_insn_addr(&t[i]), w.first);
			ASSERT_EQ(ex_fixup_addr(&t[i]), w.second);
			const exception_table_entry *f = extable_search(t.data(), n, w.first);
			ASSERT_NE(f, nullptr);
			ASSERT_EQ(ex_insn_addr(f), w.first);
			// Odd addresses are never instruction addresses here: exact match only.
			ASSERT_EQ(extable_search(t.data(), n, w.first + 1), nullptr);
		}
	}
}

namespace {
void add_file(std::string &img, const std::string &name, const std::string &data, unsigned mode = 0100644,
	      const char *magic = "070701")
{
	char hdr[111];
	snprintf(hdr, sizeof(hdr), "%s%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", magic, 1u, mode, 0u,
		 0u, 1u, 0u, (unsigned)data.size(), 0u, 0u, 0u, 0u, (unsigned)name.size() + 1, 0u);
	img += hdr;
	img += name;
	img += '\0';
	while (img.size() % 4)
		img += '\0';
	img += data;
	while (img.size() % 4)
		img += '\0';
}
} // namespace

TEST(Cpio, FindsRegularFilesByPrefix)
{
	std::string img;
	add_file(img, "kernel/x86/microcode", "", 040755);
	add_file(img, "kernel/x86/microcode/GenuineIntel.bin", "INTEL-UCODE");
	add_file(img, "kernel/x86/microcode/AuthenticAMD.bin", "AMD", 0100644, "070702");
	add_file(img, "kernel/x86/microcode/abcdefghijklmnopqrst", "long");
	add_file(img, "TRAILER!!!", "");
	img += std::string(256, '\0');

	long next = -1;
	cpio_data cd = cpio_find_file("kernel/x86/microcode/GenuineIntel.bin", img.data(), img.size(), &next);
	ASSERT_NE(cd.data, nullptr);
	EXPECT_EQ(std::string((char *)cd.data, cd.size), "INTEL-UCODE");
	EXPECT_STREQ(cd.name, "");
	EXPECT_GT(next, 0);
	EXPECT_EQ(img.compare(next, 6, "070702"), 0);

	cd = cpio_find_file("kernel/x86/microcode/Auth", img.data(), img.size(), nullptr);
	EXPECT_EQ(std::string((char *)cd.data, cd.size), "AMD");
	EXPECT_STREQ(cd.name, "enticAMD.bin");

	vorix_shim::printk_clear();
	cd = cpio_find_file("kernel/x86/microcode/", img.data(), img.size(), nullptr);
	EXPECT_EQ(std::string((char *)cd.data, cd.size), "INTEL-UCODE"); // the directory is skipped
	cd = cpio_find_file("kernel/x86/microcode/a", img.data(), img.size(), nullptr);
	EXPECT_EQ(std::string((char *)cd.data, cd.size), "long");
	EXPECT_STREQ(cd.name, "bcdefghijklmnopqr");
	EXPECT_EQ(vorix_shim::printk_log(), KERN_WARNING "File kernel/x86/microcode/abcdefghijklmnopqrst "
							"exceeding MAX_CPIO_FILE_NAME [18]\n");

	cd = cpio_find_file("nothere", img.data(), img.size(), nullptr);
	EXPECT_EQ(cd.data, nullptr);
	EXPECT_EQ(cd.size, 0u);
	EXPECT_STREQ(cd.name, "");

	// A header whose data runs past the image ends the search.
	std::string cut = img.substr(0, 300);
	cd = cpio_find_file("kernel/x86/microcode/GenuineIntel.bin", cut.data(), 200, nullptr);
	EXPECT_EQ(cd.data, nullptr);
	// Bad magic ends it too.
	std::string bad = img;
	bad[5] = '3';
	cd = cpio_find_file("kernel/x86/microcode/GenuineIntel.bin", bad.data(), bad.size(), nullptr);
	EXPECT_EQ(cd.data, nullptr);
}

namespace {
std::string note(u32 type, const std::string &name, const std::string &desc)
{
	std::string n;
	auto w = [&](u32 v) { n.append((const char *)&v, 4); };
	w((u32)name.size() + 1);
	w((u32)desc.size());
	w(type);
	n += name;
	n += '\0';
	while (n.size() % 4)
		n += '\0';
	n += desc;
	while (n.size() % 4)
		n += '\0';
	return n;
}

std::vector<unsigned char> elf32_page(const std::string &notes, u32 phoff = 52)
{
	std::vector<unsigned char> p(4096, 0);
	memcpy(p.data(), "\177ELF", 4);
	p[4] = 1;
	p[16] = 2;
	memcpy(&p[28], &phoff, 4);
	u16 phnum = 2;
	memcpy(&p[44], &phnum, 2);
	// A load header, then the note header pointing at offset 256.
	u32 ph[8] = {1, 0, 0, 0, 4096, 4096, 5, 4096};
	memcpy(&p[52], ph, 32);
	u32 nh[8] = {4, 256, 0, 0, (u32)notes.size(), (u32)notes.size(), 4, 4};
	memcpy(&p[84], nh, 32);
	memcpy(&p[256], notes.data(), notes.size());
	return p;
}
} // namespace

TEST(BuildId, NoteScanAndElfPage)
{
	std::string id20(20, '\0');
	for (int i = 0; i < 20; i++)
		id20[i] = (char)(0xA0 + i);
	unsigned char out[20];
	u32 size = 0;

	std::string notes = note(1, "GNU", "abcd") + note(3, "GNU", std::string(21, 'x')) + note(3, "GNU", id20);
	EXPECT_EQ(build_id_parse_buffer(notes.data(), out, (u32)notes.size()), 0);
	EXPECT_EQ(std::string((char *)out, 20), id20);

	auto page = elf32_page(notes);
	EXPECT_EQ(build_id_parse_elf_page(page.data(), out, &size), 0);
	EXPECT_EQ(size, 20u);

	std::string shortid = note(3, "GNU", "\x01\x02\x03");
	page = elf32_page(shortid);
	memset(out, 0xFF, sizeof(out));
	EXPECT_EQ(build_id_parse_elf_page(page.data(), out, &size), 0);
	EXPECT_EQ(size, 3u);
	EXPECT_EQ(out[2], 3);
	EXPECT_EQ(out[3], 0);
	EXPECT_EQ(out[19], 0);

	// Program headers elsewhere than byte 52, or a 21-byte ID only: -EINVAL.
	EXPECT_EQ(build_id_parse_elf_page(elf32_page(notes, 60).data(), out, &size), -EINVAL);
	std::string only21 = note(3, "GNU", std::string(21, 'x'));
	EXPECT_EQ(build_id_parse_elf_page(elf32_page(only21).data(), out, &size), -EINVAL);
	EXPECT_EQ(build_id_parse_buffer(notes.data(), out, 12), -EINVAL);
	// A note whose sizes claim more than the area holds is not read.
	std::string lying = note(3, "GNU", id20);
	u32 big = 0xFFFFFFF0;
	memcpy(&lying[4], &big, 4);
	EXPECT_EQ(build_id_parse_buffer(lying.data(), out, (u32)lying.size()), -EINVAL);
	// A note segment that runs past the page is not scanned.
	page = elf32_page(shortid);
	u32 huge = 4000;
	memcpy(&page[84 + 16], &huge, 4);
	EXPECT_EQ(build_id_parse_elf_page(page.data(), out, &size), -EINVAL);
}
