// Kernel virtual areas, vmalloc and vmap.
//
// Busy areas (handed out) sit in an address-ordered tree and list; free
// areas in an augmented tree (each node knows the largest free size below
// it, so the lowest fit is found in logarithmic time) and list, never
// touching, merged on insertion; lazily freed areas (unmapped, waiting
// for one TLB flush) in their own address tree and list, merged the same
// way. Each set has its lock. Freed ranges collect in the purge tree until
// their page count passes the lazy limit; then one kernel TLB flush covers
// them all and they move to the free tree.
//
// Lock order: vmap_purge_mutex before any spin lock; of the spin locks only
// vmap_purge_list_lock is taken inside another (vmap_busy_lock, by the
// /proc/vmallocinfo reader). With no workqueue yet, the drain runs in the
// freeing context once the limit is passed.
#include "internal.h"
#include <vorix/bug.h>
#include <asm/pgtable_areas.h>
#include <vorix/err.h>
#include <vorix/highmem.h>
#include <vorix/mutex.h>
#include <vorix/notifier.h>
#include <vorix/percpu.h>
#include <vorix/seq_file.h>
#include <vorix/sprintf.h>
#include <vorix/uio.h>
#include <vorix/rbtree_augmented.h>
#include <vorix/slab.h>
#include <vorix/vmalloc.h>

