// Errors that carry a code of the application's error catalog.
//
// The catalog and its error type live in their own component; this component only needs to
// make such errors (for example "InvalidRiotID"). CodeError makes one through a factory the
// start-up installs once; until then (and in tests) it makes a CodedError node whose text is
// the code, which a reader can still recognise by its code.
//
// Thread-safety: CodeError may be called from any thread. SetCodeErrorFactory is meant for
// start-up, before other threads run; it is nevertheless safe to call at any time.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace mq::core {

// The stand-in node used while no factory is installed.
class CodedError : public ErrorNode {
 public:
  explicit CodedError(std::string code) : code_(std::move(code)) {}
  std::string Message() const override { return code_; }
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

using CodeErrorFactory = Error (*)(std::string_view code);

// Installs the factory; null restores the stand-in.
void SetCodeErrorFactory(CodeErrorFactory factory);

// An error of that catalog code.
Error CodeError(std::string_view code);

// The code of the first coded error in the chain made by the stand-in, or "".
std::string CodedErrorCode(const Error& err);

}  // namespace mq::core
