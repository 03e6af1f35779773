// Interrupt descriptors: creation, the number-to-descriptor table, the
// locked lookup every line operation starts from, handling by number, the
// statistics and the report of an interrupt nobody handles.
//
// The table is a maple tree keyed by line number: lookups are lock-free
// under RCU, insertion and removal hold `descs_mutex`. A freed descriptor
// is released only after a grace period, so a reader that found it under
// RCU may still use it. `nr_irqs` only grows.
#include <vorix/bitmap.h>
#include <vorix/bug.h>
#include <vorix/init.h>
#include <vorix/errno.h>
#include <vorix/hardirq.h>
#include <vorix/interrupt.h>
#include <vorix/irqdesc.h>
#include <vorix/irqdomain.h>
#include <vorix/maple_tree.h>
#include <vorix/module.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/slab.h>
#include <vorix/smp.h>

namespace vorix {
unsigned int nr_irqs;
cpumask irq_default_affinity;

namespace {
maple_tree descs_tree;
mutex descs_mutex;
// Interrupts taken on each CPU over all lines.
DEFINE_PER_CPU(unsigned int, irq_sum);

void desc_release(rcu_head *head)
{
	irq_descriptor *desc = container_of(head, irq_descriptor, rcu);
	kfree(desc->cpu_counts);
	kfree(desc);
}

// First number at or above from with cnt free numbers after it.
unsigned int find_free_range(unsigned int from, unsigned int cnt)
{
	unsigned int start = from;
	for (unsigned int i = 0; i < cnt; i++) {
		if (mtree_load(&descs_tree, start + i)) {
			start = start + i + 1;
			i = (unsigned int)-1;
		}
	}
	return start;
}
} // namespace

namespace {
// "irqaffinity=": the CPU list new lines start from.
int irq_affinity_setup(char *str)
{
	cpumask mask = {};
	if (bitmap_parselist(str, mask.bits, (int)nr_cpu_ids) == 0 && !cpumask_empty(&mask))
		cpumask_copy(&irq_default_affinity, &mask);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);
} // namespace

void irq_descs_table_lock() { mutex_lock(&descs_mutex); }
void irq_descs_table_unlock() { mutex_unlock(&descs_mutex); }

irq_descriptor *irq_desc_alloc_one(unsigned int irq, int node, u32 state_flags, const cpumask *affinity,
				   module *owner)
{
	auto *desc = static_cast<irq_descriptor *>(kzalloc(sizeof(irq_descriptor), GFP_KERNEL));
	if (!desc)
		return nullptr;
	desc->cpu_counts = static_cast<u32 *>(kcalloc(nr_cpu_ids, sizeof(u32), GFP_KERNEL));
	if (!desc->cpu_counts) {
		kfree(desc);
		return nullptr;
	}
	__mutex_init(&desc->request_mutex, "&desc->request_mutex", nullptr);
	init_waitqueue_head(&desc->wait_for_threads);
	spin_lock_init(&desc->lock);
	desc->common.state = IRQ_STATE_DISABLED | IRQ_STATE_MASKED | state_flags;
	desc->irq_data.irq = irq;
	desc->irq_data.common = &desc->common;
	desc->irq_data.chip = &irq_chip_none;
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	cpumask_copy(&desc->common.affinity, affinity ? affinity : &irq_default_affinity);
	desc->owner = owner;
	INIT_LIST_HEAD(&desc->resend_link);
	return desc;
}

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, module *owner,
		      const cpumask *affinity_array)
{
	if (!cnt)
		return -EINVAL;
	if (irq >= 0) {
		if (from > (unsigned int)irq)
			return -EINVAL;
		from = (unsigned int)irq;
	}
	irq_descs_table_lock();
	unsigned int start = find_free_range(from, cnt);
	int ret = (int)start;
	if ((irq >= 0 && start != (unsigned int)irq) || start + cnt - 1 > 0x7fffffffu) {
		ret = -EEXIST;
		goto out;
	}
	for (unsigned int i = 0; i < cnt; i++) {
		const cpumask *aff = affinity_array ? &affinity_array[i] : nullptr;
		irq_descriptor *desc =
			irq_desc_alloc_one(start + i, node, aff ? (u32)IRQ_STATE_AFFINITY_SET : 0u, aff, owner);
		if (!desc || mtree_store(&descs_tree, start + i, desc, GFP_KERNEL)) {
			if (desc)
				desc_release(&desc->rcu);
			while (i--) {
				irq_descriptor *d = static_cast<irq_descriptor *>(mtree_erase(&descs_tree, start + i));
				call_rcu(&d->rcu, desc_release);
			}
			ret = -ENOMEM;
			goto out;
		}
	}
	if (start + cnt > nr_irqs)
		nr_irqs = start + cnt;
out:
	irq_descs_table_unlock();
	return ret;
}

