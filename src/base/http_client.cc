/*
 * Sends HTTPS requests through libcurl, with one worker thread per client driving a multi handle.
 * The calling thread builds a Transfer in prepare, queues it and sleeps; run adds it to the multi,
 * the libcurl callbacks fill in its response, and finish wakes the caller, where perform turns the
 * result code into a response or an error. The queues and the stop flag are shared under the
 * client's mutex, while the map of active transfers belongs to the worker. DoWithHead repeats this
 * once per redirect hop under one overall deadline, and Do turns a late body error into a failed
 * call.
 */
#include "base/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/http_client_internal.h"

namespace mq {
namespace {

// How long an idle worker waits in one poll; every change of its work wakes it sooner.
constexpr int kIdlePollMs = 60 * 1000;

// Works on ASCII letters alone and ignores the locale; other bytes pass unchanged.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  // Equal lengths are required first, which also keeps the index into b within range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // These are the punctuation characters HTTP allows in a token. A NUL is refused too, since the
  // view made from the literal does not include its terminator.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool validToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// A value with CR, LF or NUL would let outside text add header lines of its own.
bool validHeaderValue(std::string_view v) {
  // The explicit length of 3 keeps the NUL in the searched set; without it the view would end just
  // before that character.
  return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Stops at the first bad field. It runs on the client's extra headers in Create and again on the
// merged list in prepare.
Status validateHeaders(const HttpHeaders& headers) {
  for (const auto& f : headers.fields()) {
    if (!validToken(f.name)) return NewError("http: invalid header name");
    if (!validHeaderValue(f.value)) return NewError("http: invalid header value");
  }
  return Status::Ok();
}

// curl_global_init is not safe to race with other libcurl calls in older releases, so it runs
// once, the first time any client is made.
CURLcode globalInit() {
  // A local static is initialised once even when threads arrive together, and the others wait for
  // it. A failure is remembered too, so later calls return the same code.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

// The trailing side also drops the line end that libcurl leaves on a header line: " text/html\r\n"
// becomes "text/html". A blank value gives an empty string.
std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) {
    --e;
  }
  return std::string(s.substr(b, e - b));
}

// Owns a libcurl URL handle. The handle is null when it could not be allocated, so users test h
// before setting anything on it.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK) return std::nullopt;
    // The text was allocated by libcurl, so it is copied and then released with curl_free.
    std::string s(out);
    curl_free(out);
    return s;
  }
};

}  // namespace

void HttpHeaders::Add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void HttpHeaders::Set(std::string name, std::string value) {
  // This must come before the moves below, which would leave the name without a reliable value.
  // The new field goes to the end of the list.
  Remove(name);
  Add(std::move(name), std::move(value));
}

void HttpHeaders::Remove(std::string_view name) {
  // The name must not point into this list's own fields, because erasing moves them while the
  // comparison is still running.
  std::erase_if(fields_, [&](const Field& f) { return equalFold(f.name, name); });
}

std::optional<std::string> HttpHeaders::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (equalFold(f.name, name)) return f.value;
  }
  return std::nullopt;
}

