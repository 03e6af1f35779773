// The text of /proc/slabinfo and the unreclaimable-slab report of the
// out-of-memory path.
#include "slab.h"
#include <vorix/sprintf.h>

namespace vorix {
size_t slabinfo_show(char *buf, size_t size)
{
	size_t n = scnprintf(buf, size,
			     "slabinfo - version: 2.1\n"
			     "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>"
			     " : tunables <limit> <batchcount> <sharedfactor>"
			     " : slabdata <active_slabs> <num_slabs> <sharedavail>\n");
	list_head *pos;
	list_for_each(pos, &slab_cache_list) {
		kmem_cache *s = list_entry(pos, kmem_cache, cache_link);
		slab_info info;
		slab_get_info(s, &info);
		n += scnprintf(buf + n, size - n, "%-17s %6lu %6lu %6u %4u %4d", s->name, info.active_objs,
			       info.num_objs, s->object_stride, info.objects_per_slab, 1 << info.cache_order);
		n += scnprintf(buf + n, size - n, " : tunables %4u %4u %4u", 0u, 0u, 0u);
		n += scnprintf(buf + n, size - n, " : slabdata %6lu %6lu %6lu\n", info.active_slabs, info.num_slabs,
			       0ul);
	}
	return n;
}

void dump_unreclaimable_slabs()
{
	printk(KERN_INFO "Unreclaimable slab info:\n");
	printk(KERN_INFO "Name                      Used          Total\n");
	list_head *pos;
	list_for_each(pos, &slab_cache_list) {
		kmem_cache *s = list_entry(pos, kmem_cache, cache_link);
		if (s->flags & SLAB_RECLAIM_ACCOUNT)
			continue;
		slab_info info;
		slab_get_info(s, &info);
		if (info.num_objs)
			printk(KERN_INFO "%-17s %10luKB %10luKB\n", s->name, info.active_objs * s->object_stride / 1024,
			       info.num_objs * s->object_stride / 1024);
	}
}
} // namespace vorix
