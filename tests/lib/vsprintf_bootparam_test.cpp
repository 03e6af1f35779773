// The pointer-hashing boot switches. They change '%p' for the rest of the
// process, so they have a test program of their own.
#include <gtest/gtest.h>
#include <string>
#include "shim/printk.h"

#include <vorix/printk.h>
#include <vorix/sprintf.h>

namespace v = vorix;

TEST(PointerBootSwitches, WeakHashThenNoHashing)
{
	char buf[32];
	void *p = reinterpret_cast<void *>(0x12345678);
	vorix_shim::printk_clear();
	EXPECT_EQ(v::debug_boot_weak_hash_enable(nullptr), 0);
	EXPECT_EQ(vorix_shim::printk_log(), KERN_INFO "debug_boot_weak_hash enabled\n");
	v::snprintf(buf, sizeof(buf), "%p", p);
	char want[16];
	snprintf(want, sizeof(want), "%08x", (unsigned)(0x12345678u * 0x61C88647u));
	EXPECT_STREQ(buf, want);
	// Null and error values are never hashed.
	v::snprintf(buf, sizeof(buf), "%p", (void *)-1);
	EXPECT_STREQ(buf, "ffffffff");

	vorix_shim::printk_clear();
	EXPECT_EQ(v::no_hash_pointers_enable(nullptr), 0);
	const std::string &log = vorix_shim::printk_log();
	size_t lines = 0;
	for (size_t pos = 0; (pos = log.find('\n', pos)) != std::string::npos; pos++)
		lines++;
	EXPECT_EQ(lines, 13u);
	EXPECT_EQ(log.rfind(KERN_WARNING "**********************************************************\n", 0), 0u);
	EXPECT_NE(log.find("** This system shows unhashed kernel memory addresses   **\n"), std::string::npos);
	v::snprintf(buf, sizeof(buf), "%p", p);
	EXPECT_STREQ(buf, "12345678");
	vorix_shim::printk_clear();
	EXPECT_EQ(v::no_hash_pointers_enable(nullptr), 0);
	EXPECT_EQ(vorix_shim::printk_log(), ""); // only the first time
}
