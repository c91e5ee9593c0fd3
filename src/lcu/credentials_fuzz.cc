// Outside text through the lockfile parser and the command line's split and parser: nothing
// crashes, and whatever parses is usable credentials.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lcu/credentials.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkCredentials(const mq::Result<mq::lcu::Credentials>& got) {
  if (!got.ok()) return;
  check(got->Port >= 1 && got->Port <= 65535);
  check(!got->Password.empty());
  // The text form does not depend on the password.
  mq::lcu::Credentials other = *got;
  other.Password = "x";
  check(mq::lcu::ToString(*got) == mq::lcu::ToString(other));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  mq::Result<mq::lcu::Credentials> lockfile = mq::lcu::ParseLockfile(in);
  checkCredentials(lockfile);
  if (lockfile.ok()) check(lockfile->Password.find(':') == std::string::npos);

  // The command line as the process table reads it; joined again it gives the text back.
  auto args = mq::lcu::SplitCommandLine(in);
  if (!args.ok()) {
    check(in.empty() || in.size() > mq::lcu::kMaxCommandLineBytes);
    return 0;
  }
  check(!args->empty());
  std::string joined;
  for (size_t i = 0; i < args->size(); ++i) {
    if (i > 0) joined += '\0';
    joined += (*args)[i];
  }
  check(joined == in || joined + '\0' == in);
  mq::Result<mq::lcu::Credentials> cmd = mq::lcu::ParseConnectionArgs(*args);
  checkCredentials(cmd);
  if (cmd.ok())
    check(cmd->Password.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  return 0;
}
