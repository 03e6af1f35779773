// Read-copy-update: lockless readers, deferred freeing.
//
// rcu_read_lock / rcu_read_unlock bracket a read-side section (nestable,
// never sleeping). call_rcu queues a callback to run after every section
// that might have seen the object has closed; synchronize_rcu waits for that.
// rcu_dereference / rcu_assign_pointer are the acquire load and release
// store that publish initialised objects to readers.
//
// kfree_rcu stores the offset of the callback record within its object in
// place of a function (offsets are below 4096, no function lives there); the
// grace-period machinery frees the object with kfree when it sees one.
#pragma once
#include <stddef.h>
#include <vorix/compiler.h>

namespace vorix {
struct rcu_head {
	rcu_head *next;
	void (*func)(rcu_head *head);
};
using rcu_callback_t = void (*)(rcu_head *head);

void __rcu_read_lock();
void __rcu_read_unlock();
void call_rcu(rcu_head *head, rcu_callback_t func);
void synchronize_rcu();
void rcu_barrier();

inline void rcu_read_lock() { __rcu_read_lock(); }
inline void rcu_read_unlock() { __rcu_read_unlock(); }

#define KFREE_RCU_OFFSET_MAX 4096
inline bool __is_kfree_rcu_offset(rcu_callback_t func)
{
	return reinterpret_cast<unsigned long>(func) < KFREE_RCU_OFFSET_MAX;
}
inline void __kfree_rcu(rcu_head *head, size_t offset)
{
	call_rcu(head, reinterpret_cast<rcu_callback_t>(offset));
}
} // namespace vorix

#define rcu_dereference(p) __atomic_load_n(&(p), __ATOMIC_ACQUIRE)
#define rcu_dereference_protected(p, c) (p)
#define rcu_dereference_raw(p) __atomic_load_n(&(p), __ATOMIC_ACQUIRE)
#define rcu_access_pointer(p) __atomic_load_n(&(p), __ATOMIC_RELAXED)
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELAXED)
#define kfree_rcu(ptr, field) \
	::vorix::__kfree_rcu(&(ptr)->field, offsetof(__typeof__(*(ptr)), field))
