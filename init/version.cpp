// The version banner: release, builder, tool chain and build version, as
// recorded when the build was configured.
#include <generated/compile.h>
#include <vorix/utsname.h>
#include <vorix/version.h>

namespace vorix {
const char vorix_release[] = VORIX_RELEASE;
const char vorix_banner[] = "Vorix version " VORIX_RELEASE " (" VORIX_COMPILE_BY "@" VORIX_COMPILE_HOST
			    ") (" VORIX_COMPILER ") #" VORIX_BUILD_NUMBER " SMP PREEMPT_DYNAMIC "
			    VORIX_BUILD_DATE "\n";

// The machine starts as the oldest processor the kernel runs on; the
// processor set-up raises its second character to the family it found.
uts_namespace init_uts_ns = { { "Vorix", "(none)", VORIX_RELEASE,
				"#" VORIX_BUILD_NUMBER " SMP PREEMPT_DYNAMIC " VORIX_BUILD_DATE, "i386", "(none)" } };
} // namespace vorix
