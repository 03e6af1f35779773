// The page-frame interface the data-movement library uses: page records,
// frame and address conversions, local and persistent mappings, page
// references and whole-page allocation, from the page allocator's own
// headers, plus the folio view this library takes of a compound page.
#pragma once
#include <vorix/highmem.h>
#include <vorix/mm.h>

namespace vorix {
using folio = page;
inline size_t folio_size(const folio *f) { return PAGE_SIZE << compound_order(f); }
inline folio *page_folio(const page *p) { return compound_head(p); }
inline unsigned long folio_page_idx(const folio *f, const page *p) { return p - f; }
} // namespace vorix
