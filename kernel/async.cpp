// Asynchronous function calls (see async.h): cookies are taken under the
// list lock in increasing order; with no workqueue to run jobs on, each call
// runs at once in the caller's context.
#include <vorix/async.h>
#include <vorix/spinlock.h>

namespace vorix {
namespace {
async_cookie_t async_next_cookie = 1;
DEFINE_SPINLOCK(async_list_lock);

async_cookie_t take_cookie()
{
	unsigned long flags;
	spin_lock_irqsave(&async_list_lock, flags);
	async_cookie_t c = async_next_cookie++;
	spin_unlock_irqrestore(&async_list_lock, flags);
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
