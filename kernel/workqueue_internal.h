// Shared between the workqueue core and its argument handling.
#pragma once
#include <stdarg.h>
#include <vorix/workqueue.h>

namespace vorix {
struct wq_params {
	char name[WQ_NAME_LEN];
	unsigned int flags;
	int max_active;
};

// "workqueue.power_efficient": power-saving workqueues become unbound.
extern bool wq_power_efficient;

// 1..512, with the warning for anything outside it.
int wq_clamp_max_active(int max_active, const char *name);
void wq_resolve_params(wq_params *p, const char *fmt, unsigned int flags, int max_active, va_list args);
} // namespace vorix