// URLs that do not parse all give the empty string and would compare equal, so callers should
// compare parsed URLs, as FollowRedirect does after ResolveLocation.
std::string UrlOrigin(std::string_view url) {
  UrlHandle u;
  if (u.h == nullptr) return {};
  std::string s(url);
  if (curl_url_set(u.h, CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return {};
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  // The flag fills in the scheme's usual port, so a URL without a port and one that names 443 have
  // the same origin.
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return {};
  std::string origin;
  for (char c : *scheme) origin += lowerAscii(c);
  origin += "://";
  for (char c : *host) origin += lowerAscii(c);
  return origin + ":" + *port;
}

namespace {

// One transfer: an easy handle and what it collects. Owned jointly by the calling thread and
// the worker's queues; the easy handle is used only by the worker while it is in the multi.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string requestBody;
  HttpResponse response;
  size_t cap = kNoBodyCap;
  std::function<bool(int, const HttpHeaders&)> wantBody;
  bool headDone = false;  // the final answer's status and headers are in (worker thread)
  int headStatus = 0;
  // libcurl writes into this buffer through a plain pointer, so the Transfer must stay at one
  // address while the handle is in use.
  char errbuf[CURL_ERROR_SIZE] = {0};
  // Set by the cancelling thread and read by the worker when it takes the transfer from the queue,
  // which covers a cancel that comes before the add.
  std::atomic<bool> canceled{false};

  // Guards done, code and closed. The response is written without it and may be read by the caller
  // only after wait has returned.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  CURLcode code = CURLE_OK;
  bool closed = false;  // the client shut down under it

  ~Transfer() {
    // The handle goes first because it still refers to the header list.
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
  }

  // Storing the result under the lock also publishes what the callbacks wrote to the response
  // before it, so the thread leaving wait sees all of it.
  void finish(CURLcode c, bool clientClosed = false) {
    std::lock_guard lock(mu);
    done = true;
    code = c;
    closed = clientClosed;
    cv.notify_all();
  }

  void wait() {
    std::unique_lock lock(mu);
    // The condition handles a finish that came before the wait as well as spurious wake-ups.
    cv.wait(lock, [&] { return done; });
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    // The body never grows past the cap, so this cannot wrap around. With a cap of 10 and 8 bytes
    // held, room is 2: a chunk of 5 adds 2 bytes, sets truncated and returns 0. libcurl reports
    // that as a write error, which perform accepts because of the flag.
    size_t room = t->cap - t->response.body.size();
    if (len <= room) {
      t->response.body.append(data, len);
      return len;
    }
    // Past the cap: keep exactly the first `cap` bytes and stop reading.
    t->response.body.append(data, room);
    t->response.truncated = true;
    return 0;
  }

  // libcurl passes one complete header line per call, and a return value other than its length
  // ends the transfer.
  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    std::string_view line(data, len);
    switch (http_internal::ReadHeadLine(line, t->response.headers)) {
      case http_internal::HeadLine::kEnd: {
        // The end of a head. An interim 1xx answer is followed by another head.
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        // A 1xx head falls through without setting headDone, and the next status line clears the
        // fields it brought.
        if (status >= 200 || status == 0) {
          t->headDone = true;
          t->headStatus = static_cast<int>(status);
          if (t->wantBody && !t->wantBody(t->headStatus, t->response.headers)) {
            // This flag lets perform tell a declined body from a real write error and treat the
            // answer as a success.
            t->response.bodySkipped = true;
            return 0;  // ends the transfer here (CURLE_WRITE_ERROR)
          }
        }
        return len;
      }
      case http_internal::HeadLine::kStatusLine:
      case http_internal::HeadLine::kField:
      case http_internal::HeadLine::kIgnored:
        return len;
    }
    return len;
  }
};

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  // Driven by the worker alone while it runs; other threads call just curl_multi_wakeup on it,
  // which libcurl allows.
  CURLM* multi = nullptr;
  // Transfers refer to this list without copying it, so it is freed only after the worker has
  // ended.
  curl_slist* connectTo = nullptr;
  std::thread worker;

  std::mutex mu;
  std::deque<std::shared_ptr<Transfer>> toAdd;
  std::deque<std::shared_ptr<Transfer>> toCancel;
  bool stopping = false;

  // Worker thread only.
  std::map<CURL*, std::shared_ptr<Transfer>> active;

  ~Impl() {
    // The order matters: set the flag, wake the poll, join, and only then free the multi the
    // worker was using. There is no thread to join when Create failed before starting it.
    if (worker.joinable()) {
      {
        std::lock_guard lock(mu);
        stopping = true;
      }
      curl_multi_wakeup(multi);
      worker.join();
    }
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(connectTo);
  }

  void submit(const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(mu);
      toAdd.push_back(t);
    }
    // A wake-up sent while the worker is not polling is kept by libcurl and makes the next poll
    // return at once, so the new transfer is not left waiting.
    curl_multi_wakeup(multi);
  }

  // From an OnDone callback: never blocks beyond this short queue lock, which no canceller
  // holds.
  void cancel(const std::shared_ptr<Transfer>& t) {
    // The flag is set before queueing because the worker may handle the cancel before it has seen
    // the transfer. It then drops the cancel entry and relies on this flag when the add arrives.
    t->canceled.store(true);
    {
      std::lock_guard lock(mu);
      toCancel.push_back(t);
    }
    curl_multi_wakeup(multi);
  }

  void run() {
    for (;;) {
      std::deque<std::shared_ptr<Transfer>> adds, cancels;
      {
        std::lock_guard lock(mu);
        // Leaving before the swap keeps waiting transfers in the queue, where the code after the
        // loop finishes them.
        if (stopping) break;
        // Taking both queues at once keeps the lock short: callers can submit and cancel while
        // libcurl works.
        adds.swap(toAdd);
        cancels.swap(toCancel);
      }
      for (auto& t : adds) {
        if (t->canceled.load()) {
          t->finish(CURLE_ABORTED_BY_CALLBACK);
        } else if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
          t->finish(CURLE_FAILED_INIT);
        } else {
          active[t->easy] = t;
        }
      }
      // Cancels follow the adds, so a transfer that became active in this same round can still be
      // found and stopped.
      for (auto& t : cancels) {
        auto it = active.find(t->easy);
        if (it == active.end()) continue;  // already finished, or not yet added
        // The handle leaves the multi before finish, because the woken caller may use it straight
        // away.
        curl_multi_remove_handle(multi, t->easy);
        active.erase(it);
        t->finish(CURLE_ABORTED_BY_CALLBACK);
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // Both values are copied out first, since removing the handle invalidates the message.
        CURL* easy = msg->easy_handle;
        CURLcode code = msg->data.result;
        auto it = active.find(easy);
        curl_multi_remove_handle(multi, easy);
        if (it == active.end()) continue;
        // This reference keeps the transfer alive after its map entry is erased.
        auto t = it->second;
        active.erase(it);
        t->finish(code);
      }
      // Idle, nothing can happen until a transfer is added, cancelled or the client stops, and
      // each of those wakes the poll: a periodic wake-up of every client's worker would only
      // cost processor time while a game runs.
      curl_multi_poll(multi, nullptr, 0, active.empty() ? kIdlePollMs : 1000, nullptr);
    }
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi, easy);
      // The second argument marks a shutdown, which otherwise has the same result code as a
      // cancelled context.
      t->finish(CURLE_ABORTED_BY_CALLBACK, true);
    }
    active.clear();
    std::lock_guard lock(mu);
    // These never reached the multi, so there is no handle to remove, but without a finish their
    // callers would wait for ever.
    for (auto& t : toAdd) t->finish(CURLE_ABORTED_BY_CALLBACK, true);
    toAdd.clear();
    toCancel.clear();
  }

  Result<std::shared_ptr<Transfer>> prepare(const HttpRequest& req, long timeoutMs, size_t cap,
                                            bool dropCredentials);
  Result<HttpResponse> perform(const Context& ctx, const HttpRequest& req, long timeoutMs,
                               size_t cap, bool dropCredentials);
};

