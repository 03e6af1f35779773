// Compiler helpers: branch hints, attributes, container_of.
#pragma once
#include <stddef.h>

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
// Spelled exactly as the host C library spells it, so that host builds may
// include both.
#define __always_inline __inline __attribute__ ((__always_inline__))
#define __noinline __attribute__((noinline))
#define __packed __attribute__((packed))
#define __aligned(n) __attribute__((aligned(n)))
#define __section(s) __attribute__((section(s)))
#define __used __attribute__((used))
#define __printf(a, b) __attribute__((format(printf, a, b)))
#define __noreturn __attribute__((noreturn))
#define __cold __attribute__((cold))
// The allocators' entry points: laid out together at the start of the text,
// inside one page, so that the fast paths never straddle a page boundary.
#define __hot __attribute__((hot))

// Start-up code and data, released once start-up is over.
#define __init __section(".init.text") __cold
#define __initdata __section(".init.data")

#define barrier() asm volatile("" ::: "memory")
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

namespace vorix {
// Finds the record that embeds *member.
template <typename T, typename M>
inline T *container_of_impl(M *ptr, M T::*member)
{
	return reinterpret_cast<T *>(reinterpret_cast<char *>(ptr) -
				     reinterpret_cast<size_t>(&(static_cast<T *>(nullptr)->*member)));
}
} // namespace vorix
#define container_of(ptr, type, member) \
	reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, member))

#define READ_ONCE(x) (*const_cast<volatile decltype(x) *>(&(x)))
#define WRITE_ONCE(x, v) (*const_cast<volatile decltype(x) *>(&(x)) = (v))
