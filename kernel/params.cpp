// Boot and module parameters: the command-line parser shared by the boot
// passes and module loading, and the value kinds.
//
// param_args_parse cuts the text in place into words (next_arg), finds each
// name in a table ('-' and '_' alike) and calls the kind's set routine under
// the parameter lock; unknown words go to the caller's handler. Errors are
// printed and the parse goes on; the caller gets the last one.
//
// Locking: one lock for built-in parameters; module parameters will take
// their module's. Strings set once the object allocator is up are copied
// and remembered, so that only those copies are ever freed.
#include <vorix/parser.h>
#include <vorix/irqflags.h>
#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/kstrtox.h>
#include <vorix/moduleparam.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace vorix {
// Provided by the object allocator once it exists.
bool slab_is_available() __attribute__((weak));
void *kmalloc(size_t size, gfp_t flags) __attribute__((weak));
void kfree(const void *p) __attribute__((weak));

namespace {
int param_lock_depth;

bool slab_ready() { return &slab_is_available && slab_is_available(); }

// Strings copied into allocations: only these are freed when replaced.
struct kmalloced_param {
	kmalloced_param *next;
	char val[];
};
kmalloced_param *kmalloced_params;

char *kmalloc_parameter(size_t size)
{
	kmalloced_param *p = static_cast<kmalloced_param *>(kmalloc(sizeof(kmalloced_param) + size, GFP_KERNEL));
	if (!p)
		return nullptr;
	p->next = kmalloced_params;
	kmalloced_params = p;
	return p->val;
}

void maybe_kfree_parameter(void *param)
{
	for (kmalloced_param **pp = &kmalloced_params; *pp; pp = &(*pp)->next) {
		if ((*pp)->val == param) {
			kmalloced_param *p = *pp;
			*pp = p->next;
			kfree(p);
			return;
		}
	}
}

char dash2underscore(char c) { return c == '-' ? '_' : c; }

int parse_one(char *param, char *val, const char *doing, const kernel_param *params, unsigned int num,
	      s16 min_level, s16 max_level, void *arg, param_unknown_fn unknown)
{
	for (unsigned int i = 0; i < num; i++) {
		const kernel_param *kp = &params[i];
		if (!parameq(param, kp->name))
			continue;
		if (kp->level < min_level || kp->level > max_level)
			return 0;
		if (!val && !(kp->ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
			return -EINVAL;
		kernel_param_lock(kp->mod);
		int err = param_check_unsafe(kp) ? kp->ops->set(val, kp) : -EPERM;
		kernel_param_unlock(kp->mod);
		return err;
	}
	if (unknown)
		return unknown(param, val, doing, arg);
	return -ENOENT;
}
} // namespace

bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	return true;
}

bool parameq(const char *a, const char *b)
{
	return parameqn(a, b, strlen(a) + 1);
}

void kernel_param_lock(module *) { param_lock_depth++; }
void kernel_param_unlock(module *) { param_lock_depth--; }

bool param_check_unsafe(const kernel_param *kp)
{
	if (kp->flags & KERNEL_PARAM_FL_HWPARAM) {
		// Nothing locks the system down in this configuration.
	}
	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		printk(KERN_NOTICE "Setting dangerous option %s - tainting kernel\n", kp->name);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	}
	return true;
}

char *param_args_parse(const char *doing, char *args, const kernel_param *params, unsigned int num,
		       s16 min_level, s16 max_level, void *arg, param_unknown_fn unknown)
{
	int err = 0;
	args = skip_spaces(args);
	while (*args) {
		char *param, *val;
		args = next_arg(args, &param, &val);
		if (!val && !strcmp(param, "--"))
			return err ? ERR_PTR<char>(err) : args;
		bool irq_was_disabled = irqs_disabled();
		int ret = parse_one(param, val, doing, params, num, min_level, max_level, arg, unknown);
		if (irq_was_disabled && !irqs_disabled())
			printk(KERN_WARNING "%s: option '%s' enabled irq's!\n", doing, param);
		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			printk(KERN_ERR "%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			printk(KERN_ERR "%s: `%s' too large for parameter `%s'\n", doing, val ? val : "", param);
			break;
		default:
			printk(KERN_ERR "%s: `%s' invalid for parameter `%s'\n", doing, val ? val : "", param);
			break;
		}
		err = ret;
	}
	return err ? ERR_PTR<char>(err) : nullptr;
}

