// Interrupt domains: creation and naming, the reverse maps, plain and
// firmware-specifier mappings, hierarchical allocation with trimming,
// push and pop of a top level, and activation.
//
// The domain list (and renaming) is guarded by `domains_mutex`; every
// mapping change of a hierarchy by its root domain's `mutex`. Reverse-map
// lookups run under RCU without locks.
#include "internals.h"
#include <vorix/bug.h>
#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/irqdomain.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace vorix {
namespace {
LIST_HEAD(domains);
mutex domains_mutex;
irq_domain *default_domain;
int unknown_domains;

const char *named_node_get_name(const fwnode_handle *node)
{
	return container_of(const_cast<fwnode_handle *>(node), irqchip_named_node, fwnode)->name;
}

void lock_root(irq_domain *d) { mutex_lock(&d->root->mutex); }
void unlock_root(irq_domain *d) { mutex_unlock(&d->root->mutex); }

void revmap_add(irq_domain *d, irq_data *data)
{
	if (data->hwirq < d->reverse_size)
		__atomic_store_n(&d->reverse_map[data->hwirq], data, __ATOMIC_RELEASE);
	else
		radix_tree_insert(&d->reverse_tree, data->hwirq, data);
}

void revmap_remove(irq_domain *d, unsigned long hwirq)
{
	if (hwirq < d->reverse_size)
		__atomic_store_n(&d->reverse_map[hwirq], nullptr, __ATOMIC_RELEASE);
	else
		radix_tree_delete(&d->reverse_tree, hwirq);
}

void revmap_replace(irq_domain *d, irq_data *data)
{
	if (data->hwirq < d->reverse_size) {
		__atomic_store_n(&d->reverse_map[data->hwirq], data, __ATOMIC_RELEASE);
		return;
	}
	void **slot = radix_tree_lookup_slot(&d->reverse_tree, data->hwirq);
	if (slot)
		radix_tree_replace_slot(&d->reverse_tree, slot, data);
}

irq_domain *create_core(fwnode_handle *fwnode, unsigned int size, unsigned long hwirq_limit,
			unsigned int direct_limit, const irq_domain_ops *ops, void *owner_data)
{
	if (WARN_ON(direct_limit))
		return nullptr;
	if (size > (0x7fffffffu - sizeof(irq_domain)) / sizeof(irq_data *))
		return nullptr;
	auto *d = static_cast<irq_domain *>(kzalloc(sizeof(irq_domain) + size * sizeof(irq_data *), GFP_KERNEL));
	if (!d)
		return nullptr;
	const char *name = nullptr;
	bool owned = false;
	if (is_fwnode_irqchip(fwnode)) {
		auto *n = container_of(fwnode, irqchip_named_node, fwnode);
		if (n->name) {
			if (n->type == IRQCHIP_FWNODE_NAMED || n->type == IRQCHIP_FWNODE_NAMED_ID) {
				name = kasprintf(GFP_KERNEL, "%s", n->name);
				if (!name)
					goto fail;
				owned = true;
			} else {
				name = n->name;
			}
		}
	} else if (fwnode && fwnode->ops && fwnode->ops->get_name) {
		// Nodes of the firmware tables: their path with '/' made ':'.
		const char *path = fwnode->ops->get_name(fwnode);
		if (path) {
			char *copy = kasprintf(GFP_KERNEL, "%s", path);
			if (!copy)
				goto fail;
			for (char *p = copy; *p; p++)
				if (*p == '/')
					*p = ':';
			name = copy;
			owned = true;
		}
	}
	if (!name) {
		if (fwnode)
			pr_err("irq: Invalid fwnode type for irqdomain\n");
		name = kasprintf(GFP_KERNEL, "unknown-%d", ++unknown_domains);
		if (!name)
			goto fail;
		owned = true;
	}
	d->name = name;
	if (owned)
		d->flags |= IRQ_DOMAIN_OWNS_NAME;
	d->fwnode = fwnode;
	if (fwnode)
		fwnode->flags |= FWNODE_FLAG_INITIALIZED;
	d->reverse_size = size;
	INIT_RADIX_TREE(&d->reverse_tree, GFP_KERNEL);
	d->ops = ops;
	d->owner_data = owner_data;
	d->hwirq_limit = hwirq_limit;
	__mutex_init(&d->mutex, "&domain->mutex", nullptr);
	d->root = d;
	INIT_LIST_HEAD(&d->link);
	if (ops && ops->alloc)
		d->flags |= IRQ_DOMAIN_HIERARCHICAL;
	return d;
fail:
	kfree(d);
	return nullptr;
}

void domain_free(irq_domain *d)
{
	if (d->fwnode)
		d->fwnode->flags &= ~FWNODE_FLAG_INITIALIZED;
	if (d->flags & IRQ_DOMAIN_OWNS_NAME)
		kfree(d->name);
	kfree(d);
}

void publish(irq_domain *d)
{
	mutex_lock(&domains_mutex);
	list_add(&d->link, &domains);
	mutex_unlock(&domains_mutex);
}

int associate_locked(irq_domain *d, unsigned int line, unsigned long hwirq)
{
	if (WARN(hwirq >= d->hwirq_limit, "error: hwirq 0x%x is too large for %s\n", (unsigned int)hwirq, d->name))
		return -EINVAL;
	irq_data *data = irq_get_irq_data(line);
	if (WARN(!data, "error: virq%i is not allocated", (int)line))
		return -EINVAL;
	if (WARN(data->domain, "error: virq%i is already associated", (int)line))
		return -EINVAL;
	data->domain = d;
	data->hwirq = hwirq;
	if (d->ops && d->ops->map) {
		int ret = d->ops->map(d, line, hwirq);
		if (ret) {
			// -EPERM: the firmware keeps the line for itself.
			if (ret != -EPERM)
				pr_info("irq: %s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n", d->name, hwirq,
					(int)line, ret);
			data->domain = nullptr;
			data->hwirq = 0;
			return ret;
		}
	}
	d->mapcount++;
	revmap_add(d, data);
	irq_clear_status_flags(line, IRQ_NOREQUEST);
	return 0;
}

int alloc_lines(irq_domain *d, int line, unsigned int count, unsigned long hwirq, int node,
		const cpumask *affinity)
{
	if (line >= 0)
		return __irq_alloc_descs(line, (unsigned int)line, count, node, nullptr, affinity);
	unsigned int hint = nr_irqs ? (unsigned int)(hwirq % nr_irqs) : 0;
	if (!hint)
		hint = 1;
	int ret = __irq_alloc_descs(-1, hint, count, node, nullptr, affinity);
	if (ret <= 0 && hint > 1)
		ret = __irq_alloc_descs(-1, 1, count, node, nullptr, affinity);
	return ret;
}

unsigned int create_mapping_locked(irq_domain *d, unsigned long hwirq, const cpumask *affinity)
{
	int line = alloc_lines(d, -1, 1, hwirq, 0, affinity);
	if (line <= 0)
		return 0;
	if (associate_locked(d, (unsigned int)line, hwirq)) {
		irq_free_descs((unsigned int)line, 1);
		return 0;
	}
	return (unsigned int)line;
}

void disassociate(irq_domain *d, unsigned int line)
{
	irq_data *data = irq_get_irq_data(line);
	if (WARN(!data || data->domain != d, "virq%i doesn't exist; cannot disassociate\n", (int)line))
		return;
	lock_root(d);
	irq_set_status_flags(line, IRQ_NOREQUEST);
	irq_set_chip_and_handler(line, nullptr, nullptr);
	synchronize_irq(line);
	if (d->ops && d->ops->unmap)
		d->ops->unmap(d, line);
	unsigned long hwirq = data->hwirq;
	data->domain = nullptr;
	data->hwirq = 0;
	d->mapcount--;
	revmap_remove(d, hwirq);
	unlock_root(d);
}

// Frees the parent levels of one line (after a failed or undone allocation).
void free_parent_levels(irq_data *top)
{
	irq_data *level = top->parent_level;
	top->parent_level = nullptr;
	while (level) {
		irq_data *next = level->parent_level;
		kfree(level);
		level = next;
	}
}

int make_levels(irq_domain *d, unsigned int first, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++) {
		irq_data *data = irq_get_irq_data(first + i);
		data->domain = d;
		for (irq_domain *p = d->parent; p; p = p->parent) {
			auto *level = static_cast<irq_data *>(kzalloc(sizeof(irq_data), GFP_KERNEL));
			if (!level) {
				for (unsigned int j = 0; j <= i; j++) {
					irq_data *t = irq_get_irq_data(first + j);
					free_parent_levels(t);
					t->domain = nullptr;
				}
				return -ENOMEM;
			}
			level->irq = data->irq;
			level->common = data->common;
			level->domain = p;
			data->parent_level = level;
			data = level;
		}
	}
	return 0;
}

