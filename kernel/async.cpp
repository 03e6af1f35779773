// Asynchronous function calls (see async.h): cookies are taken under the
// list lock in increasing order; with no workqueue to run jobs on, each call
// runs at once in the caller's context.
#include <vorix/async.h>

namespace vorix {
namespace {
async_cookie_t async_next_cookie = 1;
u32 async_list_lock;

unsigned long lock_irqsave()
{
	unsigned long flags = 0;
#ifndef __VORIX_HOST__
	asm volatile("pushfl; popl %0; cli" : "=r"(flags) : : "memory");
#endif
	while (__atomic_exchange_n(&async_list_lock, 1u, __ATOMIC_ACQUIRE))
		asm volatile("pause");
	return flags;
}

void unlock_irqrestore(unsigned long flags)
{
	__atomic_store_n(&async_list_lock, 0u, __ATOMIC_RELEASE);
#ifndef __VORIX_HOST__
	asm volatile("pushl %0; popfl" : : "g"(flags) : "memory", "cc");
#else
	(void)flags;
#endif
}

async_cookie_t take_cookie()
{
	unsigned long flags = lock_irqsave();
	async_cookie_t c = async_next_cookie++;
	unlock_irqrestore(flags);
	return c;
}
} // namespace

ASYNC_DOMAIN(async_default_domain);

async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int, async_domain_record *)
{
	async_cookie_t cookie = take_cookie();
	func(data, cookie);
	return cookie;
}

async_cookie_t async_schedule_node(async_func_t func, void *data, int node)
{
	return async_schedule_node_domain(func, data, node, &async_default_domain);
}

bool async_schedule_device_try(async_func_t, device *)
{
	// No worker to hand it to: the caller probes synchronously.
	return false;
}

void async_synchronize_cookie_domain(async_cookie_t, async_domain_record *) {}
void async_synchronize_full() { async_synchronize_cookie_domain(~0ull, nullptr); }
void async_synchronize_full_domain(async_domain_record *domain) { async_synchronize_cookie_domain(~0ull, domain); }
void async_synchronize_cookie(async_cookie_t cookie) { async_synchronize_cookie_domain(cookie, &async_default_domain); }
bool current_is_async() { return false; }
} // namespace vorix
