// Interrupt domains: the translation between one controller's hardware
// numbers and the kernel's line numbers, arranged in hierarchies (one
// `irq_data` level per domain from the device side down to the root
// controller). Reverse maps are a linear array for small hardware numbers
// and a radix tree above it; lookups run under RCU from interrupt context.
//
// The domain list and renaming are guarded by the list mutex; all mapping
// changes of one hierarchy by its root domain's `mutex`.
#pragma once
#include <vorix/fwnode.h>
#include <vorix/irq.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/radix-tree.h>

namespace vorix {
struct device;

constexpr unsigned int IRQ_DOMAIN_MAX_PARAMS = 16;

// A firmware interrupt specifier.
struct irq_firmware_spec {
	fwnode_handle *fwnode;
	int param_count;
	u32 param[IRQ_DOMAIN_MAX_PARAMS];
};

// Bus kinds (`bus_kind`, the token of lookups).
enum : unsigned int {
	DOMAIN_BUS_ANY = 0,
	DOMAIN_BUS_WIRED = 1,
};

enum : u32 {
	IRQ_DOMAIN_HIERARCHICAL = 0x1,
	IRQ_DOMAIN_OWNS_NAME = 0x2,
};

struct irq_domain_ops {
	int (*match)(irq_domain *d, fwnode_handle *node, unsigned int bus_kind);
	int (*select)(irq_domain *d, irq_firmware_spec *fwspec, unsigned int bus_kind);
	int (*map)(irq_domain *d, unsigned int line, unsigned long hwirq);
	void (*unmap)(irq_domain *d, unsigned int line);
	int (*decode_cells)(irq_domain *d, fwnode_handle *node, const u32 *cells, unsigned int count,
			    unsigned long *hwirq, unsigned int *type);
	int (*alloc)(irq_domain *d, unsigned int first_line, unsigned int count, void *arg);
	void (*free)(irq_domain *d, unsigned int first_line, unsigned int count);
	int (*activate)(irq_domain *d, irq_data *data, bool reserve);
	void (*deactivate)(irq_domain *d, irq_data *data);
	int (*translate)(irq_domain *d, irq_firmware_spec *fwspec, unsigned long *hwirq, unsigned int *type);
};
extern const irq_domain_ops irq_domain_simple_ops;

struct irq_domain {
	list_head link;
	const char *name;
	const irq_domain_ops *ops;
	void *owner_data;
	u32 flags;
	unsigned int mapcount;
	struct mutex mutex;
	irq_domain *root;
	fwnode_handle *fwnode;
	unsigned int bus_kind;
	device *dev;
	device *power_dev;
	irq_domain *parent;
	void (*exit)(irq_domain *d);
	unsigned long hwirq_limit;
	unsigned int reverse_size;
	radix_tree_root reverse_tree;
	irq_data *reverse_map[];
};

enum : int {
	IRQCHIP_FWNODE_REAL = 0,
	IRQCHIP_FWNODE_NAMED = 1,
	IRQCHIP_FWNODE_NAMED_ID = 2,
};
struct irqchip_named_node {
	fwnode_handle fwnode;
	int type;
	char *name;
	phys_addr_t pa;
};
extern const fwnode_operations irqchip_fwnode_ops;
inline bool is_fwnode_irqchip(const fwnode_handle *n) { return n && n->ops == &irqchip_fwnode_ops; }
fwnode_handle *__irq_domain_alloc_fwnode(int type, int id, const char *name, phys_addr_t *pa);
inline fwnode_handle *irq_domain_alloc_named_fwnode(const char *name)
{
	return __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED, 0, name, nullptr);
}
inline fwnode_handle *irq_domain_alloc_named_id_fwnode(const char *name, int id)
{
	return __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED_ID, id, name, nullptr);
}
void irq_domain_free_fwnode(fwnode_handle *fwnode);

// Creation record for irq_domain_instantiate.
struct irq_domain_setup {
	fwnode_handle *fwnode;
	u32 extra_flags;
	unsigned int size;
	unsigned long hwirq_limit;
	unsigned int direct_limit;
	const irq_domain_ops *ops;
	void *owner_data;
	irq_domain *parent;
	const void *generic_chip; // must be absent
	int (*init)(irq_domain *d);
	void (*exit)(irq_domain *d);
};

irq_domain *irq_domain_instantiate(const irq_domain_setup *info);
irq_domain *__irq_domain_add(fwnode_handle *fwnode, unsigned int size, unsigned long hwirq_limit,
			     unsigned int direct_limit, const irq_domain_ops *ops, void *owner_data);
irq_domain *irq_domain_create_hierarchy(irq_domain *parent, u32 flags, unsigned int size, fwnode_handle *fwnode,
					const irq_domain_ops *ops, void *owner_data);