namespace vorix {
// Online CPUs as far as the lazy limit is concerned: one until other
// processors are brought up.
unsigned long vmap_online_cpus = 1;

namespace {
DEFINE_SPINLOCK(vmap_busy_lock);
DEFINE_SPINLOCK(vmap_free_lock);
DEFINE_SPINLOCK(vmap_purge_list_lock);
DEFINE_MUTEX(vmap_purge_mutex);
LIST_HEAD(vmap_area_list);
LIST_HEAD(vmap_free_list);
LIST_HEAD(vmap_purge_list);
rb_root vmap_busy_root = RB_ROOT;
rb_root vmap_free_root = RB_ROOT;
rb_root vmap_purge_root = RB_ROOT;
long vmap_lazy_pages;
long vmalloc_page_count;
bool vmap_allocator_ready;
BLOCKING_NOTIFIER_HEAD(vmap_purge_notifiers);

vmap_area *va_alloc(gfp_t gfp)
{
	vmap_area *va = (vmap_area *)kmalloc(sizeof(vmap_area), gfp & 0xbece0u);
	if (va)
		INIT_LIST_HEAD(&va->list);
	return va;
}

inline vmap_area *va_of(rb_node *n) { return n ? rb_entry(n, vmap_area, rb) : nullptr; }
inline unsigned long va_size(const vmap_area *va) { return va->va_end - va->va_start; }
inline unsigned long subtree_max(rb_node *n) { return n ? va_of(n)->subtree_max_free : 0; }

unsigned long compute_subtree_max(vmap_area *va)
{
	unsigned long m = va_size(va), l = subtree_max(va->rb.rb_left), r = subtree_max(va->rb.rb_right);
	if (l > m)
		m = l;
	return r > m ? r : m;
}

void free_propagate(rb_node *n, rb_node *stop)
{
	while (n != stop) {
		vmap_area *va = va_of(n);
		unsigned long m = compute_subtree_max(va);
		if (va->subtree_max_free == m)
			break;
		va->subtree_max_free = m;
		n = rb_parent(n);
	}
}
void free_copy(rb_node *o, rb_node *n) { va_of(n)->subtree_max_free = va_of(o)->subtree_max_free; }
void free_rotate(rb_node *o, rb_node *n)
{
	va_of(n)->subtree_max_free = va_of(o)->subtree_max_free;
	va_of(o)->subtree_max_free = compute_subtree_max(va_of(o));
}
const rb_augment_ops free_ops = {free_propagate, free_copy, free_rotate};

// Link position of va in an address tree; false (with the warning) when
// it overlaps an area already there.
bool tree_link(rb_root *root, vmap_area *va, rb_node **parent_out, rb_node ***link_out)
{
	rb_node **link = &root->node, *parent = nullptr;
	while (*link) {
		vmap_area *tmp = va_of(*link);
		parent = *link;
		if (va->va_end <= tmp->va_start)
			link = &(*link)->rb_left;
		else if (va->va_start >= tmp->va_end)
			link = &(*link)->rb_right;
		else {
			printk(KERN_WARNING "vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->va_start,
			       va->va_end, tmp->va_start, tmp->va_end);
			return false;
		}
	}
	*parent_out = parent;
	*link_out = link;
	return true;
}

// The list position that matches a tree link: right after the parent when
// linked to its right, right before it when linked to its left.
list_head *list_prev_of(list_head *head, rb_node *parent, rb_node **link)
{
	if (!parent)
		return head;
	return link == &parent->rb_right ? &va_of(parent)->list : va_of(parent)->list.prev;
}

void link_area(rb_root *root, list_head *head, vmap_area *va, rb_node *parent, rb_node **link, bool augmented)
{
	list_head *prev = list_prev_of(head, parent, link);
	rb_link_node(&va->rb, parent, link);
	if (augmented) {
		va->subtree_max_free = 0;
		rb_insert_augmented(&va->rb, root, &free_ops);
	} else
		rb_insert_color(&va->rb, root);
	__list_add(&va->list, prev, prev->next);
	if (augmented)
		free_propagate(&va->rb, nullptr);
}

void unlink_area(rb_root *root, vmap_area *va, bool augmented)
{
	if (augmented)
		rb_erase_augmented(&va->rb, root, &free_ops);
	else
		rb_erase(&va->rb, root);
	RB_CLEAR_NODE(&va->rb);
	list_del_init(&va->list);
}

void unlink_free_area(vmap_area *va) { unlink_area(&vmap_free_root, va, true); }

// Merges va into an address tree and its list (the free tree, augmented,
// or the purge tree); returns the resulting area, or null when va was
// dropped for an overlap.
vmap_area *merge_or_add(rb_root *root, list_head *head, vmap_area *va, bool augmented)
{
	rb_node *parent, **link;
	if (!tree_link(root, va, &parent, &link)) {
		kfree(va);
		return nullptr;
	}
	list_head *prev_link = list_prev_of(head, parent, link);
	list_head *next_link = prev_link->next;
	bool merged = false;
	if (next_link != head) {
		vmap_area *next = list_entry(next_link, vmap_area, list);
		if (next->va_start == va->va_end) {
			next->va_start = va->va_start;
			kfree(va);
			va = next;
			merged = true;
		}
	}
	if (prev_link != head) {
		vmap_area *prev = list_entry(prev_link, vmap_area, list);
		if (prev->va_end == va->va_start) {
			if (merged)
				unlink_area(root, va, augmented);
			prev->va_end = va->va_end;
			kfree(va);
			va = prev;
			merged = true;
		}
	}
	if (!merged)
		link_area(root, head, va, parent, link, augmented);
	else if (augmented)
		free_propagate(&va->rb, nullptr);
	return va;
}

vmap_area *merge_or_add_free(vmap_area *va) { return merge_or_add(&vmap_free_root, &vmap_free_list, va, true); }

inline bool fits(const vmap_area *va, unsigned long size, unsigned long align, unsigned long vstart)
{
	unsigned long base = va->va_start > vstart ? va->va_start : vstart;
	unsigned long nva = (base + align - 1) & ~(align - 1);
	if (nva < base || nva + size < nva || nva < vstart)
		return false;
	return nva + size <= va->va_end;
}

// The lowest free area that fits; under vmap_free_lock.
vmap_area *find_lowest_fit(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
			   unsigned long *nva_out)
{
	unsigned long length = (align > PAGE_SIZE && vend - vstart != size) ? size + align - 1 : size;
	unsigned long orig_vstart = vstart;
	rb_node *node = vmap_free_root.node;
	vmap_area *found = nullptr;
	while (node && !found) {
		vmap_area *va = va_of(node);
		if (subtree_max(node->rb_left) >= length && vstart < va->va_start) {
			node = node->rb_left;
			continue;
		}
		if (fits(va, size, align, vstart)) {
			found = va;
			break;
		}
		if (subtree_max(node->rb_right) >= length) {
			node = node->rb_right;
			continue;
		}
		// Climb: the first ancestor that fits, or whose right subtree may.
		while ((node = rb_parent(node))) {
			va = va_of(node);
			if (fits(va, size, align, vstart)) {
				found = va;
				break;
			}
			if (subtree_max(node->rb_right) >= length && vstart <= va->va_start) {
				vstart = va->va_start + 1;
				node = node->rb_right;
				break;
			}
		}
	}
	if (!found)
		return nullptr;
	unsigned long base = found->va_start > orig_vstart ? found->va_start : orig_vstart;
	*nva_out = (base + align - 1) & ~(align - 1);
	return found;
}

// Carves [nva, nva + size) out of a free area; false when a needed second
// record is missing.
bool clip_free_area(vmap_area *va, unsigned long nva, unsigned long size, vmap_area **spare)
{
	if (WARN_ON_ONCE(nva < va->va_start || nva + size > va->va_end))
		return false;
	if (nva == va->va_start && nva + size == va->va_end) {
		unlink_free_area(va);
		kfree(va);
	} else if (nva == va->va_start) {
		va->va_start += size;
		free_propagate(&va->rb, nullptr);
	} else if (nva + size == va->va_end) {
		va->va_end = nva;
		free_propagate(&va->rb, nullptr);
	} else {
		vmap_area *lva = *spare;
		*spare = nullptr;
		if (!lva)
			lva = va_alloc(GFP_NOWAIT);
		if (WARN_ON_ONCE(!lva))
			return false;
		lva->va_start = va->va_start;
		lva->va_end = nva;
		va->va_start = nva + size;
		free_propagate(&va->rb, nullptr);
		rb_node *parent, **link;
		if (tree_link(&vmap_free_root, lva, &parent, &link))
			link_area(&vmap_free_root, &vmap_free_list, lva, parent, link, true);
	}
	return true;
}

bool check_subtree(rb_node *n, unsigned long *count)
{
	if (!n)
		return true;
	vmap_area *va = va_of(n);
	(*count)++;
	return va->subtree_max_free == compute_subtree_max(va) && check_subtree(n->rb_left, count) &&
	       check_subtree(n->rb_right, count);
}
} // namespace

// One spare record per CPU for the split of a free area.
static DEFINE_PER_CPU(vmap_area *, vmap_preload_area);

namespace {
void vmap_free_gap(unsigned long start, unsigned long end)
{
	vmap_area *va = va_alloc(GFP_NOWAIT);
	if (WARN_ON_ONCE(!va))
		return;
	va->va_start = start;
	va->va_end = end;
	rb_node *parent = nullptr, **link = &vmap_free_root.node;
	if (tree_link(&vmap_free_root, va, &parent, &link))
		link_area(&vmap_free_root, &vmap_free_list, va, parent, link, true);
}

// Empties every tree; records of free and lazily freed areas are freed,
// busy ones belong to their owners.
void vmap_reset()
{
	list_head *lists[] = {&vmap_free_list, &vmap_purge_list};
	for (list_head *head : lists)
		while (!list_empty(head)) {
			vmap_area *va = list_entry(head->next, vmap_area, list);
			list_del(&va->list);
			kfree(va);
		}
	INIT_LIST_HEAD(&vmap_area_list);
	vmap_busy_root = RB_ROOT;
	vmap_free_root = RB_ROOT;
	vmap_purge_root = RB_ROOT;
	vmap_lazy_pages = 0;
}
} // namespace

void vmap_init_free_space(unsigned long start, unsigned long end)
{
	vmap_reset();
	vmap_free_gap(start, end);
	vmap_allocator_ready = true;
}

bool vmap_free_tree_valid()
{
	unsigned long in_tree = 0, in_list = 0;
	if (!check_subtree(vmap_free_root.node, &in_tree))
		return false;
	rb_node *n = rb_first(&vmap_free_root);
	list_head *it;
	unsigned long prev_end = 0;
	list_for_each(it, &vmap_free_list) {
		vmap_area *va = list_entry(it, vmap_area, list);
		if (&va->rb != n || (in_list && va->va_start <= prev_end) || va->va_start >= va->va_end)
			return false;
		prev_end = va->va_end;
		n = rb_next(n);
		in_list++;
	}
	return in_list == in_tree;
}

unsigned long vmap_free_space_count()
{
	unsigned long n = 0;
	list_head *it;
	list_for_each(it, &vmap_free_list)
		n++;
	return n;
}

// Areas placed before the allocator runs, in address order.
vm_struct *vmap_early_list;

void vm_area_add_early(vm_struct *vm)
{
	BUG_ON(vmap_allocator_ready);
	vm_struct **p = &vmap_early_list;
	for (vm_struct *cur = *p; cur; p = &cur->next, cur = *p) {
		unsigned long a = (unsigned long)cur->addr, b = (unsigned long)vm->addr;
		if (a >= b) {
			BUG_ON(a < b + vm->size);
			break;
		}
		BUG_ON(a + cur->size > b);
	}
	vm->next = *p;
	*p = vm;
}

void vm_area_register_early(vm_struct *vm, unsigned long align)
{
	unsigned long addr = (VMALLOC_AREA_START + align - 1) & ~(align - 1);
	vm_struct **p = &vmap_early_list;
	for (vm_struct *cur = *p; cur; p = &cur->next, cur = *p) {
		unsigned long end = ((unsigned long)cur->addr + cur->size + align - 1) & ~(align - 1);
		if (end > addr)
			addr = end;
	}
	BUG_ON(addr > VMALLOC_AREA_END - vm->size);
	vm->addr = (void *)addr;
	vm_area_add_early(vm);
}

// The early areas become busy areas; the free tree covers every gap of
// the 32-bit space but address 0 and the last byte.
void vmap_allocator_init()
{
	vmap_reset();
	for (vm_struct *vm = vmap_early_list; vm; vm = vm->next) {
		vmap_area *va = va_alloc(GFP_NOWAIT | __GFP_ZERO);
		if (WARN_ON_ONCE(!va))
			continue;
		va->va_start = (unsigned long)vm->addr;
		va->va_end = va->va_start + vm->size;
		va->vm = vm;
		rb_node *parent, **link;
		if (tree_link(&vmap_busy_root, va, &parent, &link))
			link_area(&vmap_busy_root, &vmap_area_list, va, parent, link, false);
	}
	unsigned long prev_end = 1;
	list_head *it;
	list_for_each(it, &vmap_area_list) {
		vmap_area *busy = list_entry(it, vmap_area, list);
		if (busy->va_start > prev_end)
			vmap_free_gap(prev_end, busy->va_start);
		prev_end = busy->va_end;
	}
	if (prev_end < ~0ul)
		vmap_free_gap(prev_end, ~0ul);
	vmap_allocator_ready = true;
}

unsigned long vmap_lazy_limit()
{
	unsigned long n = vmap_online_cpus;
	return (n ? 32 - __builtin_clz(n) : 0) * 8192ul;
}

unsigned long vmap_lazy_page_count() { return __atomic_load_n(&vmap_lazy_pages, __ATOMIC_RELAXED); }

int register_vmap_purge_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmap_purge_notifiers, nb);
}