void undo_levels(unsigned int first, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++) {
		irq_data *data = irq_get_irq_data(first + i);
		free_parent_levels(data);
		data->domain = nullptr;
		data->hwirq = 0;
		data->chip = &irq_chip_none;
		data->chip_private = nullptr;
	}
}

bool is_disconnected(irq_data *data) { return data->chip == ERR_PTR<irq_chip>(-ENOTCONN); }

// Checks one line's levels after `alloc` and cuts a hierarchy marked for
// trimming; -EINVAL when the chips do not form a valid prefix.
int trim_line(unsigned int line)
{
	irq_data *top = irq_get_irq_data(line);
	if (!top->chip || is_disconnected(top) || top->chip == &irq_chip_none)
		return -EINVAL;
	irq_data *tail = nullptr;
	for (irq_data *d = top; d; d = d->parent_level) {
		if (is_disconnected(d)) {
			if (!tail)
				tail = d;
			continue;
		}
		if (tail || !d->chip)
			return -EINVAL;
	}
	if (!tail)
		return 0;
	pr_info("irq: IRQ%d: trimming hierarchy from %s\n", (int)line, tail->domain->name);
	irq_data *keep = top;
	while (keep->parent_level != tail)
		keep = keep->parent_level;
	free_parent_levels(keep);
	return 0;
}

