// Resource trees of I/O ports and memory: every range that firmware, buses
// and drivers use is a node under ioport_resource or iomem_resource.
// Children of a node are sorted by start, pairwise disjoint and inside it.
// Drivers claim ("request") exact ranges so that two cannot drive the same
// registers; the memory-map set-up marks system RAM.
#pragma once
#include <vorix/ioport.h>

#define IORESOURCE_TYPE_BITS 0x00001f00
#define IORESOURCE_SIZEALIGN 0x00040000
#define IORESOURCE_STARTALIGN 0x00080000
#define IORESOURCE_MUXED 0x00400000
#define IORESOURCE_SYSRAM 0x01000000
#define IORESOURCE_EXCLUSIVE 0x08000000
#define IORESOURCE_BUSY 0x80000000
#define IORESOURCE_SYSTEM_RAM (IORESOURCE_MEM | IORESOURCE_SYSRAM)

#define IORES_DESC_NONE 0
#define IORES_DESC_DEVICE_PRIVATE_MEMORY 6

enum { REGION_INTERSECTS, REGION_DISJOINT, REGION_MIXED };

namespace vorix {
extern resource ioport_resource;
extern resource iomem_resource;

inline resource_size_t resource_size(const resource *r) { return r->end - r->start + 1; }

int request_resource(resource *root, resource *new_res);
resource *resource_claim_or_conflict(resource *root, resource *new_res);
int insert_resource(resource *parent, resource *new_res);
resource *resource_insert_or_conflict(resource *parent, resource *new_res);
void insert_resource_expand_to_fit(resource *root, resource *new_res);
int release_resource(resource *old);
int remove_resource(resource *old);
int adjust_resource(resource *res, resource_size_t start, resource_size_t size);
resource *__request_region(resource *parent, resource_size_t start, resource_size_t n, const char *name,
			   int flags);
void __release_region(resource *parent, resource_size_t start, resource_size_t n);
int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc);
int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end, void *arg,
			int (*func)(resource *, void *));
int system_ram_resources_walk(u64 start, u64 end, void *arg, int (*func)(resource *, void *));
int memory_resources_walk(u64 start, u64 end, void *arg, int (*func)(resource *, void *));
int system_ram_pfn_ranges_walk(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			       int (*func)(unsigned long, unsigned long, void *));
int page_is_ram(unsigned long pfn);
resource *resource_lookup_by_start(resource *root, resource_size_t start);
} // namespace vorix

#define request_region(start, n, name) ::vorix::__request_region(&::vorix::ioport_resource, (start), (n), (name), 0)
#define request_muxed_region(start, n, name) \
	::vorix::__request_region(&::vorix::ioport_resource, (start), (n), (name), IORESOURCE_MUXED)
#define request_mem_region(start, n, name) ::vorix::__request_region(&::vorix::iomem_resource, (start), (n), (name), 0)
#define release_region(start, n) ::vorix::__release_region(&::vorix::ioport_resource, (start), (n))
#define release_mem_region(start, n) ::vorix::__release_region(&::vorix::iomem_resource, (start), (n))
