// Notifier chains: priority-ordered callback lists through which one
// subsystem tells others about an event. Higher priority runs first; among
// equal priorities the newest runs last. A result with NOTIFY_STOP_MASK
// ends the walk.
//
// Atomic chains may be called from any context; blocking chains from
// contexts that may sleep; raw chains leave all locking to their owner.
// Until more than one task runs, registration needs no lock and removal
// has no readers to wait for.
#pragma once
#include <vorix/compiler.h>
#include <vorix/types.h>

#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

struct pt_regs;

namespace vorix {
struct notifier_block;
using notifier_fn_t = int (*)(notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	notifier_block *next;
	int priority;
};

struct atomic_notifier_head {
	u32 lock;
	notifier_block *head;
};
struct blocking_notifier_head {
	u32 rwsem;
	notifier_block *head;
};
struct raw_notifier_head {
	notifier_block *head;
};
struct srcu_notifier_head {
	u32 mutex;
	notifier_block *head;
};

#define ATOMIC_NOTIFIER_HEAD(name) ::vorix::atomic_notifier_head name = { 0, nullptr }
#define BLOCKING_NOTIFIER_HEAD(name) ::vorix::blocking_notifier_head name = { 0, nullptr }
#define RAW_NOTIFIER_HEAD(name) ::vorix::raw_notifier_head name = { nullptr }

int atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *nb);
int atomic_notifier_chain_register_unique_prio(atomic_notifier_head *nh, notifier_block *nb);
int atomic_notifier_chain_unregister(atomic_notifier_head *nh, notifier_block *nb);
int atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v);
bool atomic_notifier_chain_is_empty(atomic_notifier_head *nh);

int blocking_notifier_chain_register(blocking_notifier_head *nh, notifier_block *nb);
int blocking_notifier_chain_register_unique_prio(blocking_notifier_head *nh, notifier_block *nb);
int blocking_notifier_chain_unregister(blocking_notifier_head *nh, notifier_block *nb);
int blocking_notifier_call_chain(blocking_notifier_head *nh, unsigned long val, void *v);
int blocking_notifier_call_chain_robust(blocking_notifier_head *nh, unsigned long val_up,
					unsigned long val_down, void *v);

int raw_notifier_chain_register(raw_notifier_head *nh, notifier_block *nb);
int raw_notifier_chain_unregister(raw_notifier_head *nh, notifier_block *nb);
int raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v);
int raw_notifier_call_chain_robust(raw_notifier_head *nh, unsigned long val_up, unsigned long val_down,
				   void *v);

void srcu_init_notifier_head(srcu_notifier_head *nh);
int srcu_notifier_chain_register(srcu_notifier_head *nh, notifier_block *nb);
int srcu_notifier_chain_unregister(srcu_notifier_head *nh, notifier_block *nb);
int srcu_notifier_call_chain(srcu_notifier_head *nh, unsigned long val, void *v);

// An error number from a notifier result.
inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}
inline int notifier_from_errno(int err)
{
	return err ? NOTIFY_STOP_MASK | (NOTIFY_OK - err) : NOTIFY_OK;
}

struct die_args {
	pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};
int register_die_notifier(notifier_block *nb);
int unregister_die_notifier(notifier_block *nb);
int die_chain_notify(int val, const char *str, pt_regs *regs, long err, int trap, int sig);
} // namespace vorix
