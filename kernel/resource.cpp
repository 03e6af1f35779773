// Resource trees of I/O ports and memory (see resource.h): claiming,
// inserting, releasing and adjusting ranges, regions for drivers, and the
// walks of the memory tree.
//
// Locking: one reader-writer lock for both trees; until more than one CPU
// runs it is a plain flag taken for every change. Nothing sleeps while it
// is held. Records of regions made before the object allocator runs come
// from a small static pool and are never freed.
#include <vorix/errno.h>
#include <vorix/printk.h>
#include <vorix/resource.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace vorix {
resource ioport_resource = { 0, 0xffff, "PCI IO", IORESOURCE_IO, 0, nullptr, nullptr, nullptr };
resource iomem_resource = { 0, 0xffffffff, "PCI mem", IORESOURCE_MEM, 0, nullptr, nullptr, nullptr };

namespace {
u32 resource_tree_lock;

void write_lock()
{
	while (__atomic_exchange_n(&resource_tree_lock, 1u, __ATOMIC_ACQUIRE))
		asm volatile("pause");
}
void write_unlock() { __atomic_store_n(&resource_tree_lock, 0u, __ATOMIC_RELEASE); }
void read_lock() { write_lock(); }
void read_unlock() { write_unlock(); }

// Region records made before the allocator runs.
resource early_pool[64];
unsigned int early_pool_used;

resource *resource_alloc_record()
{
	if (slab_is_available())
		return static_cast<resource *>(kzalloc(sizeof(resource), GFP_KERNEL));
	if (early_pool_used == ARRAY_SIZE(early_pool))
		return nullptr;
	resource *r = &early_pool[early_pool_used++];
	memset(r, 0, sizeof(*r));
	return r;
}

void resource_free_record(resource *r)
{
	if (r >= early_pool && r < early_pool + ARRAY_SIZE(early_pool))
		return;
	kfree(r);
}

resource *resource_claim_locked(resource *root, resource *new_res)
{
	resource_size_t start = new_res->start, end = new_res->end;
	if (end < start || start < root->start || end > root->end)
		return root;
	resource **p = &root->child;
	for (;;) {
		resource *tmp = *p;
		if (!tmp || tmp->start > end) {
			new_res->sibling = tmp;
			*p = new_res;
			new_res->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < start)
			continue;
		return tmp;
	}
}

int resource_unlink_locked(resource *old, bool release_child)
{
	resource **p = &old->parent->child;
	for (;;) {
		resource *tmp = *p;
		if (!tmp)
			break;
		if (tmp == old) {
			if (release_child || !tmp->child) {
				*p = tmp->sibling;
			} else {
				resource *chd;
				for (chd = tmp->child;; chd = chd->sibling) {
					chd->parent = tmp->parent;
					if (!chd->sibling)
						break;
				}
				*p = tmp->child;
				chd->sibling = tmp->sibling;
			}
			old->parent = nullptr;
			return 0;
		}
		p = &tmp->sibling;
	}
	return -EINVAL;
}

resource *resource_insert_locked(resource *parent, resource *new_res)
{
	resource *first, *next;
	for (;; parent = first) {
		first = resource_claim_locked(parent, new_res);
		if (!first)
			return nullptr;
		if (first == parent)
			return first;
		if (first == new_res) {
			printk(KERN_WARNING "resource: %s inserted twice\n", new_res->name);
			return first;
		}
		if (first->start > new_res->start || first->end < new_res->end)
			break;
		if (first->start == new_res->start && first->end == new_res->end)
			break;
	}
	for (next = first;; next = next->sibling) {
		if (next->start < new_res->start || next->end > new_res->end)
			return next;
		if (!next->sibling)
			break;
		if (next->sibling->start > new_res->end)
			break;
	}
	new_res->parent = parent;
	new_res->sibling = next->sibling;
	new_res->child = first;
	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = new_res;
	if (parent->child == first) {
		parent->child = new_res;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = new_res;
	}
	return nullptr;
}

// Pre-order successor, skipping the subtree of p when asked.
resource *next_resource(resource *p, bool skip_children)
{
	if (!skip_children && p->child)
		return p->child;
	while (!p->sibling && p->parent)
		p = p->parent;
	return p->sibling;
}

// First node of the memory tree, at or after start, matching flags and
// descriptor; a copy clipped to [start, end].
int resource_find_next_match(resource_size_t start, resource_size_t end, unsigned long flags,
			     unsigned long desc, resource *res)
{
	if (start >= end)
		return -EINVAL;
	read_lock();
	resource *p;
	for (p = iomem_resource.child; p; p = next_resource(p, false)) {
		if (p->start > end) {
			p = nullptr;
			break;
		}
		if (p->end < start)
			continue;
		if ((p->flags & flags) != flags)
			continue;
		if (desc != IORES_DESC_NONE && desc != p->desc)
			continue;
		break;
	}
	if (p) {
		*res = { start > p->start ? start : p->start, end < p->end ? end : p->end, p->name, p->flags,
			 p->desc, p->parent, nullptr, nullptr };
	}
	read_unlock();
	return p ? 0 : -ENODEV;
}

int walk_res(resource_size_t start, resource_size_t end, unsigned long flags, unsigned long desc, void *arg,
	     int (*func)(resource *, void *))
{
	resource res;
	int ret = -EINVAL;
	while (start < end && !resource_find_next_match(start, end, flags, desc, &res)) {
		ret = func(&res, arg);
		if (ret)
			break;
		if (res.end == 0xffffffffu)
			break;
		start = res.end + 1;
	}
	return ret;
}

bool res_matches(const resource *p, unsigned long flags, unsigned long desc)
{
	return (p->flags & flags) == flags && (desc == IORES_DESC_NONE || desc == p->desc);
}
} // namespace