int unregister_vmap_purge_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmap_purge_notifiers, nb);
}

// There are no per-CPU vmap blocks to purge yet: what is left is the
// lazily freed ranges.
void vmap_reclaim_and_purge()
{
	mutex_lock(&vmap_purge_mutex);
	purge_vmap_area_lazy(~0ul, 0);
	mutex_unlock(&vmap_purge_mutex);
}

void vmap_drain_work()
{
	do {
		mutex_lock(&vmap_purge_mutex);
		purge_vmap_area_lazy(~0ul, 0);
		mutex_unlock(&vmap_purge_mutex);
	} while ((unsigned long)vmap_lazy_page_count() > vmap_lazy_limit());
}

vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
			   int node, gfp_t gfp, unsigned long va_flags)
{
	if (!size || (size & ~PAGE_MASK) || !align || (align & (align - 1)))
		return (vmap_area *)ERR_PTR(-EINVAL);
	if (!vmap_allocator_ready)
		return (vmap_area *)ERR_PTR(-EBUSY);
	gfp &= 0xbece0u;
	vmap_area *va = va_alloc(gfp);
	if (!va)
		return (vmap_area *)ERR_PTR(-ENOMEM);
	bool purged = false;
retry:
	// The spare record is allocated where sleeping is allowed and parked
	// in this CPU's slot under the lock: the task may have moved between.
	vmap_area *spare = *raw_cpu_ptr(&vmap_preload_area) ? nullptr : va_alloc(gfp);
	spin_lock(&vmap_free_lock);
	vmap_area **preload = this_cpu_ptr(&vmap_preload_area);
	if (spare) {
		if (!*preload)
			*preload = spare;
		else
			kfree(spare);
	}
	unsigned long nva = vend;
	vmap_area *fit = find_lowest_fit(size, align, vstart, vend, &nva);
	bool ok = fit && nva + size <= vend && clip_free_area(fit, nva, size, preload);
	spin_unlock(&vmap_free_lock);
	if (!ok) {
		if (!purged) {
			purged = true;
			vmap_reclaim_and_purge();
			goto retry;
		}
		// Last resort: ask the holders of vmap space to give some back.
		unsigned long freed = 0;
		blocking_notifier_call_chain(&vmap_purge_notifiers, 0, &freed);
		if (freed) {
			purged = false;
			goto retry;
		}
		if (!(gfp & __GFP_NOWARN))
			printk(KERN_WARNING "vmap allocation for size %lu failed: use vmalloc=<size> to increase size\n",
			       size);
		kfree(va);
		return (vmap_area *)ERR_PTR(-EBUSY);
	}
	va->va_start = nva;
	va->va_end = nva + size;
	va->vm = nullptr;
	va->flags = va_flags;
	spin_lock(&vmap_busy_lock);
	rb_node *parent, **link;
	if (tree_link(&vmap_busy_root, va, &parent, &link))
		link_area(&vmap_busy_root, &vmap_area_list, va, parent, link, false);
	spin_unlock(&vmap_busy_lock);
	return va;
}

