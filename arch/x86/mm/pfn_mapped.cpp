// The frame ranges the direct map covers: sorted, merged when they touch
// or overlap, at most 0x83 of them. Filled at start-up as the direct map
// is built; read by code that must know whether a frame has a direct-map
// address.
#include "mmap.h"
#include <vorix/bug.h>

namespace vorix {
namespace {
constexpr unsigned int MAX_RANGES = 0x83;
struct pfn_range {
	unsigned long start, end; // [start, end)
};
pfn_range mapped[MAX_RANGES];
unsigned int nr_mapped;
} // namespace

void x86_pfn_mapped_reset() { nr_mapped = 0; }

void x86_pfn_mapped_add(unsigned long start, unsigned long end)
{
	if (start >= end)
		return;
	// Absorb every range that touches [start, end), then insert in order.
	unsigned int i = 0, out = 0;
	pfn_range merged = {start, end};
	pfn_range keep[MAX_RANGES];
	for (i = 0; i < nr_mapped; i++) {
		if (mapped[i].end < merged.start || mapped[i].start > merged.end) {
			keep[out++] = mapped[i];
			continue;
		}
		if (mapped[i].start < merged.start)
			merged.start = mapped[i].start;
		if (mapped[i].end > merged.end)
			merged.end = mapped[i].end;
	}
	if (WARN_ON_ONCE(out == MAX_RANGES))
		return;
	unsigned int at = 0;
	while (at < out && keep[at].start < merged.start)
		at++;
	for (unsigned int k = out; k > at; k--)
		keep[k] = keep[k - 1];
	keep[at] = merged;
	nr_mapped = out + 1;
	for (i = 0; i < nr_mapped; i++)
		mapped[i] = keep[i];
}

bool x86_pfn_range_is_mapped(unsigned long start, unsigned long end)
{
	for (unsigned int i = 0; i < nr_mapped; i++)
		if (start >= mapped[i].start && end <= mapped[i].end)
			return true;
	return false;
}
} // namespace vorix
