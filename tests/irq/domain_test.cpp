// Interrupt domains: naming, linear and tree reverse maps, firmware
// specifiers, hierarchical allocation with trimming, activation order, and
// the descriptor table underneath.
#include "irq_fixture.h"
#include <vorix/irqdomain.h>
#include <vorix/sprintf.h>

namespace vorix {
namespace {
std::string events;
void note(const std::string &s) { events += s; }

irq_chip parent_chip = { .name = "parent" };
irq_chip child_chip = { .name = "child" };
bool parent_disconnects;

int parent_alloc(irq_domain *d, unsigned int first, unsigned int count, void *)
{
	for (unsigned int i = 0; i < count; i++) {
		if (parent_disconnects)
			irq_domain_disconnect_hierarchy(d, first + i);
		else
			irq_domain_set_hwirq_and_chip(d, first + i, 100 + first + i, &parent_chip, nullptr);
	}
	return 0;
}
void parent_free(irq_domain *d, unsigned int first, unsigned int count)
{
	irq_domain_free_irqs_common(d, first, count);
}
int parent_activate(irq_domain *, irq_data *, bool)
{
	note("P");
	return 0;
}
void parent_deactivate(irq_domain *, irq_data *) { note("p"); }

int child_alloc(irq_domain *d, unsigned int first, unsigned int count, void *arg)
{
	int ret = irq_domain_alloc_irqs_parent(d, first, count, arg);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < count; i++)
		irq_domain_set_hwirq_and_chip(d, first + i, *static_cast<unsigned long *>(arg) + i, &child_chip,
					      nullptr);
	return 0;
}
int child_activate(irq_domain *, irq_data *, bool)
{
	note("C");
	return 0;
}
void child_deactivate(irq_domain *, irq_data *) { note("c"); }

const irq_domain_ops parent_ops = { .alloc = parent_alloc, .free = parent_free, .activate = parent_activate,
				    .deactivate = parent_deactivate };
const irq_domain_ops child_ops = { .alloc = child_alloc, .free = irq_domain_free_irqs_common,
				   .activate = child_activate, .deactivate = child_deactivate };

struct Domains : IrqLine {
	void SetUp() override
	{
		IrqLine::SetUp();
		events.clear();
		parent_disconnects = false;
	}
};

TEST_F(Domains, NamesFromNodesOrCounted)
{
	irq_domain *a = irq_domain_create_linear(nullptr, 4, &irq_domain_simple_ops, nullptr);
	irq_domain *b = irq_domain_create_linear(nullptr, 4, &irq_domain_simple_ops, nullptr);
	ASSERT_TRUE(a && b);
	int na = 0, nb = 0;
	ASSERT_EQ(sscanf(a->name, "unknown-%d", &na), 1);
	ASSERT_EQ(sscanf(b->name, "unknown-%d", &nb), 1);
	EXPECT_EQ(nb, na + 1);

	fwnode_handle *named = irq_domain_alloc_named_id_fwnode("IO-APIC", 2);
	irq_domain *c = irq_domain_create_tree(named, &irq_domain_simple_ops, nullptr);
	EXPECT_STREQ(c->name, "IO-APIC-2");
	irq_domain_update_bus_token(c, DOMAIN_BUS_WIRED);
	EXPECT_STREQ(c->name, "IO-APIC-2-1");

	// A firmware-table node: its path with every slash made a colon.
	static fwnode_operations path_ops = { [](const fwnode_handle *) { return "\\_SB_/PCI0/LNKA"; } };
	fwnode_handle path_node = { &path_ops, 0 };
	irq_domain *d = irq_domain_create_linear(&path_node, 1, &irq_domain_simple_ops, nullptr);
	EXPECT_STREQ(d->name, "\\_SB_:PCI0:LNKA");
	EXPECT_TRUE(path_node.flags & FWNODE_FLAG_INITIALIZED);
	for (irq_domain *x : { a, b, c, d })
		irq_domain_remove(x);
	EXPECT_FALSE(path_node.flags & FWNODE_FLAG_INITIALIZED);
	irq_domain_free_fwnode(named);
}

TEST_F(Domains, LinearAndTreeMappingsResolveAndDispatch)
{
	irq_domain *d = irq_domain_create_linear(nullptr, 8, &irq_domain_simple_ops, nullptr);
	unsigned int low = irq_create_mapping(d, 3);
	unsigned int high = irq_create_mapping(d, 7);
	ASSERT_GT(low, 0u);
	EXPECT_EQ(irq_create_mapping(d, 3), low) << "the same hardware number maps once";
	EXPECT_EQ(irq_find_mapping(d, 7), high);
	EXPECT_EQ(irq_find_mapping(d, 5), 0u);
	vorix_shim::printk_log().clear();
	long warns = vorix_shim::warn_count();
	EXPECT_EQ(irq_create_mapping(d, 8), 0u) << "beyond hwirq_limit";
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1);
	EXPECT_EQ(d->mapcount, 2u);
	EXPECT_FALSE(irq_desc_lookup(low)->settings & IRQ_NOREQUEST);

