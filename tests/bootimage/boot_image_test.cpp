// The built bootimage file: the header fields mkbootimage fills in, read
// back from the file and checked against the protected-mode part, the
// payload and the kernel they were computed from.
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include "../../tools/elf32file.h"
#include <asm/bootparam.h>

namespace {

std::vector<uint8_t> slurp(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

template <typename T> T get(const std::vector<uint8_t> &v, size_t off)
{
	T x;
	std::memcpy(&x, v.data() + off, sizeof(x));
	return x;
}

class BootImage : public ::testing::Test {
protected:
	std::string dir = VORIX_BINARY_DIR;
	std::vector<uint8_t> img = slurp(dir + "/bootimage");
	setup_header hdr{};
	std::vector<uint8_t> pm;	// the protected-mode part

	void SetUp() override
	{
		ASSERT_GT(img.size(), 0x1000u) << "the build makes " << dir << "/bootimage";
		std::memcpy(&hdr, img.data() + SETUP_HEADER_OFFSET, sizeof(hdr));
		size_t setup = (hdr.setup_sects + 1) * 512u;
		ASSERT_LT(setup, img.size());
		pm.assign(img.begin() + setup, img.end());
	}
};

TEST_F(BootImage, HeaderDescribesTheProtectedModePart)
{
	EXPECT_EQ(hdr.header, (uint32_t)HDRS_MAGIC);
	EXPECT_EQ(hdr.boot_flag, BOOT_FLAG_MAGIC);
	EXPECT_GE(hdr.setup_sects, 4);
	// The protected-mode part is compressed.bin, whole, padded to 16 bytes.
	std::vector<uint8_t> bin = slurp(dir + "/bootimage.dir/compressed.bin");
	ASSERT_FALSE(bin.empty());
	EXPECT_EQ(hdr.syssize * 16u, pm.size());
	EXPECT_EQ(pm.size(), (bin.size() + 15) & ~15u);
	EXPECT_TRUE(std::equal(bin.begin(), bin.end(), pm.begin()));
	EXPECT_EQ(pm[0], 0xfc);	// boot_entry32 starts with cld

	// The payload is the build's gzip member, at payload_offset.
	std::vector<uint8_t> gz = slurp(dir + "/vmvorix.payload.gz");
	ASSERT_FALSE(gz.empty());
	EXPECT_EQ(hdr.payload_length, gz.size());
	ASSERT_LE((uint64_t)hdr.payload_offset + hdr.payload_length, pm.size());
	EXPECT_TRUE(std::equal(gz.begin(), gz.end(), pm.begin() + hdr.payload_offset));

	// kernel_info
	ASSERT_LE(hdr.kernel_info_offset + sizeof(kernel_info), pm.size());
	kernel_info ki = get<kernel_info>(pm, hdr.kernel_info_offset);
	EXPECT_EQ(0, std::memcmp(&ki.header, "VkIf", 4));
	EXPECT_EQ(ki.size, 16u);
	EXPECT_EQ(ki.size_total, 16u);
	EXPECT_EQ(ki.setup_type_max, (uint32_t)SETUP_TYPE_MAX);

	// No EFI entry in this image.
	EXPECT_EQ(hdr.handover_offset, 0u);
	EXPECT_EQ(hdr.xloadflags & XLF_EFI_HANDOVER_32, 0);
}

TEST_F(BootImage, InitSizeHoldsTheKernelAndTheMovedImage)
{
	Elf32File part(dir + "/bootimage.dir/compressed.elf");
	std::vector<uint8_t> kpath = slurp(dir + "/bootimage.dir/kernel.path");
	Elf32File kernel(std::string(kpath.begin(), kpath.end()));
	std::vector<uint8_t> gz = slurp(dir + "/vmvorix.payload.gz");
	ASSERT_GT(gz.size(), 4u);

	// The sizes the decompressor carries are those of this kernel and payload.
	uint32_t text = kernel.symbol("_text");
	uint32_t output_len = get<uint32_t>(gz, gz.size() - 4);
	uint32_t total = kernel.symbol("_end") - text;
	EXPECT_EQ(get<uint32_t>(pm, part.symbol("z_input_len")), gz.size());
	EXPECT_EQ(get<uint32_t>(pm, part.symbol("z_output_len")), output_len);
	EXPECT_EQ(get<uint32_t>(pm, part.symbol("z_kernel_total_size")), total);
	EXPECT_EQ(get<uint32_t>(pm, part.symbol("z_reloc_bound")), kernel.symbol("__bss_start") - text);
	EXPECT_EQ(get<uint32_t>(pm, part.symbol("z_text_size")), kernel.symbol("_etext") - text);
	EXPECT_EQ(part.symbol("input_data"), hdr.payload_offset);
	EXPECT_EQ(part.symbol("kernel_info"), hdr.kernel_info_offset);

	// boot_entry32 puts its copy (with its bss) at the page below
	// output + init_size - image size; that must lie above both what
	// inflation writes and what the kernel occupies.
	uint32_t image = part.symbol("_end");
	EXPECT_EQ(hdr.init_size % 4096, 0u);
	uint32_t copy = (hdr.init_size - image) & ~0xfffu;
	EXPECT_GE(copy, output_len);
	EXPECT_GE(copy, total);
	EXPECT_GE(hdr.init_size - copy, image);
	// The kernel ELF's own load segments stay inside.
	for (const Elf32_Shdr &sh : kernel.sections()) {
		if (sh.sh_flags & SHF_ALLOC) {
			EXPECT_LE(sh.sh_addr - text + sh.sh_size, copy) << kernel.section_name(sh);
		}
	}
}

TEST_F(BootImage, ProtectedModePartCarriesOnlyPositionRelocations)
{
	Elf32File part(dir + "/bootimage.dir/compressed.elf");
	size_t n = 0;
	for (const Elf32_Shdr &sh : part.sections()) {
		EXPECT_NE(sh.sh_type, (uint32_t)SHT_RELA);
		if (sh.sh_type != SHT_REL || !(sh.sh_flags & SHF_ALLOC))
			continue;
		for (const Elf32_Rel &r : part.table<Elf32_Rel>(sh)) {
			EXPECT_EQ(ELF32_R_TYPE(r.r_info), (uint32_t)R_386_RELATIVE);
			// each site is inside the copied image, below the bss
			EXPECT_LE(r.r_offset + 4, part.symbol("_bss"));
			n++;
		}
	}
	EXPECT_EQ(part.symbol("__rel_dyn_end") - part.symbol("__rel_dyn_start"), n * 8);
	EXPECT_EQ(part.symbol("boot_entry32"), 0u);
}

} // namespace
