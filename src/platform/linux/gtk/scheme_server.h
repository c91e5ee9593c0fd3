// The app's own scheme: the built page's resources, and the page transport's pull and part
// addresses.
#pragma once

namespace mq::platform::gtk {

// An address inside the app: the app's scheme and host, nothing else.
bool insideApp(const char* uri);

}  // namespace mq::platform::gtk