	irq_domain *t = irq_domain_create_tree(nullptr, &irq_domain_simple_ops, nullptr);
	unsigned int big = irq_create_mapping(t, 0x12345);
	ASSERT_GT(big, 0u);
	EXPECT_EQ(irq_find_mapping(t, 0x12345), big);
	irq_set_chip_and_handler(big, &chip, handle_simple_irq);
	static int hits;
	hits = 0;
	ASSERT_EQ(request_irq(big, [](int, void *) -> irq_result_t { hits++; return IRQ_CLAIMED; }, 0, "t", nullptr),
		  0);
	EXPECT_EQ(generic_handle_domain_irq(t, 0x12345), 0);
	EXPECT_EQ(generic_handle_domain_irq(t, 0x12346), -EINVAL);
	EXPECT_EQ(hits, 1);
	free_irq(big, nullptr);

	irq_dispose_mapping(low);
	EXPECT_EQ(irq_find_mapping(d, 3), 0u);
	EXPECT_EQ(irq_desc_lookup(low), nullptr);
	irq_dispose_mapping(high);
	irq_dispose_mapping(big);
	irq_domain_remove(d);
	irq_domain_remove(t);
}

TEST_F(Domains, FirmwareSpecifierTypesMustAgree)
{
	fwnode_handle *node = irq_domain_alloc_named_fwnode("gpio");
	irq_domain *d = irq_domain_create_linear(node, 16, &irq_domain_simple_ops, nullptr);
	irq_firmware_spec spec = { node, 2, { 5, IRQ_TYPE_LEVEL_HIGH } };
	unsigned int line = irq_create_fwspec_mapping(&spec);
	ASSERT_GT(line, 0u);
	EXPECT_EQ(irq_desc_lookup(line)->common.state & (IRQ_STATE_TRIGGER_MASK | IRQ_STATE_TRIGGER_SET),
		  (u32)IRQ_TYPE_LEVEL_HIGH | (u32)IRQ_STATE_TRIGGER_SET);
	irq_firmware_spec none = { node, 1, { 5 } };
	EXPECT_EQ(irq_create_fwspec_mapping(&none), line);
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), line);
	irq_firmware_spec other = { node, 2, { 5, IRQ_TYPE_EDGE_RISING } };
	vorix_shim::printk_log().clear();
	EXPECT_EQ(irq_create_fwspec_mapping(&other), 0u);
	EXPECT_NE(vorix_shim::printk_log().find("irq: type mismatch, failed to map hwirq-5 for <no-node>!"),
		  std::string::npos);
	irq_firmware_spec stranger = { irq_domain_alloc_named_fwnode("nobody"), 1, { 1 } };
	EXPECT_EQ(irq_create_fwspec_mapping(&stranger), 0u);
	EXPECT_NE(vorix_shim::printk_log().find("irq: no irq domain found for <no-node> !"), std::string::npos);
	irq_dispose_mapping(line);
	irq_domain_remove(d);
	irq_domain_free_fwnode(node);
	irq_domain_free_fwnode(stranger.fwnode);
}

