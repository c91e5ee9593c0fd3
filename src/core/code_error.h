// Errors that carry a code of the application's error catalog, for the rules of this
// component (for example "InvalidRiotID").
//
// Thread-safety: plain functions.
#pragma once

#include <string>
#include <string_view>

#include "apperrors/apperrors.h"
#include "base/error.h"

namespace mq::core {

inline Error CodeError(std::string_view code) { return apperrors::New(code); }

// The catalog code an error converts to ("Unexpected" for an error without one; "" for none).
inline std::string CodedErrorCode(const Error& err) { return apperrors::CodeOf(err); }

}  // namespace mq::core
