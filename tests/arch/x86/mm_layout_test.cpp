// The x86 memory layout: the low/high split with the vmalloc reserve and
// "highmem=", and the protection table of memory areas.
#include <gtest/gtest.h>
#include <string>
#include "../../../arch/x86/mm/layout.h"

namespace vorix {
unsigned long vm_get_page_prot(unsigned long vm_flags);
}
using namespace vorix;

TEST(X86Layout, VirtualLayoutConstants)
{
	EXPECT_EQ(CPU_ENTRY_AREA_BASE, 0xff800000ul);
	EXPECT_EQ(PKMAP_WINDOW_BASE, 0xff000000ul);
	EXPECT_EQ(VMALLOC_AREA_END, 0xfeffe000ul);
	EXPECT_EQ(FIXADDR_TOP - FIX_KMAP_END * PAGE_SIZE, FIXADDR_TOP - 0xc3000);
}

TEST(X86Layout, LowHighSplit)
{
	const unsigned long none = ~0ul, def = 128ul << 20;
	const unsigned long maxmem = (0xfeffe000ul - 0xc0000000ul - def) >> 12; // about 880 MiB
	EXPECT_EQ(maxmem, 0x36ffeul);
	struct {
		unsigned long max_pfn, highmem, reserve, low, top;
		int msgs;
	} cases[] = {
		{32768, none, def, 32768, 32768, 0},             // 128 MiB: all low
		{524288, none, def, maxmem, 524288, 0},          // 2 GiB: split at MAXMEM
		{524288, 400000, def, maxmem, 524288, 1},        // more high memory asked than exists: ignored
		{524288, 65536, def, maxmem, maxmem + 65536, 0}, // less high memory than available: top lowered
		{131072, 16384, def, 114688, 131072, 0},         // highmem= carves from low memory
		{131072, 131072, def, 131072, 131072, 1},        // bigger than memory: refused
		{32768, 20000, def, 32768, 32768, 1},            // would leave < 64 MiB: refused
		{524288, none, (256ul << 20) + (8ul << 20), (0xfeffe000ul - 0xc0000000ul - (264ul << 20)) >> 12, 524288, 0},
	};
	for (auto &c : cases) {
		lowmem_split r = x86_lowmem_split(c.max_pfn, c.highmem, c.reserve);
		EXPECT_EQ(r.max_low_pfn, c.low) << c.max_pfn << " " << c.highmem;
		EXPECT_EQ(r.max_pfn, c.top) << c.max_pfn << " " << c.highmem;
		EXPECT_EQ(r.nmsg, c.msgs) << c.max_pfn << " " << c.highmem;
	}
}

TEST(X86Layout, ProtectionTable)
{
	EXPECT_EQ(vm_get_page_prot(0x0), 0x120ul); // no access
	EXPECT_EQ(vm_get_page_prot(0x8), 0x120ul);
	EXPECT_EQ(vm_get_page_prot(0x3), 0x25ul);  // private writable maps read-only
	EXPECT_EQ(vm_get_page_prot(0x4), 0x25ul);  // exec adds nothing
	EXPECT_EQ(vm_get_page_prot(0xb), 0x27ul);  // shared writable
	EXPECT_EQ(vm_get_page_prot(0xd), 0x25ul);
}
