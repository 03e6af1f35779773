// In-kernel checks of what the boot path hands over: the initial RAM disk
// is where the record says and as long as it says (a newc archive starts
// with its magic and ends with the trailer record), and the descriptor
// tables and segments are the kernel's own.
#include <asm/page.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/setup.h>
#include <vorix/ktest.h>
#include <vorix/string.h>

extern "C" unsigned long x86_fixmap_page_table[1024];

namespace vorix {
extern u64 initrd_phys_start, initrd_phys_end;

namespace {
// The top 4 MiB are the fixed-mapping area; its first slots serve here to
// look at physical pages that the early direct map does not cover.
constexpr unsigned long fixmap_base = 0xffc00000;

const u8 *map_phys(unsigned long phys, int slot)
{
	x86_fixmap_page_table[slot] = (phys & PAGE_MASK) | 0x003;
	unsigned long va = fixmap_base + slot * PAGE_SIZE;
	asm volatile("invlpg (%0)" ::"r"(va) : "memory");
	return reinterpret_cast<const u8 *>(va + (phys & ~PAGE_MASK));
}

void unmap_slots()
{
	for (int slot = 0; slot < 3; slot++) {
		x86_fixmap_page_table[slot] = 0;
		asm volatile("invlpg (%0)" ::"r"(fixmap_base + slot * PAGE_SIZE) : "memory");
	}
}

void initrd_is_the_loaded_archive(ktest *t)
{
	constexpr unsigned int tail_len = 1024;
	KTEST_EXPECT(t, initrd_phys_start != 0);
	KTEST_EXPECT(t, initrd_phys_end > initrd_phys_start + tail_len);
	if (!initrd_phys_start || initrd_phys_end <= initrd_phys_start + tail_len)
		return;
	const u8 *head = map_phys(initrd_phys_start, 0);
	KTEST_EXPECT(t, memcmp(head, "070701", 6) == 0);
	// The trailer record lies in the archive's last 1 KiB (the archive is
	// padded to 512-byte blocks after it), which may straddle a page
	// boundary: map both pages back to back.
	unsigned long tail = initrd_phys_end - tail_len;
	const u8 *tail_va = map_phys(tail, 1);
	map_phys((tail & PAGE_MASK) + PAGE_SIZE, 2);
	bool found = false;
	for (unsigned int i = 0; i + 10 <= tail_len; i++)
		if (!memcmp(tail_va + i, "TRAILER!!!", 10))
			found = true;
	KTEST_EXPECT(t, found);
	unmap_slots();
}

void segments_are_the_kernels(ktest *t)
{
	u16 cs, ss, ds, fs;
	asm volatile("mov %%cs, %0; mov %%ss, %1; mov %%ds, %2; mov %%fs, %3"
		     : "=r"(cs), "=r"(ss), "=r"(ds), "=r"(fs));
	KTEST_EXPECT(t, cs == __KERNEL_CS);
	KTEST_EXPECT(t, ss == __KERNEL_DS);
	KTEST_EXPECT(t, ds == __USER_DS);
	KTEST_EXPECT(t, fs == __KERNEL_PERCPU);
	unsigned long cr0;
	asm volatile("mov %%cr0, %0" : "=r"(cr0));
	constexpr unsigned long want = X86_CR0_PG | X86_CR0_AM | X86_CR0_WP | X86_CR0_NE | X86_CR0_ET | X86_CR0_MP | X86_CR0_PE;
	KTEST_EXPECT(t, (cr0 & want) == want);
}

void image_is_mapped_beyond_its_end(ktest *t)
{
	// The early tables cover the image, its early allocation area and at
	// least 1 MiB beyond, in whole 4 MiB tables.
	unsigned long end = __pa(__brk_limit) + 0x100000;
	KTEST_EXPECT(t, x86_max_pfn_mapped * PAGE_SIZE >= end);
	KTEST_EXPECT(t, (x86_max_pfn_mapped & 1023) == 0);
	KTEST_EXPECT(t, x86_early_alloc_end > (unsigned long)__brk_base);
	KTEST_EXPECT(t, x86_early_alloc_end <= (unsigned long)__brk_limit);
}
} // namespace

KTEST_SUITE(boot, { "initrd_is_the_loaded_archive", initrd_is_the_loaded_archive },
	    { "segments_are_the_kernels", segments_are_the_kernels },
	    { "image_is_mapped_beyond_its_end", image_is_mapped_beyond_its_end });
} // namespace vorix
