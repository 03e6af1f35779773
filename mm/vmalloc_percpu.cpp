// Congruent kernel virtual areas for the per-CPU allocator: n areas that lie
// at given offsets from one common base, each a busy area with its own
// vm_struct (flags VM_F_ALLOC, no guard page).
//
// Built on the area allocator's public operations: the whole span from the
// first offset to the end of the last area is found as one lowest fit at
// the requested alignment, given back at once, and each area is then taken
// at its exact place inside it. Another reservation may slip into the span
// in between; then the pieces taken so far go back and the search resumes
// above the span. The areas are released as free_vm_area does.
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
	unsigned long vstart = low;
	while (ok) {
		vmap_area *span = alloc_vmap_area(last_end, align, vstart, high, -1, GFP_KERNEL, 0);
		if (IS_ERR(span)) {
			ok = false;
			break;
		}
		unsigned long base = span->va_start;
		release_area(span);
		purge_vmap_area_lazy(~0ul, 0); // the span is free again at once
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
		vstart = base + align;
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