int request_resource(resource *root, resource *new_res)
{
	return resource_claim_or_conflict(root, new_res) ? -EBUSY : 0;
}

resource *resource_claim_or_conflict(resource *root, resource *new_res)
{
	write_lock();
	resource *conflict = resource_claim_locked(root, new_res);
	write_unlock();
	return conflict;
}

resource *resource_insert_or_conflict(resource *parent, resource *new_res)
{
	write_lock();
	resource *conflict = resource_insert_locked(parent, new_res);
	write_unlock();
	return conflict;
}

int insert_resource(resource *parent, resource *new_res)
{
	return resource_insert_or_conflict(parent, new_res) ? -EBUSY : 0;
}

void insert_resource_expand_to_fit(resource *root, resource *new_res)
{
	if (new_res->parent)
		return;
	write_lock();
	for (;;) {
		resource *conflict = resource_insert_locked(root, new_res);
		if (!conflict || conflict == root)
			break;
		if (conflict->start < new_res->start)
			new_res->start = conflict->start;
		if (conflict->end > new_res->end)
			new_res->end = conflict->end;
		printk(KERN_INFO "resource: Expanded resource %s due to conflict with %s\n", new_res->name,
		       conflict->name);
	}
	write_unlock();
}

int release_resource(resource *old)
{
	if (!old->parent)
		return -EINVAL;
	write_lock();
	int ret = resource_unlink_locked(old, true);
	write_unlock();
	return ret;
}

int remove_resource(resource *old)
{
	if (!old->parent)
		return -EINVAL;
	write_lock();
	int ret = resource_unlink_locked(old, false);
	write_unlock();
	return ret;
}

int adjust_resource(resource *res, resource_size_t start, resource_size_t size)
{
	resource_size_t end = start + size - 1;
	int result = -EBUSY;
	write_lock();
	resource *parent = res->parent;
	if (parent) {
		if (start < parent->start || end > parent->end)
			goto out;
		if (res->sibling && res->sibling->start <= end)
			goto out;
		resource *tmp = parent->child;
		if (tmp != res) {
			while (tmp->sibling != res)
				tmp = tmp->sibling;
			if (start <= tmp->end)
				goto out;
		}
	}
	for (resource *tmp = res->child; tmp; tmp = tmp->sibling)
		if (tmp->start < start || tmp->end > end)
			goto out;
	res->start = start;
	res->end = end;
	result = 0;
out:
	write_unlock();
	return result;
}

resource *__request_region(resource *parent, resource_size_t start, resource_size_t n, const char *name,
			   int flags)
{
	resource *res = resource_alloc_record();
	if (!res)
		return nullptr;
	write_lock();
	res->name = name;
	res->start = start;
	res->end = start + n - 1;
	for (;;) {
		res->flags = (parent->flags & (IORESOURCE_TYPE_BITS | IORESOURCE_SYSRAM)) | IORESOURCE_BUSY |
			     (unsigned int)flags;
		res->desc = parent->desc;
		resource *conflict = resource_claim_locked(parent, res);
		if (!conflict) {
			write_unlock();
			return res;
		}
		if (parent == &iomem_resource && conflict->desc == IORES_DESC_DEVICE_PRIVATE_MEMORY)
			printk(KERN_WARNING "resource: Unaddressable device %s %pR conflicts with %pR\n",
			       conflict->name, conflict, res);
		if (conflict != parent && !(conflict->flags & IORESOURCE_BUSY)) {
			parent = conflict;
			continue;
		}
		// A multiplexed region would wait here for its holder; with no
		// scheduler yet there is no other holder to wait for.
		break;
	}
	write_unlock();
	resource_free_record(res);
	return nullptr;
}