void insert_lines(unsigned int first, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++) {
		for (irq_data *d = irq_get_irq_data(first + i); d; d = d->parent_level) {
			d->domain->mapcount++;
			revmap_add(d->domain, d);
		}
		irq_clear_status_flags(first + i, IRQ_NOREQUEST);
	}
}

int alloc_locked(irq_domain *d, int first_line, unsigned int count, int node, void *arg, bool realloc,
		 const cpumask *affinity)
{
	int first;
	if (realloc && first_line >= 0) {
		first = first_line;
	} else {
		first = alloc_lines(d, first_line, count, 0, node, affinity);
		if (first < 0)
			return first;
	}
	unsigned int base = (unsigned int)first;
	int ret = make_levels(d, base, count);
	if (ret)
		goto out_free_descs;
	ret = d->ops->alloc ? d->ops->alloc(d, base, count, arg) : -ENOSYS;
	if (ret < 0)
		goto out_undo;
	for (unsigned int i = 0; i < count; i++) {
		ret = trim_line(base + i);
		if (ret) {
			irq_domain_free_irqs_parent(d, base, count);
			if (d->ops->free)
				d->ops->free(d, base, count);
			goto out_undo;
		}
	}
	insert_lines(base, count);
	return first;
out_undo:
	undo_levels(base, count);
out_free_descs:
	if (!(realloc && first_line >= 0))
		irq_free_descs(base, count);
	return ret;
}

void activate_level(irq_data *data, bool reserve, int *ret)
{
	if (!data)
		return;
	activate_level(data->parent_level, reserve, ret);
	if (*ret)
		return;
	irq_domain *d = data->domain;
	if (d && d->ops && d->ops->activate) {
		*ret = d->ops->activate(d, data, reserve);
		if (*ret) {
			// Undo the levels below, which did activate.
			for (irq_data *p = data->parent_level; p; p = p->parent_level)
				if (p->domain && p->domain->ops && p->domain->ops->deactivate)
					p->domain->ops->deactivate(p->domain, p);
		}
	}
}
} // namespace

