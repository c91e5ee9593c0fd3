// Internal to core: the JSON input helpers, usable in the same file as the model records.
//
// base/json_read.h and base/json_write.h both define mq::json::detail::IsOptional and
// IsVector, so one file cannot include both; this header renames the reader's copies while
// including it. Drop it once the runtime layer shares one definition.
//
// Thread-safety: see base/json_read.h.
#pragma once

#include "base/json_write.h"

#define IsOptional IsOptionalForReading
#define IsVector IsVectorForReading
#include "base/json_read.h"
#undef IsVector
#undef IsOptional