bool purge_vmap_area_lazy(unsigned long start, unsigned long end)
{
	list_head local;
	INIT_LIST_HEAD(&local);
	spin_lock(&vmap_purge_list_lock);
	if (!list_empty(&vmap_purge_list)) {
		local.next = vmap_purge_list.next;
		local.prev = vmap_purge_list.prev;
		local.next->prev = &local;
		local.prev->next = &local;
		INIT_LIST_HEAD(&vmap_purge_list);
		vmap_purge_root = RB_ROOT;
	}
	spin_unlock(&vmap_purge_list_lock);
	if (list_empty(&local))
		return false;
	vmap_area *first = list_entry(local.next, vmap_area, list);
	vmap_area *last = list_entry(local.prev, vmap_area, list);
	if (first->va_start < start)
		start = first->va_start;
	if (last->va_end > end)
		end = last->va_end;
	flush_tlb_kernel_range_all(start, end);
	unsigned int count = 0;
	spin_lock(&vmap_free_lock);
	while (!list_empty(&local)) {
		vmap_area *va = list_entry(local.next, vmap_area, list);
		list_del_init(&va->list);
		long pages = (va->va_end - va->va_start) >> PAGE_SHIFT;
		if (merge_or_add_free(va)) {
			__atomic_fetch_sub(&vmap_lazy_pages, pages, __ATOMIC_RELAXED);
			count++;
		}
	}
	spin_unlock(&vmap_free_lock);
	return count > 0;
}

void free_vmap_area_noflush(vmap_area *va)
{
	if (WARN_ON_ONCE(!list_empty(&va->list)))
		return;
	long nr = __atomic_add_fetch(&vmap_lazy_pages, (va->va_end - va->va_start) >> PAGE_SHIFT, __ATOMIC_RELAXED);
	spin_lock(&vmap_purge_list_lock);
	merge_or_add(&vmap_purge_root, &vmap_purge_list, va, false);
	spin_unlock(&vmap_purge_list_lock);
	// No workqueue runs yet: the freeing context drains once the limit
	// is passed.
	if ((unsigned long)nr > vmap_lazy_limit())
		vmap_drain_work();
}

namespace {
// The busy area holding addr; under vmap_busy_lock.
vmap_area *busy_lookup(unsigned long addr)
{
	rb_node *n = vmap_busy_root.node;
	while (n) {
		vmap_area *va = va_of(n);
		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr >= va->va_end)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}
} // namespace

vmap_area *vmap_find_area(unsigned long addr)
{
	spin_lock(&vmap_busy_lock);
	vmap_area *found = busy_lookup(addr);
	spin_unlock(&vmap_busy_lock);
	return found;
}

vmap_area *vmap_find_unlink_area(unsigned long addr)
{
	spin_lock(&vmap_busy_lock);
	vmap_area *va = busy_lookup(addr);
	if (va)
		unlink_area(&vmap_busy_root, va, false);
	spin_unlock(&vmap_busy_lock);
	return va;
}

// ---- vm_struct areas ----