const fwnode_operations irqchip_fwnode_ops = { .get_name = named_node_get_name };

const irq_domain_ops irq_domain_simple_ops = { .decode_cells = irq_domain_xlate_onetwocell };

fwnode_handle *__irq_domain_alloc_fwnode(int type, int id, const char *name, phys_addr_t *pa)
{
	auto *n = static_cast<irqchip_named_node *>(kzalloc(sizeof(irqchip_named_node), GFP_KERNEL));
	if (!n)
		return nullptr;
	if (type == IRQCHIP_FWNODE_NAMED)
		n->name = kasprintf(GFP_KERNEL, "%s", name);
	else if (type == IRQCHIP_FWNODE_NAMED_ID)
		n->name = kasprintf(GFP_KERNEL, "%s-%d", name, id);
	else
		n->name = kasprintf(GFP_KERNEL, "irqchip@%pa", pa);
	if (!n->name) {
		kfree(n);
		return nullptr;
	}
	n->type = type;
	n->pa = pa ? *pa : 0;
	n->fwnode.ops = &irqchip_fwnode_ops;
	return &n->fwnode;
}

void irq_domain_free_fwnode(fwnode_handle *fwnode)
{
	if (!fwnode)
		return;
	if (WARN_ON(!is_fwnode_irqchip(fwnode)))
		return;
	auto *n = container_of(fwnode, irqchip_named_node, fwnode);
	kfree(n->name);
	kfree(n);
}

irq_domain *irq_domain_instantiate(const irq_domain_setup *info)
{
	irq_domain *d = create_core(info->fwnode, info->size, info->hwirq_limit, info->direct_limit, info->ops,
				    info->owner_data);
	if (!d)
		return ERR_PTR<irq_domain>(-ENOMEM);
	d->flags |= info->extra_flags;
	d->exit = info->exit;
	if (info->parent) {
		d->root = info->parent->root;
		d->parent = info->parent;
	}
	if (info->generic_chip) {
		domain_free(d);
		return ERR_PTR<irq_domain>(-EINVAL);
	}
	if (info->init) {
		int ret = info->init(d);
		if (ret) {
			domain_free(d);
			return ERR_PTR<irq_domain>(ret);
		}
	}
	publish(d);
	return d;
}

irq_domain *__irq_domain_add(fwnode_handle *fwnode, unsigned int size, unsigned long hwirq_limit,
			     unsigned int direct_limit, const irq_domain_ops *ops, void *owner_data)
{
	irq_domain_setup info = {};
	info.fwnode = fwnode;
	info.size = size;
	info.hwirq_limit = hwirq_limit;
	info.direct_limit = direct_limit;
	info.ops = ops;
	info.owner_data = owner_data;
	irq_domain *d = irq_domain_instantiate(&info);
	return IS_ERR(d) ? nullptr : d;
}

irq_domain *irq_domain_create_hierarchy(irq_domain *parent, u32 flags, unsigned int size, fwnode_handle *fwnode,
					const irq_domain_ops *ops, void *owner_data)
{
	irq_domain *d = create_core(fwnode, size, size ? size : ~0UL, 0, ops, owner_data);
	if (!d)
		return nullptr;
	if (parent) {
		d->root = parent->root;
		d->parent = parent;
	}
	d->flags |= flags;
	publish(d);
	return d;
}

irq_domain *irq_domain_create_simple(fwnode_handle *fwnode, unsigned int size, unsigned int first_line,
				     const irq_domain_ops *ops, void *owner_data)
{
	irq_domain *d = __irq_domain_add(fwnode, size, size, 0, ops, owner_data);
	if (!d)
		return nullptr;
	if (first_line) {
		if (__irq_alloc_descs((int)first_line, first_line, size, 0, nullptr, nullptr) < 0)
			pr_info("irq: Cannot allocate irq_descs @ IRQ%d, assuming pre-allocated\n", (int)first_line);
		irq_domain_associate_many(d, first_line, 0, size);
	}
	return d;
}