Result<std::shared_ptr<Transfer>> HttpClient::Impl::prepare(const HttpRequest& req, long timeoutMs,
                                                            size_t cap, bool dropCredentials) {
  auto t = std::make_shared<Transfer>();
  t->easy = curl_easy_init();
  if (t->easy == nullptr) return NewError("http: cannot create a transfer");
  t->cap = cap;
  t->wantBody = req.wantBody;
  t->response.url = req.url;
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  // Keeps libcurl from using signals for time-outs, which does not suit a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects come back as ordinary answers, and DoWithHead decides about them through
  // FollowRedirect.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Debian's libcurl also trusts the CA folder (and its bundle) even when an anchor is given.
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  if (options.trust.kind == TrustAnchor::Kind::kPemText) {
    // libcurl copies the text and does not write to it, so the const_cast is harmless and the blob
    // may go out of scope.
    curl_blob blob{const_cast<char*>(options.trust.value.data()), options.trust.value.size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);  // no built-in bundle beside the anchor
  } else if (options.trust.kind == TrustAnchor::Kind::kPemFile) {
    curl_easy_setopt(e, CURLOPT_CAINFO, options.trust.value.c_str());
  }
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  // The star matches every host, so proxy settings from the environment are not used either.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (connectTo != nullptr) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo);
  // Zero means no time-out here; DoWithHead fails the request itself when its remaining time has
  // come down to zero.
  if (timeoutMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  // A plain pointer: the caller's and the worker's shared references keep the Transfer alive while
  // callbacks can run.
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());

  if (!validToken(req.method)) return NewError("http: invalid method");
  if (req.method == "HEAD") {
    // Changing the method name alone would leave libcurl waiting for a body that a HEAD answer
    // does not have.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET" || req.body) {
    // Setting a body below switches libcurl to POST, so the name must be given for the other
    // methods, including a GET with a body.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    // libcurl keeps a pointer to the body and does not copy it, so the bytes must live in the
    // Transfer.
    t->requestBody = *req.body;
    // With an explicit size the body may contain NUL bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t->requestBody.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->requestBody.data());
  }

  HttpHeaders headers = options.extraHeaders;
  // All names are removed before any field is added. In a single loop, the second of two request
  // fields with the same name would delete the first.
  for (const auto& f : req.headers.fields()) headers.Remove(f.name);
  for (const auto& f : req.headers.fields()) headers.Add(f.name, f.value);
  // FollowRedirect strips the request's own fields; doing it again after the merge also catches
  // credentials from the client's extra headers.
  if (dropCredentials) {
    headers.Remove("Authorization");
    headers.Remove("Cookie");
    headers.Remove("Proxy-Authorization");
  }
  if (Status s = validateHeaders(headers); !s.ok()) return s.error();
  auto append = [&](const std::string& line) {
    // On failure the append returns null and leaves the old list intact, which the Transfer still
    // owns and frees.
    curl_slist* next = curl_slist_append(t->headerList, line.c_str());
    if (next != nullptr) t->headerList = next;
    return next != nullptr;
  };
  bool ok = true;
  for (const auto& f : headers.fields()) {
    // "Name;" is libcurl's way to send a field with an empty value.
    ok = ok && append(f.value.empty() ? f.name + ";" : f.name + ": " + f.value);
  }
  // libcurl would add a form content type to a body and an Expect to a large one.
  if (req.body && !headers.Has("Content-Type")) ok = ok && append("Content-Type:");
  // A name with a colon and no value tells libcurl to leave out the field it would add by itself.
  if (!headers.Has("Expect")) ok = ok && append("Expect:");
  if (!ok) return NewError("http: cannot build the request headers");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
  return t;
}

