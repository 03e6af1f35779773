// A boot-configuration block appended to the initial RAM disk is cut off
// the disk so that it is no part of the RAM file system. The block itself
// is not interpreted (this system applies no boot configuration).
//
// Layout at the disk's end (up to 3 bytes of padding after it): block,
// size (le32), checksum (le32, the 32-bit sum of the block's bytes),
// "#BOOTCONFIG\n".
#include <vorix/printk.h>
#include <vorix/string.h>

namespace vorix {
namespace {
constexpr char bootconfig_magic[] = "#BOOTCONFIG\n";
constexpr unsigned int BOOTCONFIG_MAGIC_LEN = 12;
constexpr unsigned int BOOTCONFIG_SIZE_MAX = 32767;

u32 le32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }
} // namespace

// Returns the disk's new length: unchanged when it ends in no valid block.
unsigned long boot_config_strip(const u8 *disk, unsigned long size)
{
	if (!disk || size <= 19)
		return size;
	const u8 *end = disk + size;
	const u8 *magic = nullptr;
	for (unsigned int pad = 0; pad <= 3; pad++) {
		const u8 *m = end - pad - BOOTCONFIG_MAGIC_LEN;
		if (m >= disk + 8 && !memcmp(m, bootconfig_magic, BOOTCONFIG_MAGIC_LEN)) {
			magic = m;
			break;
		}
	}
	if (!magic)
		return size;
	u32 bsize = le32(magic - 8), csum = le32(magic - 4);
	if (bsize > BOOTCONFIG_SIZE_MAX) {
		printk(KERN_ERR "bootconfig size %u is greater than max size %d\n", bsize, BOOTCONFIG_SIZE_MAX);
		return size;
	}
	if ((unsigned long)(magic - 8 - disk) < bsize) {
		printk(KERN_ERR "bootconfig size %u is greater than initrd size %lu\n", bsize, size);
		return size;
	}
	const u8 *block = magic - 8 - bsize;
	u32 sum = 0;
	for (u32 i = 0; i < bsize; i++)
		sum += block[i];
	if (sum != csum) {
		printk(KERN_ERR "bootconfig checksum failed\n");
		return size;
	}
	return block - disk;
}
} // namespace vorix
