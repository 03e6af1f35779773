// The boot-configuration block at the end of the initial RAM disk.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "shim/printk.h"
#include <vorix/types.h>

namespace vorix {
unsigned long boot_config_strip(const u8 *disk, unsigned long size);

namespace {
std::vector<u8> disk_with(const std::string &archive, const std::string &block, u32 size, u32 sum,
			  unsigned int pad)
{
	std::vector<u8> d(archive.begin(), archive.end());
	d.insert(d.end(), block.begin(), block.end());
	for (int i = 0; i < 4; i++)
		d.push_back((size >> (8 * i)) & 0xff);
	for (int i = 0; i < 4; i++)
		d.push_back((sum >> (8 * i)) & 0xff);
	const char magic[] = "#BOOTCONFIG\n";
	d.insert(d.end(), magic, magic + 12);
	d.insert(d.end(), pad, 0);
	return d;
}

u32 sum_of(const std::string &s)
{
	u32 sum = 0;
	for (unsigned char c : s)
		sum += c;
	return sum;
}

TEST(BootConfig, ValidBlockIsCutOff)
{
	std::string archive(100, 'a'), block = "key = value\n";
	for (unsigned int pad = 0; pad <= 3; pad++) {
		auto d = disk_with(archive, block, block.size(), sum_of(block), pad);
		EXPECT_EQ(boot_config_strip(d.data(), d.size()), archive.size()) << pad;
	}
	auto d = disk_with(archive, block, block.size(), sum_of(block), 4);	// too much padding
	EXPECT_EQ(boot_config_strip(d.data(), d.size()), d.size());
}

TEST(BootConfig, BadBlocksKeepTheWholeDisk)
{
	std::string archive(100, 'a'), block = "x = 1\n";
	vorix_shim::printk_clear();
	auto d = disk_with(archive, block, block.size(), sum_of(block) + 1, 0);
	EXPECT_EQ(boot_config_strip(d.data(), d.size()), d.size());
	EXPECT_NE(vorix_shim::printk_log().find("bootconfig checksum failed"), std::string::npos);
	d = disk_with(archive, block, 40000, 0, 0);
	EXPECT_EQ(boot_config_strip(d.data(), d.size()), d.size());
	EXPECT_NE(vorix_shim::printk_log().find("bootconfig size 40000 is greater than max size 32767"),
		  std::string::npos);
	d = disk_with("", block, 500, 0, 0);
	EXPECT_EQ(boot_config_strip(d.data(), d.size()), d.size());
	EXPECT_NE(vorix_shim::printk_log().find("bootconfig size 500 is greater than initrd size 26"),
		  std::string::npos);
	const u8 small[19] = {};
	EXPECT_EQ(boot_config_strip(small, sizeof(small)), 19u);
}
} // namespace
} // namespace vorix
