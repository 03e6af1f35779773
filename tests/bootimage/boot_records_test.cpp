// The boot records as bytes: fields written little-endian at the offsets the
// boot protocol gives are read back through the records the boot code uses.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <asm/bootparam.h>

namespace {

void put(std::vector<uint8_t> &b, size_t off, uint64_t v, int width)
{
	for (int i = 0; i < width; i++)
		b[off + i] = (uint8_t)(v >> (8 * i));
}

TEST(BootRecords, BootParamsFieldsAtTheirOffsets)
{
	std::vector<uint8_t> raw(BOOT_PARAMS_SIZE);
	put(raw, 0x000, 0x17, 1);		// orig_x
	put(raw, 0x007, 80, 1);			// orig_video_cols
	put(raw, 0x00e, 25, 1);			// orig_video_lines
	put(raw, 0x070, 0x000f5a30, 8);		// acpi_rsdp_addr
	put(raw, 0x0c8, 0xabcd, 4);		// ext_cmd_line_ptr
	put(raw, 0x1c0, 0x32334c45, 4);		// "EL32"
	put(raw, 0x1e8, 3, 1);			// e820_entries
	put(raw, 0x1ef, 0xff, 1);		// sentinel
	put(raw, 0x1f1, 31, 1);			// setup_sects
	put(raw, 0x202, HDRS_MAGIC, 4);
	put(raw, 0x211, LOADED_HIGH | KASLR_FLAG, 1);
	put(raw, 0x228, 0x20000, 4);		// cmd_line_ptr
	put(raw, 0x230, 0x200000, 4);		// kernel_alignment
	put(raw, 0x236, XLF_MEM_ENCRYPTION, 2);
	put(raw, 0x248, 0x94, 4);		// payload_offset
	put(raw, 0x250, 0x123456789aull, 8);	// setup_data
	put(raw, 0x260, 0x1593000, 4);		// init_size
	put(raw, 0x268, 0xa11f3c, 4);		// kernel_info_offset
	// e820_table[2] at 0x2d0 + 2 * 20
	put(raw, 0x2d0 + 40, 0x100000, 8);
	put(raw, 0x2d0 + 48, 0x7ee0000, 8);
	put(raw, 0x2d0 + 56, E820_TYPE_RAM, 4);

	boot_params bp;
	std::memcpy(&bp, raw.data(), sizeof(bp));
	EXPECT_EQ(bp.screen_info.orig_x, 0x17);
	EXPECT_EQ(bp.screen_info.orig_video_cols, 80);
	EXPECT_EQ(bp.screen_info.orig_video_lines, 25);
	EXPECT_EQ(bp.acpi_rsdp_addr, 0xf5a30u);
	EXPECT_EQ(bp.ext_cmd_line_ptr, 0xabcdu);
	EXPECT_EQ(0, std::memcmp(&bp.efi_info.efi_loader_signature, EFI32_LOADER_SIGNATURE, 4));
	EXPECT_EQ(bp.e820_entries, 3);
	EXPECT_EQ(bp.sentinel, 0xff);
	EXPECT_EQ(bp.hdr.setup_sects, 31);
	EXPECT_EQ(bp.hdr.header, (uint32_t)HDRS_MAGIC);
	EXPECT_EQ(bp.hdr.loadflags, LOADED_HIGH | KASLR_FLAG);
	EXPECT_EQ(bp.hdr.cmd_line_ptr, 0x20000u);
	EXPECT_EQ(bp.hdr.kernel_alignment, 0x200000u);
	EXPECT_EQ(bp.hdr.xloadflags, XLF_MEM_ENCRYPTION);
	EXPECT_EQ(bp.hdr.payload_offset, 0x94u);
	EXPECT_EQ(bp.hdr.setup_data, 0x123456789aull);
	EXPECT_EQ(bp.hdr.init_size, 0x1593000u);
	EXPECT_EQ(bp.hdr.kernel_info_offset, 0xa11f3cu);
	EXPECT_EQ(bp.e820_table[2].addr, 0x100000u);
	EXPECT_EQ(bp.e820_table[2].size, 0x7ee0000u);
	EXPECT_EQ(bp.e820_table[2].type, (uint32_t)E820_TYPE_RAM);
}

TEST(BootRecords, SideRecords)
{
	std::vector<uint8_t> raw(64);
	put(raw, 0, 0x5000, 8);				// next
	put(raw, 8, SETUP_INDIRECT | SETUP_E820_EXT, 4);	// type
	put(raw, 12, 24, 4);				// len
	put(raw, 16, SETUP_E820_EXT, 4);		// inner type
	put(raw, 24, 0x1000, 8);			// len
	put(raw, 32, 0x7000000, 8);			// addr
	setup_data sd;
	setup_indirect ind;
	std::memcpy(&sd, raw.data(), sizeof(sd));
	std::memcpy(&ind, raw.data() + 16, sizeof(ind));
	EXPECT_EQ(sd.next, 0x5000u);
	EXPECT_EQ(sd.type, SETUP_INDIRECT | SETUP_E820_EXT);
	EXPECT_EQ(sd.len, 24u);
	EXPECT_EQ(ind.type, (uint32_t)SETUP_E820_EXT);
	EXPECT_EQ(ind.len, 0x1000u);
	EXPECT_EQ(ind.addr, 0x7000000u);

	std::vector<uint8_t> ki(16);
	std::memcpy(ki.data(), "VkIf", 4);
	put(ki, 4, 16, 4);
	put(ki, 8, 16, 4);
	put(ki, 12, 0x80000009, 4);
	kernel_info k;
	std::memcpy(&k, ki.data(), sizeof(k));
	EXPECT_EQ(k.header, (uint32_t)KERNEL_INFO_MAGIC);
	EXPECT_EQ(k.size_total, 16u);
	EXPECT_EQ(k.setup_type_max, (uint32_t)SETUP_TYPE_MAX);
}

} // namespace