Result<HttpResponse> HttpClient::Impl::perform(const Context& ctx, const HttpRequest& req,
                                               long timeoutMs, size_t cap, bool dropCredentials) {
  auto prepared = prepare(req, timeoutMs, cap, dropCredentials);
  if (!prepared.ok()) return prepared.error();
  std::shared_ptr<Transfer> t = std::move(*prepared);
  {
    // Registered before the submit, so a context that ends in between is not missed. The callback
    // holds its own reference to the transfer.
    OnDoneRegistration reg = ctx.OnDone([this, t] { cancel(t); });
    submit(t);
    t->wait();
  }
  auto status = [&] {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
  };
  Error err;
  // Tested first because a shutdown and a cancelled context share one result code. A write error
  // then counts as success only if our callbacks caused it by cutting or declining the body, and
  // an ended context takes precedence over libcurl's own code.
  if (t->closed) {
    err = NewError("http: client closed");
  } else if (t->code == CURLE_OK ||
             (t->code == CURLE_WRITE_ERROR && (t->response.truncated || t->response.bodySkipped))) {
    t->response.status = status();
    return std::move(t->response);
  } else if (Error ended = ctx.Err()) {
    err = ended;
  } else if (t->code == CURLE_OPERATION_TIMEDOUT) {
    err = NetworkTimeout("http: request timed out");
  } else {
    std::string text = std::string("http: ") + curl_easy_strerror(t->code);
    if (t->errbuf[0] != '\0') text += std::string(": ") + t->errbuf;
    err = NewError(text);
  }
  // The worker is done with the transfer (it finished under the transfer's lock), so what its
  // callbacks wrote is safe to read here.
  if (!t->headDone) return err;
  t->response.status = t->headStatus;
  t->response.bodyError = err;
  return std::move(t->response);
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

Result<std::unique_ptr<HttpClient>> HttpClient::Create(HttpClientOptions options) {
  if (globalInit() != CURLE_OK) return NewError("http: libcurl did not initialise");
  switch (options.trust.kind) {
    case TrustAnchor::Kind::kSystem:
      break;
    case TrustAnchor::Kind::kPemText:
      // Looks for the marker only and does not parse the certificate.
      if (options.trust.value.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return NewError("http: the trust anchor holds no certificate");
      }
      break;
    case TrustAnchor::Kind::kPemFile: {
      // Opened just to prove that it can be read; libcurl is given the path and opens the file
      // itself.
      std::ifstream in(options.trust.value, std::ios::binary);
      if (!in) return NewError("http: the trust anchor file cannot be read");
      break;
    }
  }
  if (Status s = validateHeaders(options.extraHeaders); !s.ok()) return s.error();
  // FollowRedirect calls the hook without testing it, and calling an empty std::function throws.
  if (options.redirects.mode == RedirectPolicy::Mode::kHook && !options.redirects.hook) {
    return NewError("http: redirect hook missing");
  }

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  for (const auto& c : impl->options.connectTo) {
    // The colon separates the four parts of an entry, so one inside a host would shift the rest.
    // Host a.test with port 443 sent to b.test with port 8443 becomes "a.test:443:b.test:8443".
    if (c.host.find_first_of(":\r\n") != std::string::npos ||
        c.connectHost.find_first_of(":\r\n") != std::string::npos) {
      return NewError("http: invalid connect-to entry");
    }
    std::string entry = c.host + ":" + std::to_string(c.port) + ":" + c.connectHost + ":" +
                        std::to_string(c.connectPort);
    curl_slist* next = curl_slist_append(impl->connectTo, entry.c_str());
    if (next == nullptr) return NewError("http: cannot build the connect-to list");
    impl->connectTo = next;
  }
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) return NewError("http: cannot create the connection pool");
  curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, impl->options.maxIdleConnections);
  Impl* raw = impl.get();
  // Started last, when the multi and the options are complete. The raw pointer stays valid because
  // moving the unique_ptr does not move the Impl, and its destructor joins the thread.
  impl->worker = std::thread([raw] { raw->run(); });
  return std::make_unique<HttpClient>(std::move(impl));
}

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& request) {
  auto res = DoWithHead(ctx, request);
  if (res.ok() && res->bodyError) return res->bodyError;
  return res;
}