vm_struct *vmap_get_area_node(unsigned long size, unsigned long align, unsigned long flags, unsigned long start,
			      unsigned long end, int node, gfp_t gfp, const void *caller)
{
	size = (size + PAGE_SIZE - 1) & PAGE_MASK;
	if (!size)
		return nullptr;
	// I/O mappings are aligned to their size, from one page to 4 MiB.
	if (flags & VM_F_IOREMAP) {
		unsigned int shift = size > PAGE_SIZE ? 32 - __builtin_clz(size - 1) : PAGE_SHIFT;
		align = 1ul << (shift > 22 ? 22 : shift);
	}
	vm_struct *area = (vm_struct *)kzalloc(sizeof(*area), gfp & 0xbece0u);
	if (!area)
		return nullptr;
	if (!(flags & VM_F_NO_GUARD))
		size += PAGE_SIZE;
	vmap_area *va = alloc_vmap_area(size, align < PAGE_SIZE ? PAGE_SIZE : align, start, end, node, gfp, 0);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}
	area->flags = flags;
	area->addr = (void *)va->va_start;
	area->size = size;
	area->caller = caller;
	va->vm = area;
	return area;
}

vm_struct *vm_area_reserve(unsigned long size, unsigned long flags)
{
	return vmap_get_area_node(size, 1, flags, VMALLOC_AREA_START, VMALLOC_AREA_END, -1, GFP_KERNEL,
				  __builtin_return_address(0));
}

vm_struct *vm_area_reserve_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return vmap_get_area_node(size, 1, flags, VMALLOC_AREA_START, VMALLOC_AREA_END, -1, GFP_KERNEL, caller);
}

vm_struct *vm_area_reserve_range(unsigned long size, unsigned long flags, unsigned long start, unsigned long end,
				 const void *caller)
{
	return vmap_get_area_node(size, 1, flags, start, end, -1, GFP_KERNEL, caller);
}

vm_struct *vmalloc_lookup_area(const void *addr)
{
	vmap_area *va = vmap_find_area((unsigned long)addr);
	return va ? va->vm : nullptr;
}

