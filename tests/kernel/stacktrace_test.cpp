// Stack-trace trimming at interrupt entry, over fake interrupt-entry and
// soft-interrupt entry text ranges defined here, and the stack depot's use
// of it: stacks that differ only below the entry frame are one stack.
#include <gtest/gtest.h>
#include <vector>
#include <vorix/stackdepot.h>
#include <vorix/stacktrace.h>
#include "shim/shim.h"
#include "shim/stackdepot.h"

// Two 64-byte stand-in text ranges; the bounds are the symbols the linker
// script defines in the kernel.
asm(".pushsection .rodata\n"
    ".p2align 4\n"
    ".globl __irqentry_text_start, __irqentry_text_end\n"
    ".globl __softirqentry_text_start, __softirqentry_text_end\n"
    "__irqentry_text_start: .fill 64, 1, 0xcc\n"
    "__irqentry_text_end: .fill 16, 1, 0xcc\n"
    "__softirqentry_text_start: .fill 64, 1, 0xcc\n"
    "__softirqentry_text_end: .long 0\n"
    ".popsection");
extern "C" char __irqentry_text_start[], __irqentry_text_end[], __softirqentry_text_start[],
	__softirqentry_text_end[];

using namespace vorix;

namespace {
unsigned long at(const char *p, long off = 0) { return reinterpret_cast<unsigned long>(p) + off; }

TEST(FilterIrqStacks, CutsAfterTheFirstEntryFrame)
{
	const unsigned long other = 0xc1234560;
	struct {
		const char *what;
		std::vector<unsigned long> entries;
		unsigned int want;
	} cases[] = {
		{ "third in interrupt entry", { other, other + 4, at(__irqentry_text_start, 8), other + 8, other + 12 }, 3 },
		{ "first entry", { at(__irqentry_text_start), other, other }, 1 },
		{ "last byte of the range", { other, at(__irqentry_text_end, -1), other }, 2 },
		{ "end is outside", { other, at(__irqentry_text_end), other }, 3 },
		{ "below the start", { at(__irqentry_text_start, -1), other }, 2 },
		{ "soft-interrupt entry", { other, other, other, at(__softirqentry_text_start, 60), other }, 4 },
		{ "the first of two", { other, at(__softirqentry_text_start), at(__irqentry_text_start) }, 2 },
		{ "none", { other, other + 4 }, 2 },
		{ "empty", {}, 0 },
	};
	for (auto &c : cases)
		EXPECT_EQ(filter_irq_stacks(c.entries.data(), c.entries.size()), c.want) << c.what;
}

TEST(FilterIrqStacks, DepotStoresInterruptStacksUpToTheirEntry)
{
	stack_depot_test_reset();
	vorix_shim::fail_allocations_after = -1;
	ASSERT_EQ(stack_depot_init(), 0);
	const unsigned long handler = 0xc1100000, entry = at(__irqentry_text_start, 16);
	// The same handler interrupting two different places.
	std::vector<unsigned long> a = { handler, handler + 0x40, entry, 0xc1200000, 0xc1200100 };
	std::vector<unsigned long> b = { handler, handler + 0x40, entry, 0xc1300000 };
	depot_stack_handle_t ha = stack_depot_save(a.data(), a.size(), GFP_KERNEL);
	depot_stack_handle_t hb = stack_depot_save(b.data(), b.size(), GFP_KERNEL);
	ASSERT_NE(ha, 0u);
	EXPECT_EQ(ha, hb);
	unsigned long *stored;
	ASSERT_EQ(stack_depot_fetch(ha, &stored), 3u);
	EXPECT_EQ(stored[2], entry);
	// Outside interrupt context nothing is cut.
	std::vector<unsigned long> c = { handler, 0xc1200000, 0xc1200100 };
	depot_stack_handle_t hc = stack_depot_save(c.data(), c.size(), GFP_KERNEL);
	EXPECT_NE(hc, ha);
	EXPECT_EQ(stack_depot_fetch(hc, &stored), 3u);
	stack_depot_test_reset();
}
} // namespace
