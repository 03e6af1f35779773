// Unpacking the kernel on the host: the boot heap, sanitizing the record,
// gzip inflation with its header and trailer checks, moving ELF segments,
// the relocation walk and its bounds, and the whole road over this build's
// own payload and kernel.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <unistd.h>
#include "../../tools/elf32file.h"
#include "boot_fake.h"

namespace {

std::vector<uint8_t> slurp(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void put32(uint8_t *p, uint32_t v)
{
	std::memcpy(p, &v, 4);
}

uint32_t get32(const uint8_t *p)
{
	uint32_t v;
	std::memcpy(&v, p, 4);
	return v;
}

// ---- boot heap ----

TEST(BootMalloc, BumpsAlignedAndRefusesWhatDoesNotFit)
{
	alignas(8) static uint8_t heap[256];
	vb::boot_heap_init(heap, sizeof(heap));
	uint8_t *a = (uint8_t *)vb::boot_malloc(3);
	EXPECT_EQ(a, heap);	// the heap start when nothing was allocated
	uint8_t *b = (uint8_t *)vb::boot_malloc(8);
	EXPECT_EQ(b, heap + 8);	// rounded up to 8
	EXPECT_EQ(vb::boot_malloc(-1), nullptr);
	// A request reaching the end fails, and leaves the pointer where it was.
	EXPECT_EQ(vb::boot_malloc(256 - 16), nullptr);
	EXPECT_EQ(vb::boot_malloc(0x7fffffff), nullptr);
	uint8_t *c = (uint8_t *)vb::boot_malloc(256 - 16 - 1);
	EXPECT_EQ(c, heap + 16);
	EXPECT_EQ(vb::boot_malloc(1), nullptr);
	EXPECT_EQ(vb::boot_heap_st.count, 3);
	vb::boot_free(a);
	vb::boot_free(b);
	EXPECT_EQ(vb::boot_malloc(1), nullptr);	// one allocation still live
	vb::boot_free(c);
	EXPECT_EQ(vb::boot_malloc(1), heap);	// all freed: the heap starts over
	vb::boot_free(nullptr);
	vb::boot_free(nullptr);			// more frees than allocations
	EXPECT_EQ(vb::boot_heap_st.count, 0);
	vb::boot_heap_st = vb::boot_heap_state{};
	EXPECT_EQ(vb::boot_malloc(1), nullptr);	// no heap
}

// ---- the record ----

TEST(BootParams, SentinelSanitizesAllButTheKeptRanges)
{
	std::vector<uint8_t> rec(BOOT_PARAMS_SIZE), scratch(BOOT_PARAMS_SIZE);
	for (size_t i = 0; i < rec.size(); i++)
		rec[i] = (uint8_t)(i * 7 + 1) | 1;
	rec[0x1ef] = 0xff;
	std::vector<uint8_t> orig = rec;
	vb::sanitize_boot_params((boot_params *)rec.data(), scratch.data());

	std::vector<bool> kept(BOOT_PARAMS_SIZE);
	static const boot_params_keep keep[] = BOOT_PARAMS_KEEP_TABLE;
	for (const auto &k : keep)
		for (unsigned i = 0; i < k.len; i++)
			kept[k.offset + i] = true;
	for (size_t i = 0; i < rec.size(); i++)
		ASSERT_EQ(rec[i], kept[i] ? orig[i] : 0) << "offset 0x" << std::hex << i;
	EXPECT_EQ(rec[0x1ef], 0);
	for (unsigned i = 0x70; i < 0x80; i++)
		EXPECT_EQ(rec[i], 0);	// acpi_rsdp_addr
	for (unsigned i = 0xc0; i < 0xcc; i++)
		EXPECT_EQ(rec[i], 0);	// the high halves
	EXPECT_EQ(0, std::memcmp(rec.data() + 0x1f1, orig.data() + 0x1f1, SETUP_HEADER_SIZE));

	// A cleared sentinel leaves the record alone.
	std::vector<uint8_t> clean = orig;
	clean[0x1ef] = 0;
	std::vector<uint8_t> before = clean;
	vb::sanitize_boot_params((boot_params *)clean.data(), scratch.data());
	EXPECT_EQ(clean, before);
}

TEST(BootParams, MemEncryptRequestFollowsTheLaterWord)
{
	struct Case {
		const char *cmdline;
		bool set;
	} cases[] = {
		{ "mem_encrypt=on", true },
		{ "mem_encrypt=off", false },
		{ "mem_encrypt=off mem_encrypt=on", true },
		{ "mem_encrypt=on mem_encrypt=off", false },
		{ "mem_encrypt=onx", false },
		{ "", false },
	};
	for (const Case &c : cases) {
		BootFake f(c.cmdline);
		vb::boot_note_mem_encrypt(&f.bp);
		EXPECT_EQ((f.bp.hdr.xloadflags & XLF_MEM_ENCRYPTION) != 0, c.set) << c.cmdline;
	}
}

// ---- gzip ----

std::vector<uint8_t> sample_data(size_t n)
{
	std::vector<uint8_t> v(n);
	uint32_t x = 12345;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245 + 12345;
		v[i] = (i % 3) ? (uint8_t)(x >> 24) & 0x0f : (uint8_t)i;
	}
	return v;
}

// Compresses with the gzip program, as the build does.
std::vector<uint8_t> gzip(const std::vector<uint8_t> &data, bool keep_name)
{
	char tmpl[] = "/tmp/vorix-gz-XXXXXX";
	int fd = mkstemp(tmpl);
	EXPECT_GE(fd, 0);
	EXPECT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
	close(fd);
	std::string cmd = std::string("gzip -9 -c ") + (keep_name ? "" : "-n ") + tmpl + " > " + tmpl + ".gz";
	EXPECT_EQ(std::system(cmd.c_str()), 0);
	std::vector<uint8_t> gz = slurp(std::string(tmpl) + ".gz");
	unlink(tmpl);
	unlink((std::string(tmpl) + ".gz").c_str());
	return gz;
}

struct Gunzip {
	BootFake fake;
	std::vector<uint8_t> out;

