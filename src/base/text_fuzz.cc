// Outside text through the decoders: nothing crashes, and the invariants the callers rely
// on hold for any input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/text.h"
#include "base/url.h"

namespace {

// Dies through abort, which libFuzzer reports as a crash together with the input. Unlike assert,
// the test still runs when NDEBUG is defined.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  check(mq::ValidUtf8(mq::ToValidUtf8(in)));
  // The repair must keep the rune count: "a\xFF" decodes to two runes, and its repaired form,
  // where FF has grown to EF BF BD, also decodes to two.
  check(mq::DecodeUtf8(in).size() == mq::DecodeUtf8(mq::ToValidUtf8(in)).size());
  std::string_view trimmed = mq::TrimSpace(in);
  check(trimmed.empty() || in.find(trimmed) != std::string_view::npos);
  check(mq::TrimSpace(trimmed) == trimmed);
  std::string_view white = mq::TrimWhiteSpace(in);
  check(mq::TrimWhiteSpace(white) == white);
  // TrimSpace strips everything TrimWhiteSpace does and two code points more, so trimming white
  // space first must not change its result.
  check(mq::TrimSpace(white) == trimmed);
  std::string noBidi = mq::RemoveBidiMarks(in);
  check(mq::RemoveBidiMarks(noBidi) == noBidi);
  check(mq::ValidUtf8(noBidi));
  check(mq::EqualFold(in, mq::FoldCase(in)));

  std::string segment = mq::EscapePathSegment(in);
  check(segment.find('/') == std::string::npos && segment != "." && segment != "..");
  mq::Result<std::string> back = mq::UnescapePathSegment(segment);
  check(back.ok() && *back == in);
  (void)mq::PathSegment(in);
  (void)mq::ParseQuery(in);

  mq::Result<std::string> q = mq::QueryUnescape(mq::QueryEscape(in));
  check(q.ok() && *q == in);

  mq::Result<std::string> decoded = mq::Base64Decode(mq::Base64Encode(in));
  check(decoded.ok() && *decoded == in);
  mq::Result<std::string> raw = mq::Base64Decode(in);
  // An accepted input must be as long as its own re-encoding, so a decoder that silently skipped
  // characters would fail here.
  if (raw.ok()) check(mq::Base64Encode(*raw).size() == in.size());
  return 0;
}
