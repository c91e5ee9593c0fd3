#include "base/error.h"

namespace mq {

std::string Error::Text() const { return node_ ? node_->Message() : std::string(); }

std::string TextError::Message() const {
  if (!cause()) return text_;
  if (text_.empty()) return cause().Text();
  return text_ + ": " + cause().Text();
}

CompoundError::CompoundError(std::vector<Error> members) : members_(std::move(members)) {}

std::string CompoundError::Message() const {
  std::string out;
  for (const Error& e : members_) {
    if (!out.empty()) out += "\n";
    out += e.Text();
  }
  return out;
}

Error NewError(std::string text) {
  return MakeError<TextError>(ErrorKind::kOther, std::move(text));
}
Error Wrap(Error cause, std::string text) {
  if (!cause) return {};
  // The wrapper is kind-neutral; Is() finds the cause's kind through the chain.
  return MakeError<TextError>(ErrorKind::kOther, std::move(text), std::move(cause));
}
Error NetworkTimeout(std::string text) {
  return MakeError<TextError>(ErrorKind::kNetworkTimeout, std::move(text));
}
Error JsonSyntaxError(std::string text) {
  return MakeError<TextError>(ErrorKind::kJsonSyntax, std::move(text));
}
Error JsonTypeError(std::string text) {
  return MakeError<TextError>(ErrorKind::kJsonType, std::move(text));
}

Error Join(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (Error& e : errors) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return {};
  if (kept.size() == 1) return kept.front();
  return MakeError<CompoundError>(std::move(kept));
}

const Error& Canceled() {
  static const Error err = MakeError<TextError>(ErrorKind::kCanceled, "context canceled");
  return err;
}
const Error& DeadlineExceeded() {
  static const Error err =
      MakeError<TextError>(ErrorKind::kDeadlineExceeded, "context deadline exceeded");
  return err;
}

// Error trees are built by our own code and are shallow, but a bound keeps a pathological
// chain from exhausting the stack.
static const ErrorNode* findNode(const Error& err,
                                 const std::function<bool(const ErrorNode&)>& match, int depth) {
  const ErrorNode* n = err.node();
  if (n == nullptr || depth > 256) return nullptr;
  if (match(*n)) return n;
  if (const ErrorNode* found = findNode(n->cause(), match, depth + 1)) return found;
  if (const auto* members = n->Members()) {
    for (const Error& m : *members) {
      if (const ErrorNode* found = findNode(m, match, depth + 1)) return found;
    }
  }
  return nullptr;
}

const ErrorNode* FindNode(const Error& err, const std::function<bool(const ErrorNode&)>& match) {
  return findNode(err, match, 0);
}

bool Is(const Error& err, ErrorKind kind) {
  if (kind == ErrorKind::kOther) {
    // Wrappers are of kind "other" too; a tree is an "other" error only when no node in it
    // has a specific kind.
    return err && FindNode(err, [](const ErrorNode& n) {
                    return n.kind() != ErrorKind::kOther;
                  }) == nullptr;
  }
  return FindNode(err, [kind](const ErrorNode& n) { return n.kind() == kind; }) != nullptr;
}

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  const ErrorNode* t = target.node();
  return FindNode(err, [t](const ErrorNode& n) { return &n == t; }) != nullptr;
}

}  // namespace mq
