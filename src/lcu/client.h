// Client: the connection to the game client's local API.
//
// A Client is made by discovery and read-only afterwards: the HTTP client that carries every
// local request (shared by copies) and the credentials. Its text forms never show the
// password.
//
// Thread-safety: a Client may be used by any number of tasks at once.
#pragma once

#include <memory>

#include "lcu/credentials.h"

namespace mq {
class HttpClient;
}

namespace mq::lcu {

class Client {
 public:
  Client(std::shared_ptr<HttpClient> http, Credentials cred)
      : HTTP(std::move(http)), Cred(std::move(cred)) {}

  std::shared_ptr<HttpClient> HTTP;
  Credentials Cred;
};

}  // namespace mq::lcu
