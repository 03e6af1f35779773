// Memory utilities: duplication, kvmalloc's fallback rule, and the
// overcommit policies' arithmetic.
#include <gtest/gtest.h>
#include <string>
#include "fake_memory.h"
#include <vorix/errno.h>
#include <vorix/mm_util.h>
#include <vorix/slab.h>
#include <vorix/vmalloc.h>
#include "printk.h"
#include "shim.h"

namespace vorix_shim {
extern const char *rodata_start, *rodata_end;
}
using namespace vorix;

TEST(MmUtil, Duplication)
{
	static const char image_text[] = "in the image";
	vorix_shim::rodata_start = image_text;
	vorix_shim::rodata_end = image_text + sizeof(image_text);
	EXPECT_EQ(kstrdup_const(image_text, GFP_KERNEL), image_text);
	kfree_const(image_text); // not freed (ASan would complain)
	char *d = kstrdup("abc", GFP_KERNEL);
	EXPECT_STREQ(d, "abc");
	kfree_const(d);
	char *n = kstrndup("abcdef", 3, GFP_KERNEL);
	EXPECT_STREQ(n, "abc");
	kfree(n);
	char *m = kmemdup_nul("xyz123", 3, GFP_KERNEL);
	EXPECT_STREQ(m, "xyz");
	kfree(m);
	EXPECT_EQ(kstrdup(nullptr, GFP_KERNEL), nullptr);
}

TEST(MmUtil, KvmallocFallsBackOnlyAboveAPageAndWhenItMaySleep)
{
	vorix_test::FakeMemory mem;
	mem.boot(4096, 4096);
	high_memory = (void *)0x40000000;
	vmap_init_free_space(0x40800000, 0xfeffe000);
	vorix_shim::fail_allocations_after = 0; // kmalloc fails from now on
	EXPECT_EQ(kvmalloc(4096, GFP_KERNEL), nullptr);
	EXPECT_EQ(kvmalloc(4097, GFP_ATOMIC), nullptr);
	void *v = kvmalloc(4097, GFP_KERNEL);
	vorix_shim::fail_allocations_after = -1;
	// The vmalloc road still needs kmalloc for its records: it failed too.
	EXPECT_EQ(v, nullptr);
	void *w = kvmalloc(8192, GFP_KERNEL);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(vmalloc_lookup_area(w), nullptr); // kmalloc served it
	EXPECT_EQ(kvrealloc(w, 8192, 100, GFP_KERNEL), w);
	kfree(w);
}

TEST(MmUtil, OvercommitPolicies)
{
	long saved_ram = _totalram_pages;
	_totalram_pages = 262144;
	total_swap_pages = 0;
	sysctl_overcommit_ratio = 50;
	sysctl_overcommit_kbytes = 0;
	EXPECT_EQ(commit_limit(), 131072ul);
	sysctl_overcommit_kbytes = 40000;
	EXPECT_EQ(commit_limit(), 10000ul);
	sysctl_overcommit_kbytes = 0;

	unsigned long base = vm_memory_committed();
	sysctl_overcommit_memory = OVERCOMMIT_NEVER;
	// An administrator keeps the admin reserve: 131071 pages fit exactly.
	EXPECT_EQ(__vm_enough_memory(0, 131071 - base, true), 0);
	vm_unacct_memory(131071 - base);
	EXPECT_EQ(__vm_enough_memory(0, 131072 - base, true), -ENOMEM);
	// Others also leave the admin reserve (8192 KiB) alone.
	EXPECT_EQ(__vm_enough_memory(0, 131072 - 2048 - base, false), -ENOMEM);
	EXPECT_EQ(__vm_enough_memory(0, 131071 - 2048 - base, false), 0);
	vm_unacct_memory(131071 - 2048 - base);
	EXPECT_EQ(vm_memory_committed(), base);
	sysctl_overcommit_memory = OVERCOMMIT_GUESS;
	EXPECT_EQ(__vm_enough_memory(0, 262144, false), 0);
	vm_unacct_memory(262144);
	EXPECT_EQ(__vm_enough_memory(0, 262145, false), -ENOMEM);
	// A storm of refusals is reported only a few times, and every refused
	// page is taken back.
	vorix_shim::printk_clear();
	for (int i = 0; i < 50; i++)
		EXPECT_EQ(__vm_enough_memory(0, 262145, false), -ENOMEM);
	std::string log = vorix_shim::printk_log_plain();
	size_t lines = 0;
	for (size_t at = log.find("not enough memory"); at != std::string::npos; at = log.find("not enough memory", at + 1))
		lines++;
	EXPECT_GE(lines, 1u);
	EXPECT_LE(lines, 10u);
	EXPECT_EQ(vm_memory_committed(), base);
	sysctl_overcommit_memory = OVERCOMMIT_ALWAYS;
	EXPECT_EQ(__vm_enough_memory(0, 1 << 30, false), 0);
	vm_unacct_memory(1 << 30);
	sysctl_overcommit_memory = OVERCOMMIT_GUESS;
	_totalram_pages = saved_ram;
}
