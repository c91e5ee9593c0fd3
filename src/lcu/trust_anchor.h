// The trust anchor of the game client's local API.
//
// The local API's certificate is verified against a root given as PEM text: by default the
// publisher's public root embedded at build time, in tests a root minted by the test. There is
// no unverified mode: without a usable anchor the client is not made at all.
//
// Thread-safety: pure functions over immutable data.
#pragma once

#include <string_view>

namespace mq::lcu {

// The PEM text embedded at build time.
std::string_view DefaultTrustAnchor();

// True when `pem` holds at least one certificate that parses, and nothing unparseable.
bool UsableTrustAnchor(std::string_view pem);

}  // namespace mq::lcu