irq_domain *irq_domain_create_legacy(fwnode_handle *fwnode, unsigned int size, unsigned int first_line,
				     unsigned long hwirq_start, const irq_domain_ops *ops, void *owner_data)
{
	irq_domain *d = __irq_domain_add(fwnode, (unsigned int)(hwirq_start + size), hwirq_start + size, 0, ops,
					 owner_data);
	if (d)
		irq_domain_associate_many(d, first_line, hwirq_start, size);
	return d;
}

void irq_domain_remove(irq_domain *d)
{
	if (d->exit)
		d->exit(d);
	mutex_lock(&domains_mutex);
	radix_tree_chunk_iter iter;
	void **slot;
	bool mapped = false;
	radix_tree_for_each_slot(slot, &d->reverse_tree, &iter, 0) mapped = true;
	WARN_ON(mapped);
	list_del(&d->link);
	if (default_domain == d)
		default_domain = nullptr;
	mutex_unlock(&domains_mutex);
	domain_free(d);
}

void irq_domain_update_bus_token(irq_domain *d, unsigned int token)
{
	if (d->bus_kind == token)
		return;
	mutex_lock(&domains_mutex);
	d->bus_kind = token;
	char *name = kasprintf(GFP_KERNEL, "%s-%d", d->name, (int)token);
	if (name) {
		if (d->flags & IRQ_DOMAIN_OWNS_NAME)
			kfree(d->name);
		d->name = name;
		d->flags |= IRQ_DOMAIN_OWNS_NAME;
	}
	mutex_unlock(&domains_mutex);
}

void irq_set_default_host(irq_domain *d) { default_domain = d; }
irq_domain *irq_get_default_host() { return default_domain; }

irq_domain *irq_find_matching_fwspec(irq_firmware_spec *fwspec, unsigned int bus_kind)
{
	irq_domain *found = nullptr;
	mutex_lock(&domains_mutex);
	list_head *pos;
	list_for_each(pos, &domains) {
		irq_domain *d = list_entry(pos, irq_domain, link);
		bool match;
		if (d->ops && d->ops->select && fwspec->param_count)
			match = d->ops->select(d, fwspec, bus_kind);
		else if (d->ops && d->ops->match)
			match = d->ops->match(d, nullptr, bus_kind);
		else
			match = fwspec->fwnode && d->fwnode == fwspec->fwnode &&
				(bus_kind == DOMAIN_BUS_ANY || d->bus_kind == bus_kind);
		if (match) {
			found = d;
			break;
		}
	}
	mutex_unlock(&domains_mutex);
	return found;
}

irq_descriptor *__irq_resolve_mapping(irq_domain *d, unsigned long hwirq, unsigned int *line)
{
	if (!d)
		d = default_domain;
	if (!d)
		return nullptr;
	rcu_read_lock();
	irq_data *data;
	if (hwirq < d->reverse_size)
		data = __atomic_load_n(&d->reverse_map[hwirq], __ATOMIC_ACQUIRE);
	else
		data = static_cast<irq_data *>(radix_tree_lookup(&d->reverse_tree, hwirq));
	irq_descriptor *desc = nullptr;
	if (data) {
		desc = irq_common_to_desc(data->common);
		if (line)
			*line = data->irq;
	}
	rcu_read_unlock();
	return desc;
}

int irq_domain_associate(irq_domain *d, unsigned int line, unsigned long hwirq)
{
	lock_root(d);
	int ret = associate_locked(d, line, hwirq);
	unlock_root(d);
	return ret;
}

void irq_domain_associate_many(irq_domain *d, unsigned int first_line, unsigned long hwirq_start,
			       unsigned int count)
{
	for (unsigned int i = 0; i < count; i++)
		irq_domain_associate(d, first_line + i, hwirq_start + i);
}

