// In-kernel checks of high-memory mappings on real page tables
// ("ktest=highmem"; meaningful with high memory, e.g. at -m 2G): nested
// local mappings of distinct pages do not alias, and zero_user_segments
// clears exactly its ranges across the sub-pages of a compound page.
#include <vorix/highmem.h>
#include <vorix/ktest.h>

namespace vorix {
namespace {
constexpr int DEPTH = 15;

void nested_local_mappings_do_not_alias(ktest *t)
{
	page *pages[DEPTH];
	u32 *maps[DEPTH];
	int high = 0;
	for (int i = 0; i < DEPTH; i++) {
		pages[i] = alloc_pages(GFP_HIGHUSER, 0);
		KTEST_EXPECT(t, pages[i] != nullptr);
		if (!pages[i])
			return;
		high += PageHighMem(pages[i]);
	}
	KTEST_EXPECT(t, !totalhigh_pages || high == DEPTH);
	for (int i = 0; i < DEPTH; i++) {
		maps[i] = (u32 *)kmap_local_page(pages[i]);
		for (unsigned int w = 0; w < PAGE_SIZE / 4; w++)
			maps[i][w] = 0x10000u * i + w;
	}
	for (int i = DEPTH - 1; i >= 0; i--)
		kunmap_local(maps[i]);
	for (int i = 0; i < DEPTH; i++) {
		u32 *m = (u32 *)kmap_local_page(pages[i]);
		bool same = true;
		for (unsigned int w = 0; w < PAGE_SIZE / 4; w++)
			same &= m[w] == 0x10000u * i + w;
		KTEST_EXPECT(t, same);
		kunmap_local(m);
		__free_pages(pages[i], 0);
	}
}

void zero_user_segments_spans_sub_pages(ktest *t)
{
	page *p = alloc_pages(GFP_HIGHUSER | __GFP_COMP, 1);
	KTEST_EXPECT(t, p != nullptr);
	if (!p)
		return;
	KTEST_EXPECT(t, !totalhigh_pages || PageHighMem(p));
	for (int i = 0; i < 2; i++) {
		u8 *m = (u8 *)kmap_local_page(p + i);
		__builtin_memset(m, 0xaa, PAGE_SIZE);
		kunmap_local(m);
	}
	zero_user_segments(p, 4000, 4200, 100, 50); // the second segment is empty
	bool exact = true;
	for (int i = 0; i < 2; i++) {
		u8 *m = (u8 *)kmap_local_page(p + i);
		for (unsigned int b = 0; b < PAGE_SIZE; b++) {
			unsigned int at = i * PAGE_SIZE + b;
			exact &= (m[b] == 0) == (at >= 4000 && at < 4200);
		}
		kunmap_local(m);
	}
	KTEST_EXPECT(t, exact);
	__free_pages(p, 1);
}
} // namespace
} // namespace vorix

KTEST_SUITE(highmem, {"nested_local_mappings_do_not_alias", vorix::nested_local_mappings_do_not_alias},
	    {"zero_user_segments_spans_sub_pages", vorix::zero_user_segments_spans_sub_pages});
