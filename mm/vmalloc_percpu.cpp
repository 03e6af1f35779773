// Congruent kernel virtual areas for the per-CPU allocator: n areas that lie
// at given offsets from one common base, each a busy area with its own
// vm_struct (flags VM_F_ALLOC, no guard page).
//
// The base is the highest one whose whole span (from offset 0 to the end of
// the last area) is free, so that per-CPU chunks stay clear of the low
// addresses vmalloc takes first. Built on the area allocator's public
// operations, which find lowest fits: a fit at or above X exists for every
// X up to the highest base, so a halving search over X finds it, each probe
// reserving the span and giving it back at once. The areas are then taken
// at their exact places; should another reservation slip into the span in
// between, the pieces go back and the search runs again below it. The
// areas are released as free_vm_area does.
#include <asm/pgtable_areas.h>
#include <vorix/bug.h>
#include <vorix/err.h>
#include <vorix/slab.h>
#include <vorix/vmalloc.h>

namespace vorix {
namespace {
void release_area(vmap_area *va)
{
	vmap_area *busy = vmap_find_unlink_area(va->va_start);
	WARN_ON(busy != va);
	free_vmap_area_noflush(va);
}

// The lowest free span of `size` at `align` in [vstart, vend), or 0; the
// span is left free.
unsigned long probe_span(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend)
{
	if (vstart >= vend || vend - vstart < size)
		return 0;
	vmap_area *span = alloc_vmap_area(size, align, vstart, vend, -1, GFP_KERNEL | __GFP_NOWARN, 0);
	if (IS_ERR(span))
		return 0;
	unsigned long base = span->va_start;
	release_area(span);
	purge_vmap_area_lazy(~0ul, 0); // free again at once
	return base;
}

// The highest base in [low, high) at `align` with [base, base + size) free,
// or 0.
unsigned long highest_span(unsigned long size, unsigned long align, unsigned long low, unsigned long high)
{
	unsigned long lo = probe_span(size, align, low, high);
	if (!lo)
		return 0;
	unsigned long hi = high - size; // highest conceivable base, aligned
	while (lo < hi) {
		unsigned long mid = lo + (((hi - lo) / align + 1) / 2) * align;
		unsigned long found = probe_span(size, align, mid, high);
		if (found)
			lo = found;
		else
			hi = mid - align;
	}
	return lo;
}
} // namespace

vm_struct **vmap_get_congruent_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align)
{
	BUG_ON(!align || (align & ~PAGE_MASK) || (align & (align - 1)) || nr_vms <= 0);
	unsigned long last_end = 0;
	for (int i = 0; i < nr_vms; i++) {
		BUG_ON((offsets[i] & (align - 1)) || (sizes[i] & (align - 1)));
		for (int j = 0; j < nr_vms; j++)
			BUG_ON(j != i && offsets[i] < offsets[j] + sizes[j] && offsets[j] < offsets[i] + sizes[i]);
		if (offsets[i] + sizes[i] > last_end)
			last_end = offsets[i] + sizes[i];
	}
	unsigned long low = (VMALLOC_AREA_START + align - 1) & ~(align - 1);
	unsigned long high = VMALLOC_AREA_END & ~(align - 1);
	if (high < low || high - low < last_end) {
		WARN_ON(true);
		return nullptr;
	}
	vm_struct **vms = (vm_struct **)kzalloc(nr_vms * sizeof(*vms), GFP_KERNEL);
	vmap_area **vas = (vmap_area **)kzalloc(nr_vms * sizeof(*vas), GFP_KERNEL);
	bool ok = vms && vas;
	for (int i = 0; ok && i < nr_vms; i++)
		ok = (vms[i] = (vm_struct *)kzalloc(sizeof(vm_struct), GFP_KERNEL)) != nullptr;
	unsigned long top = high;
	while (ok) {
		unsigned long base = highest_span(last_end, align, low, top);
		if (!base) {
			ok = false;
			break;
		}
		int got = 0;
		for (; got < nr_vms; got++) {
			unsigned long s = base + offsets[got];
			vmap_area *va = alloc_vmap_area(sizes[got], PAGE_SIZE, s, s + sizes[got], -1,
							GFP_KERNEL | __GFP_NOWARN, 0);
			if (IS_ERR(va))
				break;
			vas[got] = va;
		}
		if (got == nr_vms)
			break;
		while (got--)
			release_area(vas[got]);
		purge_vmap_area_lazy(~0ul, 0);
		top = base + last_end - align;
	}
	if (!ok) {
		for (int i = 0; vms && i < nr_vms; i++)
			kfree(vms[i]);
		kfree(vms);
		kfree(vas);
		return nullptr;
	}
	for (int i = 0; i < nr_vms; i++) {
		vms[i]->addr = (void *)vas[i]->va_start;
		vms[i]->size = vas[i]->va_end - vas[i]->va_start;
		vms[i]->flags = VM_F_ALLOC;
		vms[i]->caller = (const void *)vmap_get_congruent_areas;
		vas[i]->vm = vms[i];
	}
	kfree(vas);
	return vms;
}

void vmap_free_congruent_areas(vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}
} // namespace vorix
