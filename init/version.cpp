// The version banner: release, builder, tool chain and build version, as
// recorded when the build was configured.
#include <generated/compile.h>
#include <vorix/version.h>

namespace vorix {
const char vorix_release[] = VORIX_RELEASE;
const char vorix_banner[] = "Vorix version " VORIX_RELEASE " (" VORIX_COMPILE_BY "@" VORIX_COMPILE_HOST
			    ") (" VORIX_COMPILER ") #" VORIX_BUILD_NUMBER " SMP PREEMPT_DYNAMIC "
			    VORIX_BUILD_DATE "\n";
} // namespace vorix
