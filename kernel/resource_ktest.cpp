// In-kernel checks of the start-up resource claims.
#include <vorix/ktest.h>
#include <vorix/resource.h>

namespace vorix {
namespace {
void ram_is_claimed(ktest *t)
{
	KTEST_EXPECT(t, page_is_ram(0x100));		// 1 MiB
	KTEST_EXPECT(t, !page_is_ram(0xfffff));		// the top page is no RAM
	KTEST_EXPECT(t, region_intersects(0x100000, 0x1000, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE) ==
			REGION_INTERSECTS);
}

void legacy_ports_are_claimed(ktest *t)
{
	KTEST_EXPECT(t, request_region(0x60, 1, "test") == nullptr);
	KTEST_EXPECT(t, request_region(0x20, 2, "test") == nullptr);
	resource *r = request_region(0x2f8, 8, "test");
	KTEST_EXPECT(t, r != nullptr);
	if (r)
		release_region(0x2f8, 8);
	KTEST_EXPECT(t, resource_lookup_by_start(&ioport_resource, 0x2f8) == nullptr);
}
} // namespace

KTEST_SUITE(resource, { "ram_is_claimed", ram_is_claimed }, { "legacy_ports_are_claimed", legacy_ports_are_claimed });
} // namespace vorix
