// Text search front end: a registry of search algorithms (each from a
// loadable module named "ts_<name>") and searching through data supplied
// block by block. A search record and its cursor belong to one user.
#pragma once
#include <vorix/gfp.h>
#include <vorix/types.h>

#define TS_AUTOLOAD 1 // TS_LOAD_MODULE
#define TS_LOAD_MODULE 1
#define UINT_MAX_MATCH 0xFFFFFFFFu

namespace vorix {
struct module;
struct ts_config;

struct ts_state {
	unsigned int offset;
	alignas(8) char cb[48]; // for the block supplier
};

struct ts_ops {
	const char *name;
	ts_config *(*init)(const void *pattern, unsigned int len, gfp_t gfp_mask, int flags);
	unsigned int (*find)(ts_config *conf, ts_state *state);
	void (*destroy)(ts_config *conf);
	void *(*get_pattern)(ts_config *conf);
	unsigned int (*get_pattern_len)(ts_config *conf);
	module *owner;
	ts_ops *next; // registry link
};
using ts_algo = ts_ops;

struct ts_config {
	ts_ops *ops;
	int flags;
	unsigned int (*get_next_block)(unsigned int consumed, const u8 **dst, ts_config *conf, ts_state *state);
	void (*finish)(ts_config *conf, ts_state *state);
};

// The algorithm's private state follows the record in one allocation.
inline void *ts_config_priv(ts_config *conf) { return reinterpret_cast<u8 *>(conf) + sizeof(ts_config); }
ts_config *alloc_ts_config(size_t payload, gfp_t gfp_mask);

int textsearch_register(ts_ops *ops);
int textsearch_unregister(ts_ops *ops);
ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp_mask, int flags);
void textsearch_destroy(ts_config *conf);
unsigned int textsearch_find_continuous(ts_config *conf, ts_state *state, const void *data, unsigned int len);
} // namespace vorix