	int run(const std::vector<uint8_t> &gz, uint32_t output_len)
	{
		g_errors.clear();
		out.assign(output_len + 64, 0xee);
		vb::payload_desc d{ gz.data(), (uint32_t)gz.size(), output_len, 0 };
		return vb::boot_gunzip(d, out.data(), record_error);
	}
	std::string error() const { return g_errors.empty() ? "" : g_errors.back(); }
};

TEST(BootGunzip, InflatesGzipPayloads)
{
	std::vector<uint8_t> data = sample_data(300000);
	for (bool name : { false, true }) {
		std::vector<uint8_t> gz = gzip(data, name);
		ASSERT_EQ((gz[3] & 0x08) != 0, name);
		Gunzip g;
		ASSERT_EQ(g.run(gz, data.size()), 0) << g.error();
		EXPECT_TRUE(std::equal(data.begin(), data.end(), g.out.begin()));
		EXPECT_EQ(g.out[data.size()], 0xee);	// nothing beyond the output
		EXPECT_TRUE(g_errors.empty());
		EXPECT_EQ(vb::boot_heap_st.count, 0);	// stream and workspace freed
	}
}

TEST(BootGunzip, RefusesCorruptPayloads)
{
	std::vector<uint8_t> data = sample_data(100000);
	std::vector<uint8_t> good = gzip(data, true);
	size_t hdr = 10 + std::strlen((const char *)good.data() + 10) + 1;

	auto with = [&](auto change) {
		std::vector<uint8_t> v = good;
		change(v);
		return v;
	};
	struct Case {
		const char *what;
		std::vector<uint8_t> gz;
		uint32_t output_len;
		const char *error;	// null: any refusal
	} cases[] = {
		{ "bad magic", with([](auto &v) { v[1] = 0x8c; }), (uint32_t)data.size(), "Not a gzip file" },
		{ "not deflate", with([](auto &v) { v[2] = 7; }), (uint32_t)data.size(), "Not a gzip file" },
		{ "too short", std::vector<uint8_t>(good.begin(), good.begin() + 9), (uint32_t)data.size(),
		  "Not a gzip file" },
		{ "name cut", std::vector<uint8_t>(good.begin(), good.begin() + 12), (uint32_t)data.size(),
		  "header error" },
		{ "truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
		  (uint32_t)data.size(), "read error" },
		{ "no trailer", std::vector<uint8_t>(good.begin(), good.end() - 8), (uint32_t)data.size(),
		  nullptr },
		{ "crc flipped", with([](auto &v) { v[v.size() - 8] ^= 1; }), (uint32_t)data.size(),
		  "uncompression error" },
		{ "length flipped", with([](auto &v) { v[v.size() - 4] ^= 1; }), (uint32_t)data.size(),
		  "uncompression error" },
		{ "data flipped", with([&](auto &v) { v[hdr + (v.size() - hdr) / 2] ^= 0x10; }),
		  (uint32_t)data.size(), nullptr },
		{ "output too small", good, (uint32_t)data.size() - 1, nullptr },
		{ "output too large", good, (uint32_t)data.size() + 1, "uncompression error" },
	};
	for (const Case &c : cases) {
		Gunzip g;
		EXPECT_EQ(g.run(c.gz, c.output_len), -1) << c.what;
		ASSERT_EQ(g_errors.size(), 1u) << c.what;
		if (c.error) {
			EXPECT_EQ(g.error(), c.error) << c.what;
		}
		EXPECT_EQ(vb::boot_heap_st.count, 0) << c.what;
	}
	Gunzip g;
	EXPECT_EQ(vb::boot_gunzip(vb::payload_desc{ good.data(), (uint32_t)good.size(), 10, 0 }, nullptr,
				  record_error),
		  -1);
	EXPECT_EQ(g.error(), "Out of memory while allocating output buffer");
	// A heap too small for the stream's workspace.
	vb::boot_heap_init(g.fake.heap.data(), 1024);
	EXPECT_EQ(g.run(good, data.size()), -1);
	EXPECT_EQ(g.error(), "Out of memory while allocating workspace");
}

// ---- ELF segments ----

struct ElfImage {
	std::vector<uint8_t> buf = std::vector<uint8_t>(0x3000, 0);
	Elf32_Ehdr *eh() { return (Elf32_Ehdr *)buf.data(); }
	Elf32_Phdr *ph(int i) { return (Elf32_Phdr *)(buf.data() + 52 + i * 32); }