void __release_region(resource *parent, resource_size_t start, resource_size_t n)
{
	resource_size_t end = start + n - 1;
	write_lock();
	resource **p = &parent->child;
	for (;;) {
		resource *res = *p;
		if (!res)
			break;
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & IORESOURCE_BUSY)) {
				p = &res->child;
				continue;
			}
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			write_unlock();
			resource_free_record(res);
			return;
		}
		p = &res->sibling;
	}
	write_unlock();
	u32 s = start, e = end;
	printk(KERN_WARNING "resource: Trying to free nonexistent resource <%pa-%pa>\n", &s, &e);
}

int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc)
{
	resource_size_t end = start + size - 1;
	int type = 0, other = 0;
	read_lock();
	for (resource *p = iomem_resource.child; p; p = p->sibling) {
		if (p->end < start || p->start > end)
			continue;
		if (res_matches(p, flags, desc)) {
			type++;
			continue;
		}
		// Descendants of this child that match may cover its overlap.
		resource_size_t ostart = p->start > start ? p->start : start;
		resource_size_t oend = p->end < end ? p->end : end;
		bool covered = false;
		resource_size_t pos = ostart;
		for (resource *d = p->child; d; d = next_resource(d, false)) {
			if (d == p->sibling || d->parent == p->parent)
				break;
			if (d->end < ostart || d->start > oend)
				continue;
			if (!res_matches(d, flags, desc))
				continue;
			type++;
			if (d->start <= pos && d->end >= pos) {
				if (d->end >= oend) {
					covered = true;
					break;
				}
				pos = d->end + 1;
			}
		}
		if (!covered)
			other++;
	}
	read_unlock();
	if (!type)
		return REGION_DISJOINT;
	if (!other)
		return REGION_INTERSECTS;
	return REGION_MIXED;
}

int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end, void *arg,
			int (*func)(resource *, void *))
{
	return walk_res((resource_size_t)start, (resource_size_t)end, flags, desc, arg, func);
}

int system_ram_resources_walk(u64 start, u64 end, void *arg, int (*func)(resource *, void *))
{
	return walk_res((resource_size_t)start, (resource_size_t)end, IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY,
			IORES_DESC_NONE, arg, func);
}

int memory_resources_walk(u64 start, u64 end, void *arg, int (*func)(resource *, void *))
{
	return walk_res((resource_size_t)start, (resource_size_t)end, IORESOURCE_MEM | IORESOURCE_BUSY,
			IORES_DESC_NONE, arg, func);
}

int system_ram_pfn_ranges_walk(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			       int (*func)(unsigned long, unsigned long, void *))
{
	u64 start = (u64)start_pfn << 12, end = ((u64)(start_pfn + nr_pages) << 12) - 1;
	if (end > 0xffffffffull)
		end = 0xffffffffull;
	resource res;
	int ret = -EINVAL;
	while (start < end &&
	       !resource_find_next_match((resource_size_t)start, (resource_size_t)end,
					 IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY, IORES_DESC_NONE, &res)) {
		unsigned long pfn = ((u64)res.start + 4095) >> 12;
		unsigned long end_pfn = ((u64)res.end + 1) >> 12;
		if (end_pfn > pfn)
			ret = func(pfn, end_pfn - pfn, arg);
		if (ret)
			break;
		start = (u64)res.end + 1;
	}
	return ret;
}

namespace {
int pagerange_is_ram(unsigned long, unsigned long, void *) { return 1; }
} // namespace

int page_is_ram(unsigned long pfn)
{
	return system_ram_pfn_ranges_walk(pfn, 1, nullptr, pagerange_is_ram) == 1;
}

resource *resource_lookup_by_start(resource *root, resource_size_t start)
{
	read_lock();
	resource *res;
	for (res = root->child; res; res = res->sibling)
		if (res->start == start)
			break;
	read_unlock();
	return res;
}
} // namespace vorix
