// The kernel's virtual layout above the direct map (top down): fixed
// mappings, the CPU entry area, the persistent-kmap window, the vmalloc
// range. Bounds that depend on `high_memory` are computed at each use.
#pragma once
#include <asm/page.h>

#define FIXADDR_TOP 0xfffff000ul
#define CPU_ENTRY_AREA_BASE ((FIXADDR_TOP - 0x41f000ul) & 0xffc00000ul)
#define PKMAP_WINDOW_BASE (CPU_ENTRY_AREA_BASE - (8ul << 20))
#define VMALLOC_AREA_END (PKMAP_WINDOW_BASE - 0x2000ul)
#define VMALLOC_OFFSET (8ul << 20)
#define VMALLOC_AREA_START ((unsigned long)::vorix::high_memory + VMALLOC_OFFSET)
// kmap_local slots: fixed-mapping indexes 68 .. 68 + 16 x 8 - 1.
#define FIX_KMAP_BEGIN 68
#define FIX_KMAP_END (FIX_KMAP_BEGIN + 16 * 8 - 1)

// Page-table entry bits.
#define _PAGE_PRESENT 0x001ul
#define _PAGE_RW 0x002ul
#define _PAGE_USER 0x004ul
#define _PAGE_PWT 0x008ul
#define _PAGE_PCD 0x010ul
#define _PAGE_ACCESSED 0x020ul
#define _PAGE_DIRTY 0x040ul
#define _PAGE_PSE 0x080ul
#define _PAGE_GLOBAL 0x100ul
#define _PAGE_PROTNONE _PAGE_GLOBAL
#define PAGE_KERNEL 0x163ul
#define PAGE_KERNEL_RO 0x161ul
#define _KERNPG_TABLE 0x067ul

// Feature numbers and CR4 bits come from the processor layer.
#include <asm/cpufeature.h>

namespace vorix {
extern void *high_memory;
extern unsigned long __supported_pte_mask;
extern unsigned long __default_kernel_pte_mask;
}