	ElfImage()
	{
		std::memcpy(buf.data(), ELFMAG, 4);
		buf[EI_CLASS] = ELFCLASS32;
		buf[EI_DATA] = ELFDATA2LSB;
		eh()->e_machine = EM_386;
		eh()->e_entry = 0x1000020;
		eh()->e_phoff = 52;
		eh()->e_phentsize = 32;
		eh()->e_phnum = 3;
		// text: file 0x1000.. -> 0x1000000, 0x800 bytes
		*ph(0) = Elf32_Phdr{ PT_LOAD, 0x1000, 0xC1000000, 0x1000000, 0x800, 0x800, 5, 0x1000 };
		*ph(1) = Elf32_Phdr{ PT_NOTE, 0x1800, 0, 0, 0x10, 0x10, 4, 4 };
		// data with bss: file 0x2000.., 0x100 bytes of 0x400 in memory
		*ph(2) = Elf32_Phdr{ PT_LOAD, 0x2000, 0xC1001000, 0x1001000, 0x100, 0x400, 6, 0x1000 };
		for (unsigned i = 0x1000; i < 0x1800; i++)
			buf[i] = 0xa0 | (i & 0xf);
		for (unsigned i = 0x2000; i < 0x2100; i++)
			buf[i] = 0xd0 | (i & 0xf);
		for (unsigned i = 0x2100; i < 0x2400 && i < buf.size(); i++)
			buf[i] = 0x55;
	}
	uint32_t load(uint32_t limit)
	{
		g_errors.clear();
		return vb::load_elf_segments(buf.data(), buf.size(), limit, record_error);
	}
};

TEST(LoadElfSegments, MovesOnlyFileBytesOfLoadSegments)
{
	BootFake f;
	ElfImage img;
	EXPECT_EQ(img.load(0x2000), 0x20u);
	EXPECT_TRUE(g_errors.empty());
	for (unsigned i = 0; i < 0x800; i++)
		ASSERT_EQ(img.buf[i], 0xa0 | ((i + 0x1000) & 0xf));
	for (unsigned i = 0x1000; i < 0x1100; i++)
		ASSERT_EQ(img.buf[i], 0xd0 | ((i + 0x1000) & 0xf));
	// between p_filesz and p_memsz nothing is written (the kernel clears its bss)
	for (unsigned i = 0x1100; i < 0x1400; i++)
		ASSERT_EQ(img.buf[i], 0xa0 | (i & 0xf)) << std::hex << i;
	EXPECT_EQ(vb::boot_heap_st.count, 0);
}

TEST(LoadElfSegments, RefusesMalformedKernels)
{
	struct Case {
		const char *what;
		void (*change)(ElfImage &);
		uint32_t limit;
	} cases[] = {
		{ "magic", [](ElfImage &e) { e.buf[1] = 'e'; }, 0x2000 },
		{ "64-bit", [](ElfImage &e) { e.buf[EI_CLASS] = ELFCLASS64; }, 0x2000 },
		{ "machine", [](ElfImage &e) { e.eh()->e_machine = EM_X86_64; }, 0x2000 },
		{ "no phdrs", [](ElfImage &e) { e.eh()->e_phnum = 0; }, 0x2000 },
		{ "many phdrs", [](ElfImage &e) { e.eh()->e_phnum = 0xffff; }, 0x2000 },
		{ "phdrs past end", [](ElfImage &e) { e.eh()->e_phoff = 0x3000 - 64; }, 0x2000 },
		{ "phentsize", [](ElfImage &e) { e.eh()->e_phentsize = 40; }, 0x2000 },
		{ "segment past limit", [](ElfImage &) {}, 0x13ff },
		{ "source past output", [](ElfImage &e) { e.ph(2)->p_offset = 0x2f80; }, 0x2000 },
		{ "below load address", [](ElfImage &e) { e.ph(0)->p_paddr = 0xfff000; }, 0x2000 },
		{ "filesz > memsz", [](ElfImage &e) { e.ph(2)->p_filesz = 0x500; }, 0x2000 },
		{ "wrapping size", [](ElfImage &e) { e.ph(2)->p_memsz = 0xfffff000; }, 0x2000 },
	};
	for (const Case &c : cases) {
		BootFake f;
		ElfImage img;
		c.change(img);
		std::vector<uint8_t> before = img.buf;
		EXPECT_EQ(img.load(c.limit), vb::UNPACK_FAILED) << c.what;
		ASSERT_EQ(g_errors.size(), 1u) << c.what;
		EXPECT_EQ(g_errors[0], "Kernel is not a valid ELF file") << c.what;
		EXPECT_EQ(img.buf, before) << c.what;	// nothing moved
	}
}

// ---- relocations ----

struct RelocImage {
	std::vector<uint8_t> mem;
	uint8_t *out;
	uint32_t out_len, bound = 0x100;

