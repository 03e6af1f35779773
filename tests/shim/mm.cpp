// Host stand-ins for the memory code's tests: a printk that prints to
// stderr when no real one is linked (weak, so the log's own shim wins),
// and the mm_printk_capture buffer that tests read back.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vorix/printk.h>

namespace vorix_shim {
std::string mm_log;
}

namespace vorix {
__attribute__((weak)) int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	// The host C library does not know the kernel's %p extensions; drop
	// the extension letters so that the format stays valid.
	std::string f;
	for (const char *p = fmt; *p; p++) {
		f += *p;
		if (p[0] == '%' && p[1] == 'p') {
			f += 'p';
			p++;
			while ((p[1] >= 'A' && p[1] <= 'Z') || (p[1] >= 'a' && p[1] <= 'z'))
				p++;
		}
	}
	int n = vsnprintf(buf, sizeof(buf), f.c_str(), args);
	const char *text = buf;
	if (text[0] == '\001' && text[1])
		text += 2;
	vorix_shim::mm_log += text;
	return n;
}

__attribute__((weak)) int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}
} // namespace vorix

// Kernel page tables for vmalloc on the host: a map from page address to
// page record (nothing is really mapped).
#include <map>
#include <vorix/vmalloc.h>

namespace vorix_shim {
std::map<unsigned long, vorix::page *> vmalloc_ptes;
unsigned long vmalloc_tlb_flushes;
} // namespace vorix_shim

namespace vorix {
int vmalloc_map_pages(unsigned long start, unsigned long end, unsigned long prot, page **pages)
{
	for (unsigned long a = start, i = 0; a < end; a += PAGE_SIZE, i++) {
		if (vorix_shim::vmalloc_ptes.count(a) || !pages[i])
			return -12;
		vorix_shim::vmalloc_ptes[a] = pages[i];
	}
	return 0;
}

void vmalloc_unmap_range(unsigned long start, unsigned long end)
{
	for (unsigned long a = start; a < end; a += PAGE_SIZE)
		vorix_shim::vmalloc_ptes.erase(a);
}

page *vmalloc_pte_page(unsigned long addr)
{
	auto it = vorix_shim::vmalloc_ptes.find(addr & PAGE_MASK);
	return it == vorix_shim::vmalloc_ptes.end() ? nullptr : it->second;
}

void flush_tlb_kernel_range_all(unsigned long, unsigned long) { vorix_shim::vmalloc_tlb_flushes++; }
} // namespace vorix

#include <vorix/mm_util.h>
namespace vorix_shim {
// Host tests say what counts as the image's read-only data.
const char *rodata_start, *rodata_end;
} // namespace vorix_shim
namespace vorix {
bool is_kernel_rodata(unsigned long a)
{
	return a >= (unsigned long)vorix_shim::rodata_start && a < (unsigned long)vorix_shim::rodata_end;
}
} // namespace vorix
