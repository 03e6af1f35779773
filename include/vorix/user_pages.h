// What the I/O vector iterator uses of the address-space and x86 layers:
// faulting user pages in, the copy that must not fault, the non-temporal
// user copy, and taking references on or pinning user pages.
#pragma once
#include <vorix/types.h>
#include <vorix/uaccess.h>

#define FOLL_WRITE 0x01
#define FOLL_NOFAULT 0x80
#define FOLL_PCI_P2PDMA 0x100000

namespace vorix {
struct page;

// Bytes that could not be faulted in (0 = all).
size_t fault_in_readable(const char __user *uaddr, size_t size);
size_t fault_in_safe_writeable(const char __user *uaddr, size_t size);
// 0 or -EFAULT; never a partial copy.
long copy_to_user_nofault(void __user *dst, const void *src, size_t size);
unsigned long __copy_from_user_ll_nocache_nozero(void *to, const void __user *from, unsigned long n);
int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, page **pages);
int pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, page **pages);
void unpin_user_page(page *p);
} // namespace vorix
