// Notifier chains (see notifier.h): insertion by priority, removal, the
// walk with its stop bit, the robust call that rolls back on refusal, and
// the die chain of the trap handlers.
//
// Changes are made with interrupts masked; a block's next link is set
// before the block is published, and the walk reads a block's next link
// before calling it, so a callback may remove itself.
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/notifier.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
int notifier_chain_insert(notifier_block **nl, notifier_block *n, bool unique_priority)
{
	while (*nl) {
		if (unlikely(*nl == n)) {
			printk(KERN_WARNING "notifier callback %p already registered\n", (void *)n->notifier_call);
			return -EEXIST;
		}
		if (n->priority > (*nl)->priority)
			break;
		if (n->priority == (*nl)->priority && unique_priority)
			return -EBUSY;
		nl = &(*nl)->next;
	}
	n->next = *nl;
	__atomic_store_n(nl, n, __ATOMIC_RELEASE);
	return 0;
}

int notifier_chain_remove(notifier_block **nl, notifier_block *n)
{
	while (*nl) {
		if (*nl == n) {
			__atomic_store_n(nl, n->next, __ATOMIC_RELEASE);
			return 0;
		}
		nl = &(*nl)->next;
	}
	return -ENOENT;
}

int notifier_chain_walk(notifier_block **nl, unsigned long val, void *v, int nr_to_call, int *nr_calls)
{
	int ret = NOTIFY_DONE;
	notifier_block *nb = __atomic_load_n(nl, __ATOMIC_ACQUIRE);
	while (nb && nr_to_call) {
		notifier_block *next = __atomic_load_n(&nb->next, __ATOMIC_ACQUIRE);
		ret = nb->notifier_call(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next;
		nr_to_call--;
	}
	return ret;
}

int notifier_call_chain_robust(notifier_block **nl, unsigned long val_up, unsigned long val_down, void *v)
{
	int ret, nr = 0;
	ret = notifier_chain_walk(nl, val_up, v, -1, &nr);
	if (ret & NOTIFY_STOP_MASK)
		notifier_chain_walk(nl, val_down, v, nr - 1, nullptr);
	return ret;
}

template <typename F> int with_irqs_masked(F f)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = f();
	local_irq_restore(flags);
	return ret;
}
} // namespace

int atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *n)
{
	return with_irqs_masked([&] { return notifier_chain_insert(&nh->head, n, false); });
}

int atomic_notifier_chain_register_unique_prio(atomic_notifier_head *nh, notifier_block *n)
{
	return with_irqs_masked([&] { return notifier_chain_insert(&nh->head, n, true); });
}

int atomic_notifier_chain_unregister(atomic_notifier_head *nh, notifier_block *n)
{
	// Callers walk under RCU once it exists; until then no reader can
	// still hold the block when this returns.
	return with_irqs_masked([&] { return notifier_chain_remove(&nh->head, n); });
}

int atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_chain_walk(&nh->head, val, v, -1, nullptr);
}

bool atomic_notifier_chain_is_empty(atomic_notifier_head *nh)
{
	return !__atomic_load_n(&nh->head, __ATOMIC_ACQUIRE);
}

int blocking_notifier_chain_register(blocking_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_insert(&nh->head, n, false);
}

int blocking_notifier_chain_register_unique_prio(blocking_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_insert(&nh->head, n, true);
}

int blocking_notifier_chain_unregister(blocking_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_remove(&nh->head, n);
}

int blocking_notifier_call_chain(blocking_notifier_head *nh, unsigned long val, void *v)
{
	if (!nh->head)
		return NOTIFY_DONE;
	return notifier_chain_walk(&nh->head, val, v, -1, nullptr);
}

int blocking_notifier_call_chain_robust(blocking_notifier_head *nh, unsigned long val_up,
					unsigned long val_down, void *v)
{
	if (!nh->head)
		return NOTIFY_DONE;
	return notifier_call_chain_robust(&nh->head, val_up, val_down, v);
}

int raw_notifier_chain_register(raw_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_insert(&nh->head, n, false);
}

int raw_notifier_chain_unregister(raw_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_remove(&nh->head, n);
}

int raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_chain_walk(&nh->head, val, v, -1, nullptr);
}

int raw_notifier_call_chain_robust(raw_notifier_head *nh, unsigned long val_up, unsigned long val_down, void *v)
{
	return notifier_call_chain_robust(&nh->head, val_up, val_down, v);
}

void srcu_init_notifier_head(srcu_notifier_head *nh)
{
	nh->mutex = 0;
	nh->head = nullptr;
}

int srcu_notifier_chain_register(srcu_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_insert(&nh->head, n, false);
}

int srcu_notifier_chain_unregister(srcu_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_remove(&nh->head, n);
}

int srcu_notifier_call_chain(srcu_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_chain_walk(&nh->head, val, v, -1, nullptr);
}

namespace {
ATOMIC_NOTIFIER_HEAD(die_chain);
} // namespace

int register_die_notifier(notifier_block *nb) { return atomic_notifier_chain_register(&die_chain, nb); }
int unregister_die_notifier(notifier_block *nb) { return atomic_notifier_chain_unregister(&die_chain, nb); }

int die_chain_notify(int val, const char *str, pt_regs *regs, long err, int trap, int sig)
{
	die_args args = { regs, str, err, trap, sig };
	return atomic_notifier_call_chain(&die_chain, val, &args);
}
} // namespace vorix