vm_struct *vm_area_remove(const void *addr)
{
	if ((unsigned long)addr & ~PAGE_MASK) {
		WARN(true, "Trying to vfree() bad address (%p)\n", addr);
		return nullptr;
	}
	vmap_area *va = vmap_find_area((unsigned long)addr);
	if (!va || !va->vm)
		return nullptr;
	va = vmap_find_unlink_area((unsigned long)addr);
	vm_struct *vm = va->vm;
	va->vm = nullptr;
	vmalloc_unmap_range(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
	return vm;
}

void free_vm_area(vm_struct *area)
{
	vm_struct *ret = vm_area_remove(area->addr);
	WARN_ON(ret != area);
	kfree(area);
}

bool is_vmalloc_addr(const void *p)
{
	unsigned long a = (unsigned long)p;
	return a >= VMALLOC_AREA_START && a < VMALLOC_AREA_END;
}

// Modules live inside the vmalloc range on this build.
bool is_vmalloc_or_module_addr(const void *p) { return is_vmalloc_addr(p); }

bool vmalloc_describe_object(const void *object)
{
	unsigned long addr = ((unsigned long)object + PAGE_SIZE - 1) & PAGE_MASK;
	if (!spin_trylock(&vmap_busy_lock))
		return false;
	vmap_area *va = busy_lookup(addr);
	vm_struct *vm = va ? va->vm : nullptr;
	if (!vm) {
		spin_unlock(&vmap_busy_lock);
		return false;
	}
	unsigned int nr_pages = vm->nr_pages;
	unsigned long start = (unsigned long)vm->addr;
	const void *caller = vm->caller;
	spin_unlock(&vmap_busy_lock);
	printk(KERN_CONT " %u-page vmalloc region starting at %#lx allocated at %pS\n", nr_pages, start, caller);
	return true;
}

unsigned long vmalloc_total_pages() { return __atomic_load_n(&vmalloc_page_count, __ATOMIC_RELAXED); }

namespace {
inline unsigned long area_size(const vm_struct *a)
{
	return (a->flags & VM_F_NO_GUARD) ? a->size : a->size - PAGE_SIZE;
}
} // namespace

void *vmalloc_area_alloc_core(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
			      gfp_t gfp, unsigned long prot, unsigned long vm_flags, int node, const void *caller)
{
	if (WARN_ON_ONCE(!size))
		return nullptr;
	if ((size >> PAGE_SHIFT) > (unsigned long)_totalram_pages) {
		if (!(gfp & __GFP_NOWARN))
			printk(KERN_WARNING "vmalloc error: size %lu, exceeds total pages\n", size);
		return nullptr;
	}
	vm_struct *area = vmap_get_area_node(size, align, VM_F_ALLOC | VM_F_UNINITIALIZED | vm_flags, start, end,
					     node, gfp, caller);
	if (!area) {
		if (!(gfp & __GFP_NOWARN))
			printk(KERN_WARNING "vmalloc error: size %lu, vm_struct allocation failed%s\n", size, "");
		return nullptr;
	}
	gfp_t array_gfp = (gfp & 0xbece0u) | __GFP_ZERO;
	if (!(gfp & (__GFP_DMA | __GFP_DMA32)))
		gfp |= __GFP_HIGHMEM;
	unsigned int n = area_size(area) >> PAGE_SHIFT;
	unsigned long array_bytes = n * sizeof(page *);
	page **pages;
	if (array_bytes > PAGE_SIZE)
		pages = (page **)vmalloc_area_alloc_core(array_bytes, 1, start, end, array_gfp, prot, 0, node, caller);
	else
		pages = (page **)kmalloc(array_bytes, array_gfp);
	if (!pages) {
		if (!(gfp & __GFP_NOWARN))
			printk(KERN_WARNING "vmalloc error: size %lu, failed to allocated page array size %lu\n",
			       (unsigned long)n * PAGE_SIZE, array_bytes);
		free_vm_area(area);
		return nullptr;
	}
	area->pages = pages;
	// In bulk, at most 100 pages a call, until a call falls short; then
	// one page at a time.
	unsigned int got = 0;
	while (got < n) {
		unsigned int want = n - got < 100 ? n - got : 100;
		unsigned int before = got;
		got = __alloc_pages_bulk((gfp | __GFP_NOWARN) & ~__GFP_NOFAIL, node < 0 ? 0 : node, nullptr,
					 before + want, nullptr, pages);
		if (got - before < want)
			break;
	}
	while (got < n) {
		page *p = alloc_pages(gfp | __GFP_NOWARN, 0);
		if (!p)
			break;
		pages[got++] = p;
	}
	area->nr_pages = got;
	__atomic_fetch_add(&vmalloc_page_count, got, __ATOMIC_RELAXED);
	if (got < n) {
		if (!(gfp & __GFP_NOWARN))
			printk(KERN_WARNING "vmalloc error: size %lu, failed to allocate pages\n",
			       (unsigned long)got * PAGE_SIZE);
		vfree(area->addr);
		return nullptr;
	}
	unsigned long addr = (unsigned long)area->addr;
	if (vmalloc_map_pages(addr, addr + area_size(area), prot, pages)) {
		if (!(gfp & __GFP_NOWARN))
			printk(KERN_WARNING "vmalloc error: size %lu, failed to map pages\n",
			       (unsigned long)got * PAGE_SIZE);
		vfree(area->addr);
		return nullptr;
	}
	__atomic_thread_fence(__ATOMIC_RELEASE);
	area->flags &= ~VM_F_UNINITIALIZED;
	return area->addr;
}

#define VMALLOC_PROT 0x163ul

void *__vmalloc(unsigned long size, gfp_t gfp)
{
	return vmalloc_area_alloc_core(size, 1, VMALLOC_AREA_START, VMALLOC_AREA_END, gfp, VMALLOC_PROT, 0, -1,
				       __builtin_return_address(0));
}
void *vmalloc(unsigned long size) { return __vmalloc(size, GFP_KERNEL); }
void *vzalloc(unsigned long size) { return __vmalloc(size, GFP_KERNEL | __GFP_ZERO); }
void *vmalloc_user(unsigned long size)
{
	return vmalloc_area_alloc_core(size, PAGE_SIZE, VMALLOC_AREA_START, VMALLOC_AREA_END,
				       GFP_KERNEL | __GFP_ZERO, VMALLOC_PROT, VM_F_USERMAP, -1,
				       __builtin_return_address(0));
}

void *vmalloc_node_caller(unsigned long size, unsigned long align, gfp_t gfp, int node, const void *caller)
{
	return vmalloc_area_alloc_core(size, align, VMALLOC_AREA_START, VMALLOC_AREA_END, gfp, VMALLOC_PROT, 0,
				       node, caller);
}

void *vmalloc_node(unsigned long size, int node)
{
	return vmalloc_node_caller(size, 1, GFP_KERNEL, node, __builtin_return_address(0));
}

void *vzalloc_node(unsigned long size, int node)
{
	return vmalloc_node_caller(size, 1, GFP_KERNEL | __GFP_ZERO, node, __builtin_return_address(0));
}

void *vmalloc_32(unsigned long size)
{
	return vmalloc_node_caller(size, 1, GFP_KERNEL | GFP_DMA32, -1, __builtin_return_address(0));
}

void *vmalloc_32_user(unsigned long size)
{
	return vmalloc_area_alloc_core(size, PAGE_SIZE, VMALLOC_AREA_START, VMALLOC_AREA_END,
				       GFP_KERNEL | GFP_DMA32 | __GFP_ZERO, VMALLOC_PROT, VM_F_USERMAP, -1,
				       __builtin_return_address(0));
}

// Huge mappings do not exist on this build: the flag is only recorded.
void *vmalloc_huge(unsigned long size, gfp_t gfp)
{
	return vmalloc_area_alloc_core(size, 1, VMALLOC_AREA_START, VMALLOC_AREA_END, gfp, VMALLOC_PROT,
				       VM_F_ALLOW_HUGE, -1, __builtin_return_address(0));
}

void vfree(const void *addr)
{
	if (!addr)
		return;
	vm_struct *vm = vm_area_remove(addr);
	if (!vm) {
		printk(KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		WARN_ON(true);
		return;
	}
	if (!(vm->flags & VM_F_MAP_PUT_PAGES))
		__atomic_fetch_sub(&vmalloc_page_count, vm->nr_pages, __ATOMIC_RELAXED);
	for (unsigned int i = 0; i < vm->nr_pages; i++)
		__free_pages(vm->pages[i], 0);
	// A vmalloc area's own array came from vmalloc exactly when it was
	// larger than a page; an array handed over by vmap's caller is told
	// apart by its address.
	if (vm->pages) {
		bool own = vm->flags & VM_F_ALLOC;
		if (own ? (area_size(vm) >> PAGE_SHIFT) * sizeof(page *) > PAGE_SIZE : is_vmalloc_addr(vm->pages))
			vfree(vm->pages);
		else
			kfree(vm->pages);
	}
	kfree(vm);
}

void *vmap(page **pages, unsigned int count, unsigned long flags, unsigned long prot)
{
	if (WARN_ON_ONCE(flags & VM_F_FLUSH_RESET_PERMS))
		return nullptr;
	if (WARN_ON_ONCE(flags & VM_F_NO_GUARD))
		flags &= ~VM_F_NO_GUARD;
	if (count > (unsigned long)_totalram_pages)
		return nullptr;
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	vm_struct *area = vmap_get_area_node(size, 1, flags, VMALLOC_AREA_START, VMALLOC_AREA_END, -1, GFP_KERNEL,
					     __builtin_return_address(0));
	if (!area)
		return nullptr;
	unsigned long addr = (unsigned long)area->addr;
	if (vmalloc_map_pages(addr, addr + size, prot, pages)) {
		vunmap(area->addr);
		return nullptr;
	}
	if (flags & VM_F_MAP_PUT_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return area->addr;
}

void vunmap(const void *addr)
{
	if (!addr)
		return;
	vm_struct *vm = vm_area_remove(addr);
	if (!vm) {
		printk(KERN_ERR "Trying to vunmap() nonexistent vm area (%p)\n", addr);
		WARN_ON(true);
		return;
	}
	kfree(vm);
}

namespace {
// The software bit that marks an entry without a page record.
constexpr unsigned long VMAP_PTE_SPECIAL = 0x200;

struct vmap_pfn_data {
	const unsigned long *pfns;
	unsigned int idx;
	unsigned long prot;
};

// Frames with a page record belong to the page allocator and are mapped
// through vmap; this maps only frames outside it (device memory).
int vmap_pfn_set_entry(unsigned long *pte, unsigned long, void *private_data)
{
	vmap_pfn_data *data = static_cast<vmap_pfn_data *>(private_data);
	unsigned long pfn = data->pfns[data->idx];
	if (WARN_ON_ONCE(pfn_valid(pfn)))
		return -EINVAL;
	unsigned long prot = data->prot;
	if (prot & _PAGE_PRESENT)
		prot &= __supported_pte_mask;
	*pte = (pfn << PAGE_SHIFT) | prot | VMAP_PTE_SPECIAL;
	data->idx++;
	return 0;
}
} // namespace

void *vmap_pfn(unsigned long *pfns, unsigned int count, unsigned long prot)
{
	if (!count || count > (~0ul >> PAGE_SHIFT))
		return nullptr;
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	vm_struct *area = vmap_get_area_node(size, 1, VM_F_IOREMAP, VMALLOC_AREA_START, VMALLOC_AREA_END, -1,
					     GFP_KERNEL, __builtin_return_address(0));
	if (!area)
		return nullptr;
	vmap_pfn_data data = {pfns, 0, prot};
	if (apply_to_kernel_range((unsigned long)area->addr, size, vmap_pfn_set_entry, &data)) {
		free_vm_area(area);
		return nullptr;
	}
	return area->addr;
}

namespace {
struct phys_range_data {
	unsigned long pfn;
	unsigned long prot;
};

int map_phys_entry(unsigned long *pte, unsigned long, void *private_data)
{
	phys_range_data *data = static_cast<phys_range_data *>(private_data);
	BUG_ON(*pte); // the range is ours alone: nothing may be mapped there
	*pte = (data->pfn++ << PAGE_SHIFT) | data->prot;
	return 0;
}
} // namespace

int vmalloc_map_phys_range(unsigned long start, unsigned long end, phys_addr_t phys, unsigned long prot)
{
	if (prot & _PAGE_PRESENT)
		prot &= __supported_pte_mask;
	phys_range_data data = {(unsigned long)(phys >> PAGE_SHIFT), prot};
	return apply_to_kernel_range(start, end - start, map_phys_entry, &data) ? -ENOMEM : 0;
}

int vmalloc_map_pages_shift(unsigned long start, unsigned long end, unsigned long prot, page **pages,
			    unsigned int shift)
{
	WARN_ON(shift < PAGE_SHIFT);
	return vmalloc_map_pages(start, end, prot, pages);
}

void vmalloc_unmap_range_flush(unsigned long start, unsigned long end)
{
	vmalloc_unmap_range(start, end);
	flush_tlb_kernel_range_all(start, end);
}

// Entries of frames without a page record (vmap_pfn) have no page.
page *vmalloc_to_page(const void *addr)
{
	page *p = vmalloc_pte_page((unsigned long)addr);
	return p && pfn_valid(page_pfn(p)) ? p : nullptr;
}

unsigned long vmalloc_to_pfn(const void *addr)
{
	page *p = vmalloc_to_page(addr);
	return p ? page_pfn(p) : 0;
}

// ---- /proc/vmallocinfo ----
//
// The busy areas in address order, then the lazily freed ones. The reader
// holds vmap_purge_mutex and vmap_busy_lock from start to stop.

void *vmallocinfo_start(seq_file *, loff_t *pos)
{
	mutex_lock(&vmap_purge_mutex);
	spin_lock(&vmap_busy_lock);
	loff_t n = *pos;
	list_head *it;
	list_for_each(it, &vmap_area_list)
		if (!n--)
			return it;
	return nullptr;
}

void *vmallocinfo_next(seq_file *, void *v, loff_t *pos)
{
	++*pos;
	list_head *next = static_cast<list_head *>(v)->next;
	return next == &vmap_area_list ? nullptr : next;
}

void vmallocinfo_stop(seq_file *, void *)
{
	spin_unlock(&vmap_busy_lock);
	mutex_unlock(&vmap_purge_mutex);
}

namespace {
// Formats with the kernel's own conversions (%pK, %pS), whatever the
// seq_file layer's printf understands.
__printf(2, 3) void vmallocinfo_put(seq_file *m, const char *fmt, ...)
{
	char line[160];
	va_list ap;
	va_start(ap, fmt);
	vscnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	seq_puts(m, line);
}

void vmallocinfo_show_unpurged(seq_file *m)
{
	spin_lock(&vmap_purge_list_lock);
	list_head *it;
	list_for_each(it, &vmap_purge_list) {
		vmap_area *va = list_entry(it, vmap_area, list);
		vmallocinfo_put(m, "0x%pK-0x%pK %7ld unpurged vm_area\n", (void *)va->va_start, (void *)va->va_end,
				(long)va_size(va));
	}
	spin_unlock(&vmap_purge_list_lock);
}
} // namespace

int vmallocinfo_show(seq_file *m, void *p)
{
	list_head *link = static_cast<list_head *>(p);
	vmap_area *va = list_entry(link, vmap_area, list);
	vm_struct *v = va->vm;
	if (!v) {
		if (va->flags & VMAP_F_RAM)
			vmallocinfo_put(m, "0x%pK-0x%pK %7ld vm_map_ram\n", (void *)va->va_start, (void *)va->va_end,
					(long)va_size(va));
	} else {
		vmallocinfo_put(m, "0x%pK-0x%pK %7ld", v->addr, (char *)v->addr + v->size, (long)v->size);
		if (v->caller)
			vmallocinfo_put(m, " %pS", v->caller);
		if (v->nr_pages)
			vmallocinfo_put(m, " pages=%d", (int)v->nr_pages);
		if (v->phys_addr)
			vmallocinfo_put(m, " phys=%pa", &v->phys_addr);
		if (v->flags & VM_F_IOREMAP)
			seq_puts(m, " ioremap");
		if (v->flags & VM_F_ALLOC)
			seq_puts(m, " vmalloc");
		if (v->flags & VM_F_MAP)
			seq_puts(m, " vmap");
		if (v->flags & VM_F_USERMAP)
			seq_puts(m, " user");
		if (v->flags & VM_F_DMA_COHERENT)
			seq_puts(m, " dma-coherent");
		if (is_vmalloc_addr(v->pages))
			seq_puts(m, " vpages");
		seq_putc(m, '\n');
	}
	if (link->next == &vmap_area_list)
		vmallocinfo_show_unpurged(m);
	return 0;
}

// ---- reading kernel virtual ranges (for /proc/kcore) ----

namespace {
// The busy area with the lowest end above addr; under vmap_busy_lock.
vmap_area *busy_lowest_end_above(unsigned long addr)
{
	vmap_area *found = nullptr;
	rb_node *n = vmap_busy_root.node;
	while (n) {
		vmap_area *va = va_of(n);
		if (va->va_end > addr) {
			found = va;
			if (va->va_start <= addr)
				break;
			n = n->rb_left;
		} else
			n = n->rb_right;
	}
	return found;
}

// Page by page; unmapped pages read as zeros. Returns the bytes produced.
size_t read_pages_to_iter(iov_iter *iter, unsigned long addr, size_t count)
{
	size_t remains = count;
	while (remains) {
		size_t offset = addr & ~PAGE_MASK, length = PAGE_SIZE - offset;
		if (length > remains)
			length = remains;
		page *p = vmalloc_to_page((const void *)addr);
		size_t copied = p ? copy_page_to_iter_nofault(p, offset, length, iter) : iov_iter_zero(length, iter);
		addr += copied;
		remains -= copied;
		if (copied != length)
			break;
	}
	return count - remains;
}
} // namespace

size_t vmalloc_read_iter(iov_iter *iter, const char *addr, size_t count)
{
	unsigned long a = (unsigned long)addr;
	if (a + count < a)
		count = -a;
	size_t remains = count;
	spin_lock(&vmap_busy_lock);
	vmap_area *va = busy_lowest_end_above(a);
	if (va && a + count > va->va_start) {
		for (list_head *it = &va->list; it != &vmap_area_list && remains; it = it->next) {
			va = list_entry(it, vmap_area, list);
			vm_struct *vm = va->vm;
			unsigned long kind = va->flags & (VMAP_F_RAM | VMAP_F_BLOCK);
			WARN_ON(kind == VMAP_F_BLOCK);
			if (!vm && !kind)
				continue;
			if (vm && (__atomic_load_n(&vm->flags, __ATOMIC_ACQUIRE) & VM_F_UNINITIALIZED))
				continue;
			unsigned long start = va->va_start, size = vm ? area_size(vm) : va_size(va);
			if (a >= start + size)
				continue;
			if (a < start) {
				size_t gap = start - a < remains ? start - a : remains;
				size_t z = iov_iter_zero(gap, iter);
				a += z;
				remains -= z;
				if (z != gap)
					goto short_copy;
				if (!remains)
					break;
			}
			size_t n = start + size - a < remains ? start + size - a : remains, copied;
			// Device memory is never read; no per-CPU vmap block exists
			// yet, so a block area has nothing mapped to show.
			if ((vm && (vm->flags & VM_F_IOREMAP)) || (kind & VMAP_F_BLOCK))
				copied = iov_iter_zero(n, iter);
			else
				copied = read_pages_to_iter(iter, a, n);
			a += copied;
			remains -= copied;
			if (copied != n)
				goto short_copy;
		}
	}
	spin_unlock(&vmap_busy_lock);
	return count - remains + iov_iter_zero(remains, iter);
short_copy:
	spin_unlock(&vmap_busy_lock);
	return count - remains;
}
} // namespace vorix