#define STANDARD_PARAM_DEF(name, type, format, strtolfn)                                   \
	int param_set_##name(const char *val, const kernel_param *kp)                      \
	{                                                                                  \
		return strtolfn(val, 0, (type *)kp->arg);                                  \
	}                                                                                  \
	int param_get_##name(char *buffer, const kernel_param *kp)                         \
	{                                                                                  \
		return scnprintf(buffer, 4096, format "\n", *((type *)kp->arg));           \
	}                                                                                  \
	const param_ops param_ops_##name = { 0, param_set_##name, param_get_##name, nullptr };

STANDARD_PARAM_DEF(byte, u8, "%hhu", kstrtou8)
STANDARD_PARAM_DEF(short, s16, "%hi", kstrtos16)
STANDARD_PARAM_DEF(ushort, u16, "%hu", kstrtou16)
STANDARD_PARAM_DEF(int, int, "%i", kstrtoint)
STANDARD_PARAM_DEF(uint, unsigned int, "%u", kstrtouint)
STANDARD_PARAM_DEF(long, long, "%li", kstrtol)
STANDARD_PARAM_DEF(ulong, unsigned long, "%lu", kstrtoul)
STANDARD_PARAM_DEF(ullong, unsigned long long, "%llu", kstrtoull)
STANDARD_PARAM_DEF(hexint, unsigned int, "%#08x", kstrtouint)

int param_set_uint_minmax(const char *val, const kernel_param *kp, unsigned int min, unsigned int max)
{
	unsigned int n;
	if (!val)
		return -EINVAL;
	int ret = kstrtouint(val, 0, &n);
	if (ret)
		return ret;
	if (n < min || n > max)
		return -EINVAL;
	*((unsigned int *)kp->arg) = n;
	return 0;
}

int param_set_charp(const char *val, const kernel_param *kp)
{
	size_t len = strnlen(val, 1025);
	if (len > 1024) {
		printk(KERN_ERR "%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}
	char **slot = (char **)kp->arg;
	if (slab_ready()) {
		char *copy = kmalloc_parameter(len + 1);
		if (!copy)
			return -ENOMEM;
		memcpy(copy, val, len + 1);
		maybe_kfree_parameter(*slot);
		*slot = copy;
	} else {
		maybe_kfree_parameter(*slot);
		*slot = const_cast<char *>(val);
	}
	return 0;
}

int param_get_charp(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, 4096, "%s\n", *((char **)kp->arg));
}

void param_free_charp(void *arg)
{
	maybe_kfree_parameter(*((char **)arg));
}

const param_ops param_ops_charp = { 0, param_set_charp, param_get_charp, param_free_charp };

int param_set_bool(const char *val, const kernel_param *kp)
{
	if (!val)
		val = "1";
	return kstrtobool(val, (bool *)kp->arg);
}

int param_get_bool(char *buffer, const kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *(bool *)kp->arg ? 'Y' : 'N');
}

const param_ops param_ops_bool = { KERNEL_PARAM_OPS_FL_NOARG, param_set_bool, param_get_bool, nullptr };

int param_set_bool_enable_only(const char *val, const kernel_param *kp)
{
	bool *target = (bool *)kp->arg, v;
	kernel_param dummy = *kp;
	dummy.arg = &v;
	int err = param_set_bool(val, &dummy);
	if (err)
		return err;
	if (!v && *target)
		return -EROFS;
	*target = v;
	return 0;
}

int param_get_bool_enable_only(char *buffer, const kernel_param *kp) { return param_get_bool(buffer, kp); }

const param_ops param_ops_bool_enable_only = { KERNEL_PARAM_OPS_FL_NOARG, param_set_bool_enable_only,
					       param_get_bool_enable_only, nullptr };

