/*
 * Creates coded errors through a process-wide factory held in an atomic, falling back to
 * CodedError when none is set; CodedErrorCode returns an empty string without a CodedError.
 */
#include "core/code_error.h"

#include <atomic>

namespace mq::core {

namespace {
std::atomic<CodeErrorFactory> gFactory{nullptr};
}  // namespace

void SetCodeErrorFactory(CodeErrorFactory factory) { gFactory.store(factory); }

Error CodeError(std::string_view code) {
  if (CodeErrorFactory f = gFactory.load()) return f(code);
  return MakeError<CodedError>(std::string(code));
}

std::string CodedErrorCode(const Error& err) {
  const CodedError* node = As<CodedError>(err);
  return node ? node->code() : std::string();
}

}  // namespace mq::core
