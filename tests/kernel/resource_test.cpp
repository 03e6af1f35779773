// Resource trees: claims, insertion of windows, adjusting, regions and walks.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vorix/errno.h>
#include <vorix/resource.h>

namespace vorix {
namespace {
resource mk(resource_size_t s, resource_size_t e, const char *name, unsigned long flags = IORESOURCE_MEM)
{
	return { s, e, name, flags, 0, nullptr, nullptr, nullptr };
}

// Pre-order listing "name[start-end]" with depth marks.
std::string tree(const resource *root, int depth = 0)
{
	std::string s;
	for (const resource *c = root->child; c; c = c->sibling) {
		char buf[80];
		snprintf(buf, sizeof(buf), "%*s%s[%x-%x]\n", depth * 2, "", c->name, c->start, c->end);
		s += buf;
		s += tree(c, depth + 1);
	}
	return s;
}

TEST(Resource, ClaimKeepsChildrenSortedAndDisjoint)
{
	resource root = mk(0, 0xffff, "root");
	resource a = mk(0x100, 0x1ff, "a"), b = mk(0x10, 0x1f, "b"), c = mk(0x1f0, 0x20f, "c"), d = mk(0x10, 0x1000f, "d");
	resource empty = mk(5, 4, "e");
	EXPECT_EQ(request_resource(&root, &a), 0);
	EXPECT_EQ(request_resource(&root, &b), 0);
	EXPECT_EQ(resource_claim_or_conflict(&root, &c), &a);
	EXPECT_EQ(resource_claim_or_conflict(&root, &d), &root);	// outside
	EXPECT_EQ(resource_claim_or_conflict(&root, &empty), &root);
	EXPECT_EQ(tree(&root), "b[10-1f]\na[100-1ff]\n");
	EXPECT_EQ(resource_lookup_by_start(&root, 0x100), &a);
	EXPECT_EQ(resource_lookup_by_start(&root, 0x101), nullptr);
	EXPECT_EQ(release_resource(&a), 0);
	EXPECT_EQ(release_resource(&a), -EINVAL);
	EXPECT_EQ(tree(&root), "b[10-1f]\n");
}

TEST(Resource, InsertWindowAdoptsCoveredSiblings)
{
	resource root = mk(0, 0xffff, "root");
	resource a = mk(0x100, 0x1ff, "a"), b = mk(0x300, 0x3ff, "b"), c = mk(0x800, 0x8ff, "c");
	request_resource(&root, &a);
	request_resource(&root, &b);
	request_resource(&root, &c);
	resource w = mk(0x0, 0x4ff, "w");
	EXPECT_EQ(insert_resource(&root, &w), 0);
	EXPECT_EQ(tree(&root), "w[0-4ff]\n  a[100-1ff]\n  b[300-3ff]\nc[800-8ff]\n");
	EXPECT_EQ(a.parent, &w);
	// Half-overlapping a sibling fails and changes nothing.
	resource h = mk(0x400, 0x87f, "h");
	EXPECT_EQ(insert_resource(&root, &h), -EBUSY);
	EXPECT_EQ(tree(&root), "w[0-4ff]\n  a[100-1ff]\n  b[300-3ff]\nc[800-8ff]\n");
	// Inside an existing node it descends.
	resource in = mk(0x180, 0x18f, "in");
	EXPECT_EQ(insert_resource(&root, &in), 0);
	EXPECT_EQ(in.parent, &a);
	// Removing w moves its children up.
	EXPECT_EQ(remove_resource(&w), 0);
	EXPECT_EQ(tree(&root), "a[100-1ff]\n  in[180-18f]\nb[300-3ff]\nc[800-8ff]\n");
	// Expand to fit grows a new node over what it meets.
	resource x = mk(0x350, 0x80f, "x");
	insert_resource_expand_to_fit(&root, &x);
	EXPECT_EQ(x.start, 0x300u);
	EXPECT_EQ(x.end, 0x8ffu);
	EXPECT_EQ(tree(&root), "a[100-1ff]\n  in[180-18f]\nx[300-8ff]\n  b[300-3ff]\n  c[800-8ff]\n");
}

TEST(Resource, AdjustRespectsParentSiblingsAndChildren)
{
	resource root = mk(0, 0xffff, "root");
	resource a = mk(0x100, 0x1ff, "a"), b = mk(0x300, 0x3ff, "b"), k = mk(0x140, 0x14f, "k");
	request_resource(&root, &a);
	request_resource(&root, &b);
	request_resource(&a, &k);
	EXPECT_EQ(adjust_resource(&a, 0x100, 0x40), -EBUSY);		// would lose k
	EXPECT_EQ(adjust_resource(&a, 0x100, 0x201), -EBUSY);		// runs into b
	EXPECT_EQ(adjust_resource(&b, 0x1ff, 0x10), -EBUSY);		// starts inside a
	EXPECT_EQ(adjust_resource(&a, 0x140, 0x1c0), 0);
	EXPECT_EQ(a.start, 0x140u);
	EXPECT_EQ(a.end, 0x2ffu);
}

TEST(Resource, RegionsDescendIntoFreeNodesAndRefuseBusyOnes)
{
	resource bridge = mk(0x1000, 0x1fff, "bridge", IORESOURCE_IO);
	ASSERT_EQ(request_resource(&ioport_resource, &bridge), 0);
	resource *r = request_region(0x1000, 0x1000, "drv");		// equal to a non-busy node
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->parent, &bridge);
	EXPECT_EQ(r->flags, (unsigned long)(IORESOURCE_IO | IORESOURCE_BUSY));
	EXPECT_EQ(request_region(0x1000, 0x1000, "again"), nullptr);	// equal to a busy one
	EXPECT_EQ(request_region(0x1800, 0x10, "inside"), nullptr);
	release_region(0x1000, 0x1000);
	EXPECT_EQ(bridge.child, nullptr);
	r = request_region(0x1800, 0x10, "inside");
	ASSERT_NE(r, nullptr);
	release_region(0x1800, 0x10);
	release_region(0x1800, 0x10);		// nonexistent: only a message
	EXPECT_EQ(release_resource(&bridge), 0);
}

int collect(resource *r, void *arg)
{
	static_cast<std::vector<std::pair<u32, u32>> *>(arg)->push_back({ r->start, r->end });
	return 0;
}
int collect_pfn(unsigned long pfn, unsigned long n, void *arg)
{
	static_cast<std::vector<std::pair<u32, u32>> *>(arg)->push_back({ (u32)pfn, (u32)n });
	return 0;
}

TEST(Resource, MemoryWalksAndIntersections)
{
	resource ram1 = mk(0x0, 0x9fbff, "System RAM", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY);
	resource ram2 = mk(0x100000, 0x7ffffff, "System RAM", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY);
	resource dev = mk(0xfe000000, 0xfe000fff, "dev", IORESOURCE_MEM | IORESOURCE_BUSY);
	ASSERT_EQ(insert_resource(&iomem_resource, &ram1), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, &ram2), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, &dev), 0);
	std::vector<std::pair<u32, u32>> seen;
	system_ram_resources_walk(0x80000, 0x200fff, &seen, collect);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0], std::make_pair(0x80000u, 0x9fbffu));		// clipped
	EXPECT_EQ(seen[1], std::make_pair(0x100000u, 0x200fffu));
	seen.clear();
	system_ram_pfn_ranges_walk(0, 0x200, &seen, collect_pfn);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0], std::make_pair(0x0u, 0x9fu));		// partial last page dropped
	EXPECT_EQ(seen[1], std::make_pair(0x100u, 0x100u));
	seen.clear();
	memory_resources_walk(0, 0xffffffff, &seen, collect);
	EXPECT_EQ(seen.size(), 3u);
	EXPECT_TRUE(page_is_ram(0x100));
	EXPECT_FALSE(page_is_ram(0xa0));
	EXPECT_FALSE(page_is_ram(0xfe000));
	EXPECT_EQ(region_intersects(0x100000, 0x1000, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE), REGION_INTERSECTS);
	EXPECT_EQ(region_intersects(0xa0000, 0x1000, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE), REGION_DISJOINT);
	EXPECT_EQ(region_intersects(0xfe000000, 0x2000, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE), REGION_DISJOINT);
	EXPECT_EQ(region_intersects(0x9f000, 0x2000, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE), REGION_INTERSECTS);
	resource *mixed_dev = request_mem_region(0xa0000, 0x1000, "vga");
	ASSERT_NE(mixed_dev, nullptr);
	EXPECT_EQ(region_intersects(0x9f000, 0x2000, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE), REGION_MIXED);
	release_mem_region(0xa0000, 0x1000);
	release_resource(&dev);
	release_resource(&ram2);
	release_resource(&ram1);
	EXPECT_EQ(iomem_resource.child, nullptr);
}
} // namespace
} // namespace vorix