void irq_desc_free_one(unsigned int irq)
{
	irq_descriptor *desc = static_cast<irq_descriptor *>(mtree_erase(&descs_tree, irq));
	if (desc)
		call_rcu(&desc->rcu, desc_release);
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= nr_irqs || from + cnt > nr_irqs)
		return;
	irq_descs_table_lock();
	for (unsigned int i = 0; i < cnt; i++)
		irq_desc_free_one(from + i);
	irq_descs_table_unlock();
}

irq_descriptor *irq_desc_lookup(unsigned int irq)
{
	if (irq > 0x7fffffffu)
		return nullptr;
	return static_cast<irq_descriptor *>(mtree_load(&descs_tree, irq));
}

unsigned int irq_next_active_number(unsigned int offset)
{
	if (offset >= nr_irqs)
		return nr_irqs;
	u32 index = offset;
	auto *desc = static_cast<irq_descriptor *>(mt_find(&descs_tree, &index, nr_irqs - 1));
	return desc ? desc->irq_data.irq : nr_irqs;
}

irq_descriptor *irq_data_to_desc(irq_data *data) { return irq_common_to_desc(data->common); }

irq_descriptor *irq_desc_get_locked(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc)
		return nullptr;
	if (check & IRQ_GET_DESC_CHECK_GLOBAL) {
		bool want_percpu = check & 2;
		if (want_percpu != !!(desc->settings & IRQ_PER_CPU_COOKIE))
			return nullptr;
	}
	if (bus && desc->irq_data.chip->bus_lock)
		desc->irq_data.chip->bus_lock(&desc->irq_data);
	spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

void irq_desc_put_locked(irq_descriptor *desc, unsigned long flags, bool bus)
{
	spin_unlock_irqrestore(&desc->lock, flags);
	if (bus && desc->irq_data.chip->bus_sync_unlock)
		desc->irq_data.chip->bus_sync_unlock(&desc->irq_data);
}

int handle_irq_desc(irq_descriptor *desc)
{
	if (!desc)
		return -EINVAL;
	if (desc->common.state & IRQ_STATE_ENFORCE_IRQ_CONTEXT) {
		if (WARN_ON_ONCE(!in_hardirq()))
			return -EPERM;
	}
	desc->handle_irq(desc);
	return 0;
}

int generic_handle_irq(unsigned int irq) { return handle_irq_desc(irq_desc_lookup(irq)); }

int generic_handle_irq_safe(unsigned int irq)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = generic_handle_irq(irq);
	local_irq_restore(flags);
	return ret;
}

int generic_handle_domain_irq(irq_domain *domain, unsigned long hwirq)
{
	return handle_irq_desc(__irq_resolve_mapping(domain, hwirq, nullptr));
}

int generic_handle_domain_irq_safe(irq_domain *domain, unsigned long hwirq)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = generic_handle_domain_irq(domain, hwirq);
	local_irq_restore(flags);
	return ret;
}

int irq_handle_domain_nmi(irq_domain *domain, unsigned long hwirq)
{
	WARN_ON_ONCE(!in_nmi());
	return handle_irq_desc(__irq_resolve_mapping(domain, hwirq, nullptr));
}

void irq_count_percpu_on_this_cpu(irq_descriptor *desc)
{
	unsigned int cpu = smp_processor_id();
	(*per_cpu_ptr_array(desc->cpu_counts, cpu))++;
	(*this_cpu_ptr(&irq_sum))++;
}

void irq_count_on_this_cpu(irq_descriptor *desc)
{
	irq_count_percpu_on_this_cpu(desc);
	desc->total_count++;
}

unsigned int irq_cpu_sum(unsigned int cpu) { return per_cpu(irq_sum, cpu); }

unsigned int irq_cpu_count(unsigned int irq, unsigned int cpu)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	return desc && desc->cpu_counts ? *per_cpu_ptr_array(desc->cpu_counts, cpu) : 0;
}