Result<HttpResponse> HttpClient::DoWithHead(const Context& ctx, const HttpRequest& request) {
  if (Error err = ctx.Err()) return err;
  if (!http_internal::IsHttps(request.url)) return NewError("http: only https URLs are allowed");
  const HttpClientOptions& opts = impl_->options;
  // A cap of 0 given by the request is an override too, not a missing value.
  const size_t cap = request.bodyCap.value_or(opts.bodyCap);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // One deadline covers all hops: with a 10 second time-out and 4 seconds spent on the first hop,
  // the second gets about 6000 milliseconds. The steady clock ignores changes of the system time.
  if (opts.timeout.count() > 0) deadline = std::chrono::steady_clock::now() + opts.timeout;

  // Redirects rewrite the URL, method, headers and body, so they work on a copy of the caller's
  // request.
  HttpRequest cur = request;
  bool crossed = false;  // a redirect left the first origin: the client's credentials stay home
  for (int hop = 0;; ++hop) {
    long timeoutMs = 0;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      // Less than a millisecond left rounds down to 0, which must fail here because prepare would
      // take 0 as no time-out.
      if (left.count() <= 0) return NetworkTimeout("http: request timed out");
      timeoutMs = static_cast<long>(left.count());
    }
    auto res = impl_->perform(ctx, cur, timeoutMs, cap, crossed);
    // A redirect answer whose body failed is returned with its error and not followed.
    if (!res.ok() || res->bodyError) return res;
    auto follow = http_internal::FollowRedirect(opts.redirects, *res, hop, cur, crossed);
    if (!follow.ok()) return follow.error();
    // False means that this answer is the final one; true means that cur now describes the next
    // request.
    if (!*follow) return res;
  }
}