TEST_F(Domains, HierarchyAllocatesOneLevelPerDomainAndActivatesFromTheRoot)
{
	irq_domain *parent = irq_domain_create_hierarchy(nullptr, 0, 0, nullptr, &parent_ops, nullptr);
	irq_domain *child = irq_domain_create_hierarchy(parent, 0, 0, nullptr, &child_ops, nullptr);
	ASSERT_TRUE(parent && child);
	EXPECT_EQ(child->root, parent);
	unsigned long hw = 40;
	int first = irq_domain_alloc_irqs(child, 2, 0, &hw);
	ASSERT_GT(first, 0);
	irq_data *top = irq_get_irq_data((unsigned int)first + 1);
	EXPECT_EQ(top->domain, child);
	EXPECT_EQ(top->chip, &child_chip);
	EXPECT_EQ(top->hwirq, 41u);
	ASSERT_NE(top->parent_level, nullptr);
	EXPECT_EQ(top->parent_level->domain, parent);
	EXPECT_EQ(top->parent_level->chip, &parent_chip);
	EXPECT_EQ(top->parent_level->common, top->common);
	EXPECT_EQ(irq_domain_get_irq_data(parent, (unsigned int)first + 1), top->parent_level);
	EXPECT_EQ(irq_find_mapping(child, 41), (unsigned int)first + 1);
	EXPECT_EQ(irq_find_mapping(parent, 100u + (unsigned int)first + 1), (unsigned int)first + 1);

	EXPECT_EQ(irq_domain_activate_line(top, false), 0);
	EXPECT_EQ(irq_domain_activate_line(top, false), 0);
	EXPECT_EQ(events, "PC") << "root first, once";
	irq_domain_deactivate_line(top);
	EXPECT_EQ(events, "PCcp");

	irq_domain_free_range((unsigned int)first, 2);
	EXPECT_EQ(irq_desc_lookup((unsigned int)first), nullptr);
	EXPECT_EQ(child->mapcount, 0u);
	EXPECT_EQ(parent->mapcount, 0u);
	EXPECT_EQ(irq_find_mapping(child, 41), 0u);
	irq_domain_remove(child);
	irq_domain_remove(parent);
}

TEST_F(Domains, DisconnectedParentLevelIsTrimmed)
{
	irq_domain *parent = irq_domain_create_hierarchy(nullptr, 0, 0, nullptr, &parent_ops, nullptr);
	irq_domain *child = irq_domain_create_hierarchy(parent, 0, 0, nullptr, &child_ops, nullptr);
	parent_disconnects = true;
	unsigned long hw = 7;
	int line = irq_domain_alloc_irqs(child, 1, 0, &hw);
	ASSERT_GT(line, 0);
	irq_data *top = irq_get_irq_data((unsigned int)line);
	EXPECT_EQ(top->parent_level, nullptr);
	EXPECT_NE(vorix_shim::printk_log().find("trimming hierarchy from " + std::string(parent->name)),
		  std::string::npos);
	EXPECT_EQ(parent->mapcount, 0u);
	EXPECT_EQ(child->mapcount, 1u);
	irq_domain_free_range((unsigned int)line, 1);
	irq_domain_remove(child);
	irq_domain_remove(parent);
}

int failing_alloc(irq_domain *, unsigned int, unsigned int, void *) { return -ENOSPC; }
const irq_domain_ops failing_ops = { .alloc = failing_alloc };

TEST_F(Domains, FailedAllocationLeavesNoDescriptors)
{
	irq_domain *d = irq_domain_create_hierarchy(nullptr, 0, 0, nullptr, &failing_ops, nullptr);
	unsigned int next = irq_next_active_number(1);
	unsigned int before = nr_irqs;
	EXPECT_EQ(irq_domain_alloc_irqs(d, 3, 0, nullptr), -ENOSPC);
	EXPECT_EQ(irq_next_active_number(1), next);
	EXPECT_GE(nr_irqs, before) << "never lowered";
	irq_domain_remove(d);
}

TEST_F(Domains, DescriptorTableRanges)
{
	int base = __irq_alloc_descs(-1, 1, 3, 0, nullptr, nullptr);
	ASSERT_GT(base, 0);
	EXPECT_EQ(__irq_alloc_descs(base + 1, (unsigned int)base + 1, 1, 0, nullptr, nullptr), -EEXIST);
	EXPECT_EQ(irq_next_active_number((unsigned int)base + 1), (unsigned int)base + 1);
	irq_free_descs((unsigned int)base + 1, 1);
	EXPECT_EQ(irq_next_active_number((unsigned int)base + 1), (unsigned int)base + 2);
	EXPECT_EQ(irq_next_active_number(nr_irqs + 5), nr_irqs);
	// A range reaching past nr_irqs frees nothing.
	irq_free_descs((unsigned int)base, nr_irqs);
	EXPECT_NE(irq_desc_lookup((unsigned int)base), nullptr);
	irq_free_descs((unsigned int)base, 1);
	irq_free_descs((unsigned int)base + 2, 1);
	EXPECT_EQ(irq_desc_lookup((unsigned int)base), nullptr);
}
} // namespace
} // namespace vorix
