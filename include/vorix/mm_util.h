// Small memory utilities: duplication of strings and buffers, allocation
// that falls back from kmalloc to vmalloc, and the overcommit policy.
#pragma once
#include <vorix/gfp.h>
#include <vorix/types.h>

namespace vorix {
char *kstrdup(const char *s, gfp_t gfp);
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *p);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);
void *kmemdup_array(const void *src, size_t element_size, size_t count, gfp_t gfp);
void *kvmalloc_node(size_t size, gfp_t gfp, int node);
inline void *kvmalloc(size_t size, gfp_t gfp) { return kvmalloc_node(size, gfp, -1); }
inline void *kvzalloc(size_t size, gfp_t gfp) { return kvmalloc_node(size, gfp | __GFP_ZERO, -1); }
void kvfree(const void *addr);
void kvfree_sensitive(const void *addr, size_t len);
void *kvrealloc(const void *p, size_t old_size, size_t new_size, gfp_t gfp);
void *kvmemdup(const void *src, size_t len, gfp_t gfp);
void *__vmalloc_array(size_t n, size_t size, gfp_t gfp);
void *vmalloc_array(size_t n, size_t size);
void *__vcalloc(size_t n, size_t size, gfp_t gfp);
void *vcalloc(size_t n, size_t size);
void mem_dump_obj(void *object);
// Whether the address lies in the kernel's read-only data.
bool is_kernel_rodata(unsigned long addr);

#define OVERCOMMIT_GUESS 0
#define OVERCOMMIT_ALWAYS 1
#define OVERCOMMIT_NEVER 2
extern int sysctl_overcommit_memory;
extern int sysctl_overcommit_ratio;
extern unsigned long sysctl_overcommit_kbytes;
extern unsigned long sysctl_user_reserve_kbytes;
extern unsigned long sysctl_admin_reserve_kbytes;
extern long total_swap_pages;
unsigned long commit_limit();
unsigned long vm_memory_committed();
// 0 or -ENOMEM; mm_total_vm is the address space's mapped pages (0 for none).
int __vm_enough_memory(unsigned long mm_total_vm, long pages, bool cap_sys_admin);
void vm_unacct_memory(long pages);
} // namespace vorix