namespace http_internal {

HeadLine ReadHeadLine(std::string_view line, HttpHeaders& headers) {
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new status line (after an interim 1xx answer): only the last answer's fields count.
    headers = HttpHeaders();
    return HeadLine::kStatusLine;
  }
  if (line == "\r\n" || line == "\n") return HeadLine::kEnd;
  // Splits at the first colon, so a value may contain more of them, as a Location with a full URL
  // does. Lines without a colon or without a name are skipped and do not fail the transfer.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return HeadLine::kIgnored;
  headers.Add(std::string(line.substr(0, colon)), trimSpace(line.substr(colon + 1)));
  return HeadLine::kField;
}

std::optional<std::string> ResolveLocation(const std::string& base, const std::string& location) {
  UrlHandle u;
  if (u.h == nullptr) return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one resolves it against the first: a base path
  // /x/y and the location "z" give /x/z.
  if (curl_url_set(u.h, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return u.get(CURLUPART_URL);
}

bool IsHttps(std::string_view url) {
  // The size test demands at least one character after the scheme.
  return url.size() > 8 && equalFold(url.substr(0, 8), "https://");
}

bool IsRedirect(int status) {
  // Other 3xx codes, such as 304, are ordinary answers.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Each return of false or an error comes before the first change to cur and crossed, so both are
// untouched unless the result is true.
Result<bool> FollowRedirect(const RedirectPolicy& policy, const HttpResponse& res, int hop,
                            HttpRequest& cur, bool& crossed) {
  if (policy.mode == RedirectPolicy::Mode::kNone || !IsRedirect(res.status)) return false;
  auto location = res.headers.Get("Location");
  if (!location) return false;
  auto next = ResolveLocation(cur.url, *location);
  if (!next) return NewError("http: invalid redirect location");
  // Only https is ever followed; anything else is handed back like a foreign origin.
  if (!IsHttps(*next)) return false;
  const bool sameOrigin = UrlOrigin(*next) == UrlOrigin(cur.url);
  // Tested before the hop limit, so an answer pointing to another origin is handed back even when
  // the hops are used up.
  if (policy.mode == RedirectPolicy::Mode::kSameOrigin && !sameOrigin) return false;
  // hop counts from 0: with a limit of 10, hop 9 is still followed and hop 10 fails. A limit of 0
  // refuses the first redirect.
  if (hop + 1 > policy.maxHops) {
    return NewError("http: stopped after " + std::to_string(policy.maxHops) + " redirects");
  }
  if (policy.mode == RedirectPolicy::Mode::kHook) {
    // The step refers to the response and the URL without copying them, so the hook must not keep
    // it after returning.
    RedirectStep step{res, *next, hop + 1};
    if (policy.hook(step) == RedirectAction::kReturnResponse) return false;
  }
  if (!sameOrigin) {
    // Credentials stay with the origin they were meant for.
    cur.headers.Remove("Authorization");
    cur.headers.Remove("Cookie");
    cur.headers.Remove("Proxy-Authorization");
    // Not reset on a later hop, so a redirect back to the first origin does not bring the
    // credentials back.
    crossed = true;
  }
  const int s = res.status;
  // A 303 turns every method but HEAD into GET, while 301 and 302 do so for POST alone: a PUT
  // answered with 302 stays a PUT with its body. 307 and 308 change nothing.
  if ((s == 303 && cur.method != "HEAD") || ((s == 301 || s == 302) && cur.method == "POST")) {
    cur.method = "GET";
    cur.body.reset();
    // Both fields described the body that was just dropped.
    cur.headers.Remove("Content-Type");
    cur.headers.Remove("Content-Length");
  }
  // Replaced last, as the origin comparison above needed the old URL. The next relative location
  // resolves against this one.
  cur.url = std::move(*next);
  return true;
}

}  // namespace http_internal
}  // namespace mq
