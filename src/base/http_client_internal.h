// The parts of HttpClient that read what a server sends back: one line of an answer's head,
// and where a redirect answer leads the next request.
//
// Internal to base: kept apart from the transfers so that they are tested and fuzzed alone.
// Thread-safety: pure functions on values the caller owns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"
#include "base/result.h"

namespace mq::http_internal {

enum class HeadLine {
  kStatusLine,  // "HTTP/...": a new answer begins; the fields so far are dropped
  kEnd,         // the empty line that ends a head
  kField,       // "Name: value", added to the headers
  kIgnored,     // anything else (no colon, or an empty name)
};

// Reads one line of a head as libcurl hands it over (its line end included). A field's value
// is trimmed of surrounding blanks and of the line end.
HeadLine ReadHeadLine(std::string_view line, HttpHeaders& headers);

// `location` resolved against `base`, the URL that answered; nothing when either does not
// parse.
std::optional<std::string> ResolveLocation(const std::string& base, const std::string& location);

bool IsHttps(std::string_view url);
bool IsRedirect(int status);

// What a redirect answer means for the request `cur` that got it, the `hop`-th answer of the
// call (0 for the first). false: the answer is the call's result. true: `cur` has become the
// next request (its URL, and its method and body as the status asks); once the call has left
// its first origin, `crossed` is set and the credentials are gone from `cur`. An error ends
// the call (a location that does not parse, one redirect more than the policy allows).
Result<bool> FollowRedirect(const RedirectPolicy& policy, const HttpResponse& res, int hop,
                            HttpRequest& cur, bool& crossed);

}  // namespace mq::http_internal
