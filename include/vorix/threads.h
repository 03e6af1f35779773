// The most processors one build supports. Every array or mask sized by
// processor count takes its size from here.
#pragma once

#define NR_CPUS 8