	explicit RelocImage(std::vector<uint32_t> entries, uint32_t len = 0x200) : mem(len + 16), out_len(len)
	{
		out = mem.data() + 4;	// deliberately not 8-byte aligned
		for (uint32_t i = 0; i < bound; i += 4)
			put32(out + i, 0x1000 * i);
		uint32_t at = out_len - 4 * entries.size();
		put32(out + at - 4, 0);
		for (uint32_t e : entries) {
			put32(out + at, e);
			at += 4;
		}
	}
	int apply()
	{
		g_errors.clear();
		return vb::apply_relocations(out, out_len, bound, record_error);
	}
	uint32_t delta() const { return (uint32_t)(uintptr_t)out - vb::LOAD_PHYSICAL_ADDR; }
};

TEST(ApplyRelocations, AddsTheDisplacementAtEachSite)
{
	BootFake f;
	RelocImage r({ 0xC1000000, 0xC1000010, 0xC1000022 });
	ASSERT_EQ(r.apply(), 0);
	EXPECT_TRUE(g_errors.empty());
	EXPECT_EQ(get32(r.out + 0x00), 0x0000u + r.delta());
	EXPECT_EQ(get32(r.out + 0x10), 0x10000u + r.delta());
	EXPECT_EQ(get32(r.out + 0x04), 0x4000u);	// not listed: unchanged
	// an unaligned site: the word at 0x22 spans two seeded words
	uint32_t seeded = (0x20000u >> 16) | (0x24000u << 16);
	EXPECT_EQ(get32(r.out + 0x22), seeded + r.delta());
}

TEST(ApplyRelocations, TheWholeWordMustLieBelowTheBound)
{
	// The last word that fits below the bound is applied...
	{
		BootFake f;
		RelocImage r({ 0xC1000000 + 0x100 - 4 });
		EXPECT_EQ(r.apply(), 0);
		EXPECT_EQ(get32(r.out + 0xfc), 0xfc000u + r.delta());
	}
	// ...the word at the bound, 4 bytes further, is refused, as is anything
	// outside, or a list without its zero word.
	struct Case {
		const char *what;
		std::vector<uint32_t> entries;
	} cases[] = {
		{ "at the bound", { 0xC1000000 + 0x100 } },
		{ "straddling the bound", { 0xC1000000 + 0x100 - 2 } },
		{ "below the kernel", { 0xC0FFFFFC } },
		{ "far above", { 0xFFFFFFFC } },
		{ "wrapping", { 0x10 } },
	};
	for (const Case &c : cases) {
		BootFake f;
		RelocImage r(c.entries);
		std::vector<uint8_t> before = r.mem;
		EXPECT_EQ(r.apply(), -1) << c.what;
		ASSERT_EQ(g_errors.size(), 1u) << c.what;
		EXPECT_EQ(g_errors[0], "32-bit relocation outside of kernel!\n") << c.what;
	}
	{
		BootFake f;
		std::vector<uint8_t> mem(64, 0x11);
		g_errors.clear();
		EXPECT_EQ(vb::apply_relocations(mem.data(), mem.size(), 0x100, record_error), -1);
		EXPECT_EQ(g_errors.size(), 1u);	// never walked below the output
	}
}

TEST(ApplyRelocations, NothingToDoAtTheDefaultAddress)
{
	void *p = mmap((void *)(uintptr_t)vb::LOAD_PHYSICAL_ADDR, 0x1000, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
	if (p != (void *)(uintptr_t)vb::LOAD_PHYSICAL_ADDR)
		GTEST_SKIP() << "0x1000000 is not free in this process";
	BootFake f;
	f.console_on();
	uint8_t *out = (uint8_t *)p;
	put32(out, 0x1234);
	put32(out + 0xff8, 0);
	put32(out + 0xffc, 0xC1000000);
	EXPECT_EQ(vb::apply_relocations(out, 0x1000, 0x100, record_error), 0);
	EXPECT_EQ(get32(out), 0x1234u);
	EXPECT_EQ(f.uart.sent, "No relocation needed... ");
	munmap(p, 0x1000);
}

// ---- this build's payload and kernel ----

TEST(UnpackPayload, ThisBuildsKernelUnpacksAndRelocates)
{
	std::string dir = VORIX_BINARY_DIR;
	std::vector<uint8_t> gz = slurp(dir + "/vmvorix.payload.gz");
	std::vector<uint8_t> kpath = slurp(dir + "/bootimage.dir/kernel.path");
	ASSERT_GT(gz.size(), 18u) << "the build makes vmvorix.payload.gz";
	ASSERT_FALSE(kpath.empty());
	Elf32File kernel(std::string(kpath.begin(), kpath.end()));
	std::vector<uint8_t> relocs = slurp(dir + "/vmvorix.relocs");

	uint32_t text = kernel.symbol("_text"), bss = kernel.symbol("__bss_start");
	uint32_t total = kernel.symbol("_end") - text;
	uint32_t output_len = get32(gz.data() + gz.size() - 4);
	uint32_t limit = std::max(output_len, total);

	BootFake f;
	f.console_on();
	std::vector<uint8_t> mem(limit + 8192 + 4);
	uint8_t *out = mem.data() + (0x2000 - (uintptr_t)mem.data() % 0x2000) % 0x2000 + 4;
	vb::payload_desc d{ gz.data(), (uint32_t)gz.size(), output_len, bss - text };
	g_errors.clear();
	uint32_t entry = vb::unpack_payload(d, out, limit, record_error);
	ASSERT_TRUE(g_errors.empty()) << g_errors[0];
	EXPECT_EQ(entry, kernel.header().e_entry - vb::LOAD_PHYSICAL_ADDR);
	EXPECT_EQ(f.uart.sent, "Parsing ELF... Performing relocations... ");

	// The relocation list ends the output, and every site moved by the
	// displacement; the rest of each loaded section is the kernel's.
	ASSERT_GE(relocs.size(), 4u);
	EXPECT_EQ(get32(relocs.data()), 0u);
	std::vector<uint32_t> sites;
	for (size_t i = 4; i + 4 <= relocs.size(); i += 4)
		sites.push_back(get32(relocs.data() + i));
	uint32_t delta = (uint32_t)(uintptr_t)out - vb::LOAD_PHYSICAL_ADDR;
	size_t checked = 0;
	for (const Elf32_Shdr &sh : kernel.sections()) {
		if (sh.sh_type != SHT_PROGBITS || !(sh.sh_flags & SHF_ALLOC) || !sh.sh_size)
			continue;
		std::vector<uint8_t> want(kernel.data().begin() + sh.sh_offset,
					  kernel.data().begin() + sh.sh_offset + sh.sh_size);
		for (uint32_t s : sites)
			if (s >= sh.sh_addr && s + 4 <= sh.sh_addr + sh.sh_size) {
				uint8_t *w = want.data() + (s - sh.sh_addr);
				put32(w, get32(w) + delta);
				checked++;
			}
		ASSERT_EQ(0, std::memcmp(out + (sh.sh_addr - text), want.data(), want.size()))
			<< kernel.section_name(sh);
	}
	EXPECT_EQ(checked, sites.size());
	EXPECT_GT(checked, 0u);
}

} // namespace
