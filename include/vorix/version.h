// The release and the version banner of this build.
#pragma once

namespace vorix {
extern const char vorix_release[];
extern const char vorix_banner[];
} // namespace vorix
