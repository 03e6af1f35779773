// Boot and module parameters: named, typed variables set from the command
// line (name=value, or module.name=value), from module load arguments and
// later through /sys/module files.
//
// A kernel_param record names a variable and its kind (param_ops). Built-in
// records live in the "__param" section; module_param() and core_param()
// declare them. Values change only under the parameter lock.
#pragma once
#include <vorix/compiler.h>
#include <vorix/types.h>

#ifndef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX ""
#endif

#define KERNEL_PARAM_OPS_FL_NOARG 1
#define KERNEL_PARAM_FL_UNSAFE 1
#define KERNEL_PARAM_FL_HWPARAM 2

namespace vorix {
struct module;
struct kernel_param;

struct param_ops {
	unsigned int flags;
	int (*set)(const char *val, const kernel_param *kp);
	int (*get)(char *buffer, const kernel_param *kp);
	void (*free)(void *arg);
};

struct param_string_info {
	unsigned int maxlen;
	char *string;
};

struct param_array_info {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num;
	const param_ops *ops;
	void *elem;
};

struct kernel_param {
	const char *name;
	module *mod;
	const param_ops *ops;
	u16 perm;
	s8 level;
	u8 flags;
	union {
		void *arg;
		const param_string_info *str;
		const param_array_info *arr;
	};
};
static_assert(sizeof(kernel_param) == 20, "kernel_param");

using param_unknown_fn = int (*)(char *param, char *val, const char *doing, void *arg);

char *param_args_parse(const char *doing, char *args, const kernel_param *params, unsigned int num,
		       s16 min_level, s16 max_level, void *arg, param_unknown_fn unknown);
bool parameq(const char *a, const char *b);
bool parameqn(const char *a, const char *b, size_t n);
bool param_check_unsafe(const kernel_param *kp);
void kernel_param_lock(module *mod);
void kernel_param_unlock(module *mod);
void params_release(const kernel_param *params, unsigned int num);

#define PARAM_KIND(kind)                                                \
	extern const param_ops param_ops_##kind;                        \
	int param_set_##kind(const char *val, const kernel_param *kp);  \
	int param_get_##kind(char *buffer, const kernel_param *kp)
PARAM_KIND(byte);
PARAM_KIND(short);
PARAM_KIND(ushort);
PARAM_KIND(int);
PARAM_KIND(uint);
PARAM_KIND(long);
PARAM_KIND(ulong);
PARAM_KIND(ullong);
PARAM_KIND(hexint);
PARAM_KIND(charp);
PARAM_KIND(bool);
PARAM_KIND(bool_enable_only);
PARAM_KIND(invbool);
PARAM_KIND(bint);
#undef PARAM_KIND
extern const param_ops param_ops_string;
int param_set_copystring(const char *val, const kernel_param *kp);
int param_get_string(char *buffer, const kernel_param *kp);
extern const param_ops param_array_ops;
int param_set_uint_minmax(const char *val, const kernel_param *kp, unsigned int min, unsigned int max);
void param_free_charp(void *arg);

extern "C" const kernel_param __start___param[], __stop___param[];
} // namespace vorix

#define __module_param_call(prefix, name, ops, arg, perm, level, flags)                     \
	static const char __param_str_##name[] = prefix #name;                               \
	static const ::vorix::kernel_param __param_##name __used __section("__param")        \
		__aligned(4) = { __param_str_##name, nullptr, ops, perm, level, flags, { (void *)(arg) } }

#define module_param_cb(name, ops, arg, perm) __module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, -1, 0)
#define module_param_named(name, value, type, perm) module_param_cb(name, &::vorix::param_ops_##type, &(value), perm)
#define module_param(name, type, perm) module_param_named(name, name, type, perm)
#define core_param(name, var, type, perm) __module_param_call("", name, &::vorix::param_ops_##type, &(var), perm, -1, 0)
#define module_param_string(name, string, len, perm)                                          \
	static const ::vorix::param_string_info __param_string_##name = { len, string };      \
	module_param_cb(name, &::vorix::param_ops_string, &__param_string_##name, perm)
#define module_param_array_named(name, array, type, nump, perm)                                \
	static const ::vorix::param_array_info __param_arr_##name = {                          \
		ARRAY_SIZE(array), sizeof(array[0]), nump, &::vorix::param_ops_##type, array }; \
	module_param_cb(name, &::vorix::param_array_ops, &__param_arr_##name, perm)
#define module_param_array(name, type, nump, perm) module_param_array_named(name, name, type, nump, perm)
