// Sanitizing a boot-parameters record that a loader did not clear.
#include <gtest/gtest.h>
#include <asm/bootparam.h>
#include <cstring>

TEST(BootParamsSanitize, LoaderCopiedFirstSector)
{
	alignas(8) static uint8_t raw[BOOT_PARAMS_SIZE];
	static uint8_t scratch[BOOT_PARAMS_SIZE];
	for (unsigned i = 0; i < sizeof(raw); i++)
		raw[i] = (uint8_t)(i * 7 + 1) | 1;
	auto *bp = reinterpret_cast<boot_params *>(raw);
	bp->sentinel = 0xff;
	uint8_t before[BOOT_PARAMS_SIZE];
	std::memcpy(before, raw, sizeof(raw));

	boot_params_sanitize(bp, scratch);

	bool kept[BOOT_PARAMS_SIZE] = {};
	static const boot_params_keep keep[] = BOOT_PARAMS_KEEP_TABLE;
	for (auto &k : keep)
		for (unsigned i = 0; i < k.len; i++)
			kept[k.offset + i] = true;
	for (unsigned i = 0; i < sizeof(raw); i++)
		EXPECT_EQ(raw[i], kept[i] ? before[i] : 0) << "offset 0x" << std::hex << i;
	// The fields the loader must not leave behind.
	EXPECT_EQ(bp->sentinel, 0);
	EXPECT_EQ(bp->acpi_rsdp_addr, 0u);
	EXPECT_EQ(bp->ext_ramdisk_image, 0u);
	EXPECT_EQ(bp->ext_ramdisk_size, 0u);
	EXPECT_EQ(bp->ext_cmd_line_ptr, 0u);
	EXPECT_EQ(bp->kbd_status, 0);
	EXPECT_EQ(bp->edid_info.dummy[0], 0);
	EXPECT_EQ(std::memcmp(&bp->hdr, before + SETUP_HEADER_OFFSET, SETUP_HEADER_SIZE), 0);
}

TEST(BootParamsSanitize, ClearedRecordIsLeftAlone)
{
	static boot_params bp;
	static uint8_t scratch[BOOT_PARAMS_SIZE];
	std::memset(&bp, 0, sizeof(bp));
	bp.acpi_rsdp_addr = 0xf0000;
	bp.kbd_status = 3;
	boot_params_sanitize(&bp, scratch);
	EXPECT_EQ(bp.acpi_rsdp_addr, 0xf0000u);
	EXPECT_EQ(bp.kbd_status, 3);
}