int param_set_invbool(const char *val, const kernel_param *kp)
{
	bool b;
	kernel_param dummy = *kp;
	dummy.arg = &b;
	int ret = param_set_bool(val, &dummy);
	if (ret == 0)
		*(bool *)kp->arg = !b;
	return ret;
}

int param_get_invbool(char *buffer, const kernel_param *kp)
{
	return sprintf(buffer, "%c\n", (*(bool *)kp->arg) ? 'N' : 'Y');
}

const param_ops param_ops_invbool = { 0, param_set_invbool, param_get_invbool, nullptr };

int param_set_bint(const char *val, const kernel_param *kp)
{
	bool v;
	kernel_param dummy = *kp;
	dummy.arg = &v;
	int ret = param_set_bool(val, &dummy);
	if (ret == 0)
		*(int *)kp->arg = v;
	return ret;
}

int param_get_bint(char *buffer, const kernel_param *kp) { return param_get_int(buffer, kp); }

const param_ops param_ops_bint = { KERNEL_PARAM_OPS_FL_NOARG, param_set_bint, param_get_bint, nullptr };

int param_set_copystring(const char *val, const kernel_param *kp)
{
	const param_string_info *kps = kp->str;
	if (strnlen(val, kps->maxlen) == kps->maxlen) {
		printk(KERN_ERR "%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	strcpy(kps->string, val);
	return 0;
}

int param_get_string(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, 4096, "%s\n", kp->str->string);
}

const param_ops param_ops_string = { 0, param_set_copystring, param_get_string, nullptr };

namespace {
int param_array_set(const char *val, const kernel_param *kp)
{
	const param_array_info *arr = kp->arr;
	unsigned int temp_num;
	unsigned int *num = arr->num ? arr->num : &temp_num;
	const unsigned int min = 1;
	if (param_lock_depth <= 0)
		panic("param_array_set: parameter lock not held");
	kernel_param kp2 = *kp;
	kp2.arg = arr->elem;
	// Split in place, as the command line itself is: string elements
	// point into it.
	char *p = const_cast<char *>(val);
	*num = 0;
	int ret;
	do {
		if (*num == arr->max) {
			printk(KERN_ERR "%s: can only take %i arguments\n", kp->name, arr->max);
			return -EINVAL;
		}
		size_t l = strcspn(p, ",");
		char c = p[l];
		p[l] = '\0';
		ret = arr->ops->set(p, &kp2);
		if (ret != 0)
			return ret;
		kp2.arg = (char *)kp2.arg + arr->elemsize;
		p += l + 1;
		(*num)++;
		if (!c)
			break;
	} while (true);
	if (*num < min) {
		printk(KERN_ERR "%s: needs at least %i arguments\n", kp->name, min);
		return -EINVAL;
	}
	return 0;
}

int param_array_get(char *buffer, const kernel_param *kp)
{
	const param_array_info *arr = kp->arr;
	kernel_param p = *kp;
	int off = 0;
	if (param_lock_depth <= 0)
		panic("param_array_get: parameter lock not held");
	for (unsigned int i = 0; i < (arr->num ? *arr->num : arr->max); i++) {
		if (i)
			buffer[off - 1] = ',';
		p.arg = (char *)arr->elem + arr->elemsize * i;
		off += arr->ops->get(buffer + off, &p);
	}
	buffer[off] = '\0';
	return off;
}

void param_array_free(void *arg)
{
	const param_array_info *arr = static_cast<const param_array_info *>(arg);
	if (arr->ops->free)
		for (unsigned int i = 0; i < (arr->num ? *arr->num : arr->max); i++)
			arr->ops->free((char *)arr->elem + arr->elemsize * i);
}
} // namespace

const param_ops param_array_ops = { 0, param_array_set, param_array_get, param_array_free };

void params_release(const kernel_param *params, unsigned int num)
{
	for (unsigned int i = 0; i < num; i++)
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
}
} // namespace vorix