unsigned int irq_total_count(unsigned int irq)
{
	unsigned int sum = 0, cpu;
	rcu_read_lock();
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc) {
		sum = 0;
	} else if ((desc->settings & (IRQ_PER_CPU_COOKIE | IRQ_PER_CPU)) ||
		   (desc->internal_state & IRQS_NMI_MODE)) {
		for_each_possible_cpu(cpu)
			sum += *per_cpu_ptr_array(desc->cpu_counts, cpu);
	} else {
		sum = desc->total_count;
	}
	rcu_read_unlock();
	return sum;
}

int irq_set_percpu_cookie_partition(unsigned int irq, const cpumask *affinity)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc || desc->percpu_enabled_cpus)
		return -EINVAL;
	desc->percpu_enabled_cpus = static_cast<cpumask *>(kzalloc(sizeof(cpumask), GFP_KERNEL));
	if (!desc->percpu_enabled_cpus)
		return -ENOMEM;
	desc->percpu_delivery_mask = affinity ? affinity : cpu_possible_mask;
	irq_modify_status(irq, 0, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PER_CPU_COOKIE);
	return 0;
}

int irq_get_percpu_devid_partition(unsigned int irq, cpumask *affinity)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc || !desc->percpu_enabled_cpus)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, desc->percpu_delivery_mask);
	return 0;
}

irq_result_t no_action(int, void *) { return IRQ_UNCLAIMED; }

void irq_print_desc(irq_descriptor *desc)
{
	static const struct {
		bool internal;
		u32 bit;
		const char *name;
	} bits[] = {
		{ false, IRQ_LEVEL, "IRQ_LEVEL" },		{ false, IRQ_PER_CPU, "IRQ_PER_CPU" },
		{ false, IRQ_NOPROBE, "IRQ_NOPROBE" },		{ false, IRQ_NOREQUEST, "IRQ_NOREQUEST" },
		{ false, IRQ_NOTHREAD, "IRQ_NOTHREAD" },	{ false, IRQ_NOAUTOEN, "IRQ_NOAUTOEN" },
		{ true, IRQS_AUTODETECT, "IRQS_AUTODETECT" },	{ true, IRQS_REPLAY, "IRQS_REPLAY" },
		{ true, IRQS_WAITING, "IRQS_WAITING" },		{ true, IRQS_PENDING, "IRQS_PENDING" },
	};
	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", (int)desc->irq_data.irq, desc,
	       (int)desc->depth, (int)desc->irq_count, (int)desc->unhandled_count);
	printk("->handle_irq():  %p, %pS\n", (void *)desc->handle_irq, (void *)desc->handle_irq);
	printk("->irq_data.chip(): %p, %pS\n", desc->irq_data.chip, desc->irq_data.chip);
	printk("->action(): %p\n", desc->action);
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", (void *)desc->action->handler,
		       (void *)desc->action->handler);
	for (const auto &b : bits) {
		u32 word = b.internal ? desc->internal_state : desc->settings;
		if (word & b.bit)
			printk("%14s set\n", b.name);
	}
}

__attribute__((weak)) void arch_ack_bad_irq(unsigned int) {}
__attribute__((weak)) int arch_irq_prealloc_count() { return 0; }
__attribute__((weak)) int arch_irq_early_setup() { return 0; }

void handle_bad_irq(irq_descriptor *desc)
{
	static ratelimit_state print_irq_desc = RATELIMIT_STATE_INIT(print_irq_desc, 5000, 5);
	if (__ratelimit(&print_irq_desc))
		irq_print_desc(desc);
	irq_count_on_this_cpu(desc);
	arch_ack_bad_irq(desc->irq_data.irq);
}

int early_irq_init()
{
	if (cpumask_empty(&irq_default_affinity))
		irq_default_affinity.bits[0] = cpumask_valid_bits();
	int prealloc = arch_irq_prealloc_count();
	pr_info("NR_IRQS: %d, nr_irqs: %d, preallocated irqs: %d\n", (int)NR_IRQS, (int)nr_irqs, prealloc);
	if (nr_irqs < (unsigned int)prealloc)
		nr_irqs = (unsigned int)prealloc;
	for (int i = 0; i < prealloc; i++) {
		irq_descriptor *desc = irq_desc_alloc_one((unsigned int)i, 0, 0, nullptr, nullptr);
		WARN_ON(!desc || mtree_store(&descs_tree, (u32)i, desc, GFP_KERNEL));
	}
	return arch_irq_early_setup();
}
} // namespace vorix
