// Error numbers encoded in pointers: the top 4095 addresses stand for -1..-4095.
#pragma once
#include <vorix/errno.h>
#include <vorix/compiler.h>

namespace vorix {
template <typename T = void>
inline T *ERR_PTR(long error) { return reinterpret_cast<T *>(error); }
inline long PTR_ERR(const void *ptr) { return reinterpret_cast<long>(ptr); }
inline bool IS_ERR(const void *ptr) { return unlikely(IS_ERR_VALUE(ptr)); }
inline bool IS_ERR_OR_NULL(const void *ptr) { return unlikely(!ptr) || IS_ERR(ptr); }
inline int PTR_ERR_OR_ZERO(const void *ptr) { return IS_ERR(ptr) ? (int)PTR_ERR(ptr) : 0; }
} // namespace vorix
