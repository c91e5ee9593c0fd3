// The sampler's seams, for NewResources and the tests: the sampler over any reading function,
// and the reading of the own process tree over any process counters.
//
// Thread-safety: as resources.h; readResources is safe from any thread when its counters are.
#pragma once

#include <memory>

#include "diagnostics/resources.h"
#include "processstats/counters.h"

namespace mq::diagnostics {

// A sampler with intervalMs 5000 and logicalProcessors = max(processors, 1), inactive. One
// built unsupported never samples.
std::unique_ptr<Resources> newResources(ReadingFunc read, bool supported, int processors);

// One reading of the current process and its descendants: at most kResourceProcessLimit
// processes, the lowest descendant ids first; a descendant that cannot be read, or that was
// created before the own process (an unrelated process reusing a descendant's id), is left out
// and makes the reading partial.
Result<resourceReading> readResources(const processstats::ProcessCounters& counters);

}  // namespace mq::diagnostics
