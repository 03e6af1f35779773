// irq_work: claim, queue on this CPU's raised or lazy list, run from the
// self-interrupt or the tick (see irq_work.h).
//
// Lists are drained only on their own CPU with interrupts off. The claim
// sets pending, busy and the cross-CPU node type at once; a busy but not
// pending item (running now) may be claimed again and runs again.
#include <vorix/irq_work.h>
#include <vorix/irqflags.h>
#include <vorix/panic.h>
#include <vorix/printk.h>

namespace vorix {
void (*irq_work_raise_hook)();
bool (*irq_work_tick_stopped)();

namespace {
// One CPU until SMP start-up gives per-CPU data.
llist_head raised_list;
llist_head lazy_list;

bool self_interrupt_available() { return irq_work_raise_hook != nullptr; }

bool irq_work_claim(irq_work *work)
{
	u32 old = __atomic_fetch_or(&work->flags, IRQ_WORK_CLAIMED | IRQ_WORK_CSD_TYPE, __ATOMIC_SEQ_CST);
	return !(old & IRQ_WORK_PENDING);
}

void irq_work_raise()
{
	if (irq_work_raise_hook)
		irq_work_raise_hook();
}

void irq_work_queue_here(irq_work *work)
{
	if (__atomic_load_n(&work->flags, __ATOMIC_RELAXED) & IRQ_WORK_LAZY) {
		if (llist_add(&work->llnode, &lazy_list) && irq_work_tick_stopped && irq_work_tick_stopped())
			irq_work_raise();
	} else {
		if (llist_add(&work->llnode, &raised_list))
			irq_work_raise();
	}
}

void irq_work_run_list_all(llist_head *list)
{
	if (!irqs_disabled())
		panic("irq_work_run_list_all: interrupts enabled");
	if (llist_empty(list))
		return;
	llist_node *node = llist_del_all(list);
	while (node) {
		llist_node *next = node->next;
		irq_work_run_one(container_of(node, irq_work, llnode));
		node = next;
	}
}
} // namespace

void irq_work_run_one(irq_work *work)
{
	u32 flags = __atomic_load_n(&work->flags, __ATOMIC_RELAXED) & ~IRQ_WORK_PENDING;
	__atomic_store_n(&work->flags, flags, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	work->func(work);
	u32 expected = flags;
	__atomic_compare_exchange_n(&work->flags, &expected, flags & ~IRQ_WORK_BUSY, false, __ATOMIC_SEQ_CST,
				    __ATOMIC_SEQ_CST);
}

bool irq_work_queue(irq_work *work)
{
	if (!irq_work_claim(work))
		return false;
	irq_work_queue_here(work);
	return true;
}

bool irq_work_queue_on_cpu(irq_work *work, int cpu)
{
	if (cpu != 0) {
		static bool warned;
		if (!warned) {
			warned = true;
			printk(KERN_WARNING "irq_work_queue_on_cpu: CPU %d is offline\n", cpu);
		}
	}
	return irq_work_queue(work);
}

void irq_work_sync(irq_work *work)
{
	while (__atomic_load_n(&work->flags, __ATOMIC_ACQUIRE) & IRQ_WORK_BUSY)
		asm volatile("pause");
}

void irq_work_run()
{
	irq_work_run_list_all(&raised_list);
	irq_work_run_list_all(&lazy_list);
}

void irq_work_tick_run()
{
	if (!llist_empty(&raised_list) && !self_interrupt_available())
		irq_work_run_list_all(&raised_list);
	irq_work_run_list_all(&lazy_list);
}

bool irq_work_cpu_busy()
{
	if (llist_empty(&raised_list) || self_interrupt_available())
		if (llist_empty(&lazy_list))
			return false;
	return true;
}
} // namespace vorix