unsigned int irq_create_mapping_affinity(irq_domain *d, unsigned long hwirq, const cpumask *affinity)
{
	if (!d)
		d = default_domain;
	if (!d) {
		WARN(true, "%s(, %lx) called with NULL domain\n", "irq_create_mapping_affinity", hwirq);
		return 0;
	}
	lock_root(d);
	unsigned int line = 0;
	if (!__irq_resolve_mapping(d, hwirq, &line))
		line = create_mapping_locked(d, hwirq, affinity);
	unlock_root(d);
	return line;
}

void irq_dispose_mapping(unsigned int line)
{
	irq_data *data = line ? irq_get_irq_data(line) : nullptr;
	if (!data)
		return;
	irq_domain *d = data->domain;
	if (WARN_ON(!d))
		return;
	if (d->flags & IRQ_DOMAIN_HIERARCHICAL) {
		irq_domain_free_range(line, 1);
		return;
	}
	disassociate(d, line);
	irq_free_descs(line, 1);
}

irq_data *irq_domain_get_irq_data(irq_domain *d, unsigned int line)
{
	for (irq_data *data = irq_get_irq_data(line); data; data = data->parent_level)
		if (data->domain == d)
			return data;
	return nullptr;
}

int irq_domain_xlate_onecell(irq_domain *, fwnode_handle *, const u32 *cells, unsigned int count,
			     unsigned long *hwirq, unsigned int *type)
{
	if (WARN_ON(count < 1))
		return -EINVAL;
	*hwirq = cells[0];
	*type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_xlate_onetwocell(irq_domain *, fwnode_handle *, const u32 *cells, unsigned int count,
				unsigned long *hwirq, unsigned int *type)
{
	if (WARN_ON(count < 1))
		return -EINVAL;
	*hwirq = cells[0];
	*type = count > 1 ? cells[1] & IRQ_TYPE_SENSE_MASK : IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_twocell(irq_domain *, irq_firmware_spec *fwspec, unsigned long *hwirq,
				 unsigned int *type)
{
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*hwirq = fwspec->param[0];
	*type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

int irq_domain_xlate_twocell(irq_domain *d, fwnode_handle *node, const u32 *cells, unsigned int count,
			     unsigned long *hwirq, unsigned int *type)
{
	irq_firmware_spec spec = {};
	spec.fwnode = node;
	spec.param_count = (int)(count < IRQ_DOMAIN_MAX_PARAMS ? count : IRQ_DOMAIN_MAX_PARAMS);
	for (int i = 0; i < spec.param_count; i++)
		spec.param[i] = cells[i];
	return irq_domain_translate_twocell(d, &spec, hwirq, type);
}

int irq_domain_translate_onecell(irq_domain *, irq_firmware_spec *fwspec, unsigned long *hwirq,
				 unsigned int *type)
{
	if (WARN_ON(fwspec->param_count < 1))
		return -EINVAL;
	*hwirq = fwspec->param[0];
	*type = IRQ_TYPE_NONE;
	return 0;
}

unsigned int irq_create_fwspec_mapping(irq_firmware_spec *fwspec)
{
	irq_domain *d;
	if (fwspec->fwnode) {
		d = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!d)
			d = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		d = default_domain;
	}
	if (!d) {
		pr_warn("irq: no irq domain found for %s !\n", "<no-node>");
		return 0;
	}
	unsigned long hwirq = 0;
	unsigned int type = IRQ_TYPE_NONE;
	if (d->ops && d->ops->translate) {
		if (d->ops->translate(d, fwspec, &hwirq, &type))
			return 0;
	} else if (d->ops && d->ops->decode_cells) {
		if (d->ops->decode_cells(d, fwspec->fwnode, fwspec->param, (unsigned int)fwspec->param_count, &hwirq,
					 &type))
			return 0;
	} else {
		hwirq = fwspec->param[0];
	}
	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	lock_root(d);
	unsigned int line = 0;
	if (__irq_resolve_mapping(d, hwirq, &line)) {
		irq_data *data = irq_get_irq_data(line);
		unsigned int cur = irqd_get_trigger_type(data);
		if (type == IRQ_TYPE_NONE || type == cur)
			goto out;
		if (cur == IRQ_TYPE_NONE) {
			data->common->state |= type | IRQ_STATE_TRIGGER_SET;
			goto out;
		}
		pr_warn("irq: type mismatch, failed to map hwirq-%lu for %s!\n", hwirq, "<no-node>");
		line = 0;
		goto out;
	}
	if (d->flags & IRQ_DOMAIN_HIERARCHICAL) {
		int ret = alloc_locked(d, -1, 1, -1, fwspec, false, nullptr);
		line = ret > 0 ? (unsigned int)ret : 0;
	} else {
		line = create_mapping_locked(d, hwirq, nullptr);
	}
	if (line) {
		irq_data *data = irq_get_irq_data(line);
		if (WARN_ON(!data)) {
			line = 0;
		} else {
			data->common->state = (data->common->state & ~IRQ_STATE_TRIGGER_MASK) | type |
					      IRQ_STATE_TRIGGER_SET;
		}
	}
out:
	unlock_root(d);
	return line;
}

int __irq_domain_alloc_irqs(irq_domain *d, int first_line, unsigned int count, int node, void *arg, bool realloc,
			    const cpumask *affinity)
{
	if (!d)
		d = default_domain;
	if (!d) {
		WARN(true, "domain is NULL; cannot allocate IRQ\n");
		return -EINVAL;
	}
	lock_root(d);
	int ret = alloc_locked(d, first_line, count, node, arg, realloc, affinity);
	unlock_root(d);
	return ret;
}

int irq_domain_alloc_irqs_parent(irq_domain *d, unsigned int first_line, unsigned int count, void *arg)
{
	if (!d->parent || !d->parent->ops || !d->parent->ops->alloc)
		return -ENOSYS;
	return d->parent->ops->alloc(d->parent, first_line, count, arg);
}

void irq_domain_free_irqs_parent(irq_domain *d, unsigned int first_line, unsigned int count)
{
	irq_domain *p = d->parent;
	if (p && p->ops && p->ops->free)
		p->ops->free(p, first_line, count);
}

int irq_domain_set_hwirq_and_chip(irq_domain *d, unsigned int line, unsigned long hwirq, irq_chip *chip,
				  void *chip_private)
{
	irq_data *data = irq_domain_get_irq_data(d, line);
	if (!data)
		return -ENOENT;
	data->hwirq = hwirq;
	data->chip = chip ? chip : &irq_chip_none;
	data->chip_private = chip_private;
	return 0;
}

void irq_domain_set_info(irq_domain *d, unsigned int line, unsigned long hwirq, irq_chip *chip, void *chip_private,
			 irq_flow_handler_t handler, void *handler_data, const char *handler_name)
{
	(void)irq_domain_set_hwirq_and_chip(d, line, hwirq, chip, chip_private);
	__irq_set_handler(line, handler, false, handler_name);
	irq_set_handler_data(line, handler_data);
}

void irq_domain_reset_irq_data(irq_data *data)
{
	data->hwirq = 0;
	data->chip = &irq_chip_none;
	data->chip_private = nullptr;
}

void irq_domain_free_irqs_common(irq_domain *d, unsigned int first_line, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++) {
		irq_data *data = irq_domain_get_irq_data(d, first_line + i);
		if (data)
			irq_domain_reset_irq_data(data);
	}
	irq_domain_free_irqs_parent(d, first_line, count);
}

void irq_domain_free_top_irqs(irq_domain *d, unsigned int first_line, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++) {
		irq_set_handler_data(first_line + i, nullptr);
		irq_set_handler(first_line + i, nullptr);
	}
	irq_domain_free_irqs_common(d, first_line, count);
}