irq_domain *irq_domain_create_simple(fwnode_handle *fwnode, unsigned int size, unsigned int first_line,
				     const irq_domain_ops *ops, void *owner_data);
irq_domain *irq_domain_create_legacy(fwnode_handle *fwnode, unsigned int size, unsigned int first_line,
				     unsigned long hwirq_start, const irq_domain_ops *ops, void *owner_data);
inline irq_domain *irq_domain_create_linear(fwnode_handle *fwnode, unsigned int size, const irq_domain_ops *ops,
					    void *owner_data)
{
	return __irq_domain_add(fwnode, size, size, 0, ops, owner_data);
}
inline irq_domain *irq_domain_create_tree(fwnode_handle *fwnode, const irq_domain_ops *ops, void *owner_data)
{
	return __irq_domain_add(fwnode, 0, ~0UL, 0, ops, owner_data);
}
void irq_domain_remove(irq_domain *d);
void irq_domain_update_bus_token(irq_domain *d, unsigned int token);
void irq_set_default_host(irq_domain *d);
irq_domain *irq_get_default_host();

irq_domain *irq_find_matching_fwspec(irq_firmware_spec *fwspec, unsigned int bus_kind);
irq_descriptor *__irq_resolve_mapping(irq_domain *d, unsigned long hwirq, unsigned int *line);
inline unsigned int irq_find_mapping(irq_domain *d, unsigned long hwirq)
{
	unsigned int line = 0;
	return __irq_resolve_mapping(d, hwirq, &line) ? line : 0;
}
int irq_domain_associate(irq_domain *d, unsigned int line, unsigned long hwirq);
void irq_domain_associate_many(irq_domain *d, unsigned int first_line, unsigned long hwirq_start,
			       unsigned int count);
unsigned int irq_create_mapping_affinity(irq_domain *d, unsigned long hwirq, const cpumask *affinity);
inline unsigned int irq_create_mapping(irq_domain *d, unsigned long hwirq)
{
	return irq_create_mapping_affinity(d, hwirq, nullptr);
}
void irq_dispose_mapping(unsigned int line);
irq_data *irq_domain_get_irq_data(irq_domain *d, unsigned int line);

unsigned int irq_create_fwspec_mapping(irq_firmware_spec *fwspec);
int irq_domain_xlate_onecell(irq_domain *d, fwnode_handle *node, const u32 *cells, unsigned int count,
			     unsigned long *hwirq, unsigned int *type);
int irq_domain_xlate_onetwocell(irq_domain *d, fwnode_handle *node, const u32 *cells, unsigned int count,
				unsigned long *hwirq, unsigned int *type);
int irq_domain_xlate_twocell(irq_domain *d, fwnode_handle *node, const u32 *cells, unsigned int count,
			     unsigned long *hwirq, unsigned int *type);
int irq_domain_translate_onecell(irq_domain *d, irq_firmware_spec *fwspec, unsigned long *hwirq,
				 unsigned int *type);
int irq_domain_translate_twocell(irq_domain *d, irq_firmware_spec *fwspec, unsigned long *hwirq,
				 unsigned int *type);

int __irq_domain_alloc_irqs(irq_domain *d, int first_line, unsigned int count, int node, void *arg, bool realloc,
			    const cpumask *affinity);
inline int irq_domain_alloc_irqs(irq_domain *d, unsigned int count, int node, void *arg)
{
	return __irq_domain_alloc_irqs(d, -1, count, node, arg, false, nullptr);
}
int irq_domain_alloc_irqs_parent(irq_domain *d, unsigned int first_line, unsigned int count, void *arg);
void irq_domain_free_irqs_parent(irq_domain *d, unsigned int first_line, unsigned int count);
int irq_domain_set_hwirq_and_chip(irq_domain *d, unsigned int line, unsigned long hwirq, irq_chip *chip,
				  void *chip_private);
void irq_domain_set_info(irq_domain *d, unsigned int line, unsigned long hwirq, irq_chip *chip, void *chip_private,
			 irq_flow_handler_t handler, void *handler_data, const char *handler_name);
void irq_domain_reset_irq_data(irq_data *data);
void irq_domain_free_irqs_common(irq_domain *d, unsigned int first_line, unsigned int count);
void irq_domain_free_top_irqs(irq_domain *d, unsigned int first_line, unsigned int count);
int irq_domain_disconnect_hierarchy(irq_domain *d, unsigned int line);
void irq_domain_free_range(unsigned int first_line, unsigned int count);
inline void irq_domain_free_irqs(unsigned int first_line, unsigned int count)
{
	irq_domain_free_range(first_line, count);
}
int irq_domain_push_irq(irq_domain *d, int line, void *arg);
int irq_domain_pop_irq(irq_domain *d, int line);
int irq_domain_activate_line(irq_data *data, bool reserve);
void irq_domain_deactivate_line(irq_data *data);
} // namespace vorix
