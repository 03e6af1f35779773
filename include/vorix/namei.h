// Path-name hashing and the kernel's private copies of path names.
#pragma once
#include <vorix/atomic.h>
#include <vorix/types.h>
#include <vorix/uaccess.h>

namespace vorix {
// Hash and length travel together: length in the upper 32 bits.
#define hashlen_hash(hashlen) ((u32)(hashlen))
#define hashlen_len(hashlen) ((u32)((hashlen) >> 32))
#define hashlen_create(hash, len) ((u64)(len) << 32 | (u32)(hash))

// The salt is the parent directory's identity, so that equal names under
// different directories spread differently.
u32 full_name_hash(const void *salt, const char *name, unsigned int len);
u64 hashlen_string(const void *salt, const char *name);
// One component of a path: stops at the first NUL or '/'.
u64 hash_name(const void *salt, const char *name);

#define PATH_MAX 4096
// Lookup flag: an empty name is allowed (it names the start directory).
#define LOOKUP_EMPTY 0x4000
// At-style flag with the same meaning.
#define AT_EMPTY_PATH 0x1000

struct path_name {
	const char *text;
	const char __user *user_origin;
	atomic_t refcount;
	void *audit_slot;
	char inline_text[];
};
#define PATH_NAME_HEADER_SIZE (sizeof(path_name))
#define PATH_NAME_INLINE_MAX (PATH_MAX - PATH_NAME_HEADER_SIZE)

path_name *getname_user_flags(const char __user *filename, int flags, int *empty);
path_name *getname_user(const char __user *filename);
path_name *getname_user_atflags(const char __user *filename, int atflags);
path_name *getname_kernel(const char *filename);
void putname(path_name *name);
} // namespace vorix
