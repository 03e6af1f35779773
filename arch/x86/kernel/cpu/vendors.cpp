// The vendor table in lookup order. Vendors whose own set-up is not built
// yet carry their names and legacy model names only.
#include <asm/cpu_vendor.h>

namespace vorix {
namespace {
const x86_legacy_names amd_names[] = {
	{ 4, { nullptr, nullptr, nullptr, "486 DX/2", nullptr, nullptr, nullptr, "486 DX/2-WB", "486 DX/4",
	       "486 DX/4-WB", nullptr, nullptr, nullptr, nullptr, "Am5x86-WT", "Am5x86-WB" } },
};
const x86_legacy_names vortex_names[] = {
	{ 5, { nullptr, nullptr, "Vortex86DX", nullptr, nullptr, nullptr, nullptr, nullptr, "Vortex86MX" } },
	{ 6, { "Vortex86EX" } },
};

const x86_cpu_vendor_ops amd_vendor_ops = { "AMD", { "AuthenticAMD", nullptr }, nullptr, nullptr, nullptr,
					    nullptr, nullptr, X86_VENDOR_AMD, nullptr, amd_names, 1 };
const x86_cpu_vendor_ops hygon_vendor_ops = { "Hygon", { "HygonGenuine", nullptr }, nullptr, nullptr,
					      nullptr, nullptr, nullptr, X86_VENDOR_HYGON, nullptr, nullptr, 0 };
const x86_cpu_vendor_ops centaur_vendor_ops = { "Centaur", { "CentaurHauls", nullptr }, nullptr, nullptr,
						nullptr, nullptr, nullptr, X86_VENDOR_CENTAUR, nullptr, nullptr, 0 };
const x86_cpu_vendor_ops transmeta_vendor_ops = { "Transmeta", { "GenuineTMx86", "TransmetaCPU" },
						  nullptr, nullptr, nullptr, nullptr, nullptr,
						  X86_VENDOR_TRANSMETA, nullptr, nullptr, 0 };
const x86_cpu_vendor_ops zhaoxin_vendor_ops = { "zhaoxin", { "  Shanghai  ", nullptr }, nullptr, nullptr,
						nullptr, nullptr, nullptr, X86_VENDOR_ZHAOXIN, nullptr, nullptr, 0 };
const x86_cpu_vendor_ops vortex_vendor_ops = { "Vortex", { "Vortex86 SoC", nullptr }, nullptr, nullptr,
					       nullptr, nullptr, nullptr, X86_VENDOR_VORTEX, nullptr, vortex_names, 2 };
} // namespace

const x86_cpu_vendor_ops *const x86_cpu_vendors[] = {
	&intel_vendor_ops, &amd_vendor_ops, &hygon_vendor_ops, &centaur_vendor_ops,
	&transmeta_vendor_ops, &zhaoxin_vendor_ops, &vortex_vendor_ops,
};
const size_t x86_cpu_vendors_count = sizeof(x86_cpu_vendors) / sizeof(x86_cpu_vendors[0]);
} // namespace vorix
