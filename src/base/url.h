// Percent-encoding for request paths and query strings.
//
// A path segment built from outside text (an id, a name) must stay one segment: after
// escaping it never contains "/" and is never "." or "..", which a server or client would
// treat as a path step. EscapePathSegment guarantees that for any input; PathSegment also
// refuses text that has no meaning as a segment or that looks like an escaped path step.
//
// Thread-safety: every function is pure and safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace mq {

// Percent-encodes (upper-case hex) every byte outside the unreserved characters
// A-Z a-z 0-9 "-" "." "_" "~". A segment made only of dots ("." or "..") has its dots
// encoded as "%2E" as well.
std::string EscapePathSegment(std::string_view raw);

// The escaped segment, or an error when `raw` is empty, contains "/", or is "." or ".."
// either as it stands or once percent-decoded (so "%2e%2e" and "a%2Fb" are refused too).
Result<std::string> PathSegment(std::string_view raw);

// Decodes %XX escapes; "+" stays "+". A "%" not followed by two hex digits is an error.
Result<std::string> UnescapePathSegment(std::string_view escaped);

// Form encoding of one key or value: unreserved bytes stay, " " becomes "+", everything
// else "%XX".
std::string QueryEscape(std::string_view raw);
// Inverse of QueryEscape: "+" becomes " ", %XX is decoded; a malformed escape is an error.
Result<std::string> QueryUnescape(std::string_view escaped);

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// "k1=v1&k2=v2" with keys and values QueryEscape'd, sorted by key (stable, so the values of
// a repeated key keep their order). Empty for no parameters.
std::string EncodeQuery(QueryParams params);
// Splits "k1=v1&k2" at "&" and the first "=" and decodes both sides; empty pieces are
// skipped and a key without "=" has an empty value. Any malformed escape is an error.
Result<QueryParams> ParseQuery(std::string_view query);

}  // namespace mq
