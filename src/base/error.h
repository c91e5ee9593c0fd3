// Error values for the whole program.
//
// `mq::Error` is a cheap-to-copy handle to an immutable, polymorphic error node. A default
// constructed Error means "no error". Nodes may carry a cause (wrapping) and a compound node
// carries several members; `Is` and `As` search the whole tree, cause first then members.
//
// Thread-safety: Error handles and their nodes are immutable and may be shared freely.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mq {

enum class ErrorKind {
  kCanceled,
  kDeadlineExceeded,
  kNetworkTimeout,
  kJsonSyntax,
  kJsonType,
  kOther,
};

class ErrorNode;

class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // True when this holds an error.
  explicit operator bool() const { return node_ != nullptr; }
  bool IsNull() const { return node_ == nullptr; }

  // The whole text, causes included ("outer: inner"). Empty for no error.
  std::string Text() const;

  const ErrorNode* node() const { return node_.get(); }
  const std::shared_ptr<const ErrorNode>& shared_node() const { return node_; }

  // Identity: two handles are equal when they point at the same node. This is what makes a
  // sentinel such as ErrNotFound comparable with Is().
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

class ErrorNode {
 public:
  explicit ErrorNode(ErrorKind kind = ErrorKind::kOther, Error cause = {})
      : kind_(kind), cause_(std::move(cause)) {}
  virtual ~ErrorNode() = default;
  ErrorNode(const ErrorNode&) = delete;
  ErrorNode& operator=(const ErrorNode&) = delete;

  // The full text of this node, including its cause where the node chooses to show it.
  virtual std::string Message() const = 0;
  // Members of a compound error; empty for other nodes.
  virtual const std::vector<Error>* Members() const { return nullptr; }

  ErrorKind kind() const { return kind_; }
  const Error& cause() const { return cause_; }

 private:
  ErrorKind kind_;
  Error cause_;
};

// A node with a text of its own; with a cause the text reads "text: cause".
class TextError : public ErrorNode {
 public:
  TextError(ErrorKind kind, std::string text, Error cause = {})
      : ErrorNode(kind, std::move(cause)), text_(std::move(text)) {}
  std::string Message() const override;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Several errors at once; each member is searched by Is and As.
class CompoundError : public ErrorNode {
 public:
  explicit CompoundError(std::vector<Error> members);
  std::string Message() const override;
  const std::vector<Error>* Members() const override { return &members_; }

 private:
  std::vector<Error> members_;
};

// Constructors of the plain kinds.
Error NewError(std::string text);
// A plain error from a text of the catalog.
inline Error PlainError(std::string_view text) { return NewError(std::string(text)); }
Error Wrap(Error cause, std::string text);  // "text: cause"; Is/As see through it.
Error NetworkTimeout(std::string text = "network time-out");
Error JsonSyntaxError(std::string text);
Error JsonTypeError(std::string text);
// Joins the non-null errors; null when none, the one error when only one.
Error Join(std::vector<Error> errors);

// The process-wide errors a context reports when it ends.
const Error& Canceled();
const Error& DeadlineExceeded();

// True when any node in the tree has this kind.
bool Is(const Error& err, ErrorKind kind);
// True when any node in the tree is the very node of `target` (a sentinel).
bool Is(const Error& err, const Error& target);

// The first node in the tree (depth first: the node, its cause, then its members) that
// `match` accepts, or null.
const ErrorNode* FindNode(const Error& err, const std::function<bool(const ErrorNode&)>& match);

// The first node of type T in the tree, or null.
template <class T>
const T* As(const Error& err) {
  return dynamic_cast<const T*>(FindNode(
      err, [](const ErrorNode& node) { return dynamic_cast<const T*>(&node) != nullptr; }));
}

// Builds an error of a custom node type: MakeError<MyNode>(args...).
template <class T, class... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

}  // namespace mq