int irq_domain_disconnect_hierarchy(irq_domain *d, unsigned int line)
{
	irq_data *data = irq_domain_get_irq_data(d, line);
	if (!data)
		return -EINVAL;
	data->chip = ERR_PTR<irq_chip>(-ENOTCONN);
	return 0;
}

void irq_domain_free_range(unsigned int first_line, unsigned int count)
{
	irq_data *top = irq_get_irq_data(first_line);
	if (WARN(!top || !top->domain || !top->domain->ops || !top->domain->ops->free,
		 "NULL pointer, cannot free irq\n"))
		return;
	irq_domain *d = top->domain;
	lock_root(d);
	for (unsigned int i = 0; i < count; i++) {
		unsigned int line = first_line + i;
		irq_set_status_flags(line, IRQ_NOREQUEST);
		irq_set_chip_and_handler(line, nullptr, nullptr);
		synchronize_irq(line);
		for (irq_data *data = irq_get_irq_data(line); data; data = data->parent_level) {
			data->domain->mapcount--;
			revmap_remove(data->domain, data->hwirq);
		}
	}
	for (unsigned int i = 0; i < count; i++)
		if (irq_domain_get_irq_data(d, first_line + i))
			d->ops->free(d, first_line + i, 1);
	unlock_root(d);
	for (unsigned int i = 0; i < count; i++) {
		irq_data *data = irq_get_irq_data(first_line + i);
		data->domain = nullptr;
		free_parent_levels(data);
	}
	irq_free_descs(first_line, count);
}

