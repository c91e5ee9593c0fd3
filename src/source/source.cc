/*
 * Builds the shared not-connected error on first use and keeps returning that same object.
 */
#include "source/source.h"

#include "core/code_error.h"

namespace mq::source {

const Error& ErrNotConnected() {
  static const Error err = core::CodeError("ClientNotRunning");
  return err;
}

}  // namespace mq::source
