// Text search front end. Algorithms register under their name in one list:
// additions and removals serialise on ts_mod_lock, look-ups walk the list
// under RCU and pin the algorithm's module, so that an algorithm cannot be
// unloaded while a search record refers to it. A missing algorithm may be
// loaded on demand as the module "ts_<name>".
#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/module.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/textsearch.h>

namespace vorix {
static ts_ops *ts_ops_list;
static DEFINE_SPINLOCK(ts_mod_lock);

static bool name_eq(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

static ts_ops *lookup_ts_algo(const char *name)
{
	ts_ops *found = nullptr;
	rcu_read_lock();
	for (ts_ops *o = rcu_dereference(ts_ops_list); o; o = rcu_dereference(o->next)) {
		if (name_eq(name, o->name)) {
			if (try_module_get(o->owner))
				found = o;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

int textsearch_register(ts_ops *ops)
{
	if (!ops->name || !ops->find || !ops->init || !ops->get_pattern || !ops->get_pattern_len)
		return -EINVAL;

	int err = 0;
	spin_lock(&ts_mod_lock);
	ts_ops **tail = &ts_ops_list;
	for (ts_ops *o = ts_ops_list; o; tail = &o->next, o = o->next) {
		if (name_eq(ops->name, o->name)) {
			err = -EEXIST;
			break;
		}
	}
	if (!err) {
		ops->next = nullptr;
		rcu_assign_pointer(*tail, ops); // readers see it whole
	}
	spin_unlock(&ts_mod_lock);
	return err;
}

int textsearch_unregister(ts_ops *ops)
{
	int err = -ENOENT;
	spin_lock(&ts_mod_lock);
	for (ts_ops **link = &ts_ops_list; *link; link = &(*link)->next) {
		if (*link == ops) {
			// Readers inside the list keep following ops->next.
			rcu_assign_pointer(*link, ops->next);
			err = 0;
			break;
		}
	}
	spin_unlock(&ts_mod_lock);
	return err;
}

ts_config *alloc_ts_config(size_t payload, gfp_t gfp_mask)
{
	auto *conf = static_cast<ts_config *>(kzalloc(sizeof(ts_config) + payload, gfp_mask));
	if (!conf)
		return ERR_PTR<ts_config>(-ENOMEM);
	return conf;
}

ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp_mask, int flags)
{
	if (len == 0)
		return ERR_PTR<ts_config>(-EINVAL);

	ts_ops *ops = lookup_ts_algo(algo);
	if (!ops && (flags & TS_LOAD_MODULE)) {
		request_module("ts_%s", algo);
		ops = lookup_ts_algo(algo);
	}
	if (!ops)
		return ERR_PTR<ts_config>(-ENOENT);

	ts_config *conf = ops->init(pattern, len, gfp_mask, flags);
	if (IS_ERR(conf)) {
		module_put(ops->owner);
		return conf;
	}
	conf->ops = ops;
	return conf;
}

void textsearch_destroy(ts_config *conf)
{
	if (conf->ops) {
		if (conf->ops->destroy)
			conf->ops->destroy(conf);
		module_put(conf->ops->owner);
	}
	kfree(conf);
}

// The contiguous supplier keeps the buffer's length and address in the
// cursor's scratch area and hands out the rest of it once.
struct ts_linear_state {
	unsigned int len;
	const void *data;
};
static_assert(sizeof(ts_linear_state) <= sizeof(((ts_state *)nullptr)->cb));

static unsigned int get_linear_data(unsigned int consumed, const u8 **dst, ts_config *conf, ts_state *state)
{
	auto *st = reinterpret_cast<ts_linear_state *>(state->cb);
	if (consumed < st->len) {
		*dst = static_cast<const u8 *>(st->data) + consumed;
		return st->len - consumed;
	}
	return 0;
}

unsigned int textsearch_find_continuous(ts_config *conf, ts_state *state, const void *data, unsigned int len)
{
	auto *st = reinterpret_cast<ts_linear_state *>(state->cb);
	conf->get_next_block = get_linear_data;
	st->data = data;
	st->len = len;
	state->offset = 0;
	unsigned int ret = conf->ops->find(conf, state);
	if (conf->finish)
		conf->finish(conf, state);
	return ret;
}
} // namespace vorix
