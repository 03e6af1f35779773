// The kernel TLB flush policy: up to the ceiling of single-page flushes a
// span is flushed page by page, beyond it (by even one byte) whole.
#include <gtest/gtest.h>
#include <asm/tlbflush.h>

using namespace vorix;

TEST(X86Tlb, KernelSpansBeyondTheCeilingAreFlushedWhole)
{
	const unsigned long base = 0xd0000000ul;
	const struct {
		unsigned long start, end;
		bool whole;
	} cases[] = {
		{base, base + 33 * PAGE_SIZE, false},
		{base, base + 33 * PAGE_SIZE + 1, true},
		{base + 0x800, base + 0x800 + 33 * PAGE_SIZE, false},
		{base, base + PAGE_SIZE, false},
		{0, ~0ul, true},
		{base, ~0ul, true},
	};
	for (auto &c : cases)
		EXPECT_EQ(x86_tlb_span_is_whole(c.start, c.end, 33), c.whole) << std::hex << c.start << "-" << c.end;
	EXPECT_TRUE(x86_tlb_span_is_whole(base, base + 2 * PAGE_SIZE, 1));
}