int irq_domain_push_irq(irq_domain *d, int line, void *arg)
{
	irq_descriptor *desc = line >= 0 ? irq_desc_lookup((unsigned int)line) : nullptr;
	if (!desc || !d)
		return -EINVAL;
	irq_data *top = &desc->irq_data;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (WARN_ON(!(d->flags & IRQ_DOMAIN_HIERARCHICAL)))
		return -EINVAL;
	if (!top->domain || d->parent != top->domain)
		return -EINVAL;
	auto *moved = static_cast<irq_data *>(kzalloc(sizeof(irq_data), GFP_KERNEL));
	if (!moved)
		return -ENOMEM;
	lock_root(d);
	*moved = *top;
	top->parent_level = moved;
	top->domain = d;
	top->mask = 0;
	top->hwirq = 0;
	top->chip = nullptr;
	top->chip_private = nullptr;
	int ret = d->ops->alloc ? d->ops->alloc(d, (unsigned int)line, 1, arg) : -ENOSYS;
	if (ret < 0) {
		*top = *moved;
		kfree(moved);
	} else {
		revmap_replace(moved->domain, moved);
		d->mapcount++;
		revmap_add(d, top);
		ret = 0;
	}
	unlock_root(d);
	return ret;
}

int irq_domain_pop_irq(irq_domain *d, int line)
{
	irq_descriptor *desc = line >= 0 ? irq_desc_lookup((unsigned int)line) : nullptr;
	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!d)
		return -EINVAL;
	irq_data *top = &desc->irq_data;
	irq_data *data = irq_domain_get_irq_data(d, (unsigned int)line);
	if (!data)
		return -EINVAL;
	if (WARN_ON(data != top || !top->parent_level))
		return -EINVAL;
	lock_root(d);
	irq_data *parent = top->parent_level;
	top->parent_level = nullptr;
	d->mapcount--;
	revmap_remove(d, top->hwirq);
	if (d->ops->free)
		d->ops->free(d, (unsigned int)line, 1);
	*top = *parent;
	revmap_replace(top->domain, top);
	unlock_root(d);
	kfree(parent);
	return 0;
}

int irq_domain_activate_line(irq_data *data, bool reserve)
{
	if (data->common->state & IRQ_STATE_ACTIVATED)
		return 0;
	int ret = 0;
	activate_level(data, reserve, &ret);
	if (!ret)
		data->common->state |= IRQ_STATE_ACTIVATED;
	return ret;
}

void irq_domain_deactivate_line(irq_data *data)
{
	if (!(data->common->state & IRQ_STATE_ACTIVATED))
		return;
	for (irq_data *d = data; d; d = d->parent_level)
		if (d->domain && d->domain->ops && d->domain->ops->deactivate)
			d->domain->ops->deactivate(d->domain, d);
	data->common->state &= ~IRQ_STATE_ACTIVATED;
}
} // namespace vorix
