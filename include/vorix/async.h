// Asynchronous function calls with a global order: every call gets a
// strictly increasing cookie, and callers can wait until all calls up to a
// cookie have finished, in one domain or in all registered domains.
//
// Until workqueues exist every call runs synchronously at once (the path
// the calls take anyway when no job can be allocated), so a wait never has
// anything left to wait for.
#pragma once
#include <vorix/types.h>

namespace vorix {
using async_cookie_t = u64;
using async_func_t = void (*)(void *data, async_cookie_t cookie);
struct device;

struct async_domain_record {
	void *pending_first;
	void *pending_last;
	unsigned int registered : 1;
};

#define ASYNC_DOMAIN(name) ::vorix::async_domain_record name = { nullptr, nullptr, 1 }
#define ASYNC_DOMAIN_EXCLUSIVE(name) ::vorix::async_domain_record name = { nullptr, nullptr, 0 }

async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, async_domain_record *domain);
async_cookie_t async_schedule_node(async_func_t func, void *data, int node);
bool async_schedule_device_try(async_func_t func, device *dev);
void async_synchronize_full();
void async_synchronize_full_domain(async_domain_record *domain);
void async_synchronize_cookie_domain(async_cookie_t cookie, async_domain_record *domain);
void async_synchronize_cookie(async_cookie_t cookie);
bool current_is_async();
} // namespace vorix
