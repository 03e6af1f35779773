// Moving data between kernel memory and the current process's memory.
//
// User space is every address below TASK_SIZE. The raw primitives that
// survive page faults come from the x86 layer; the checked entry points
// (range checks, zero-filling, the string scanners) are built on them in
// lib/usercopy.cpp. Every routine may fault and sleep: process context only.
#pragma once
#include <asm/page.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

#define __user

namespace vorix {
// A range of len bytes at addr lies wholly in user space. Never touches
// memory; unmapped pages are the copy primitive's business.
inline bool user_range_ok(const void __user *addr, unsigned long len)
{
	return len <= TASK_SIZE && (unsigned long)addr <= TASK_SIZE - len;
}

// x86 layer primitives (with their fault fix-ups and the user-access
// window). Each returns the number of bytes NOT copied or cleared, or 0 /
// -EFAULT for the single loads, which read one possibly unaligned word or
// one byte of user memory.
unsigned long __copy_user_ll(void *to, const void *from, unsigned long n);
unsigned long clear_user(void __user *to, unsigned long n);
int __get_user_word_nocheck(u32 *val, const void __user *addr);
int __get_user_byte_nocheck(u8 *val, const void __user *addr);
// Keeps a mispredicted range check from feeding a speculative user load
// (an lfence where the processor has one: chosen by the x86 layer).
void barrier_nospec();

unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n);
unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n);
inline unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return _copy_to_user(to, from, n);
}
inline unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return _copy_from_user(to, from, n);
}
int check_zeroed_user(const void __user *from, size_t size);
long strncpy_from_user(char *dst, const char __user *src, long count);
long strnlen_user(const char __user *src, long count);
} // namespace vorix
