// The error value used across veskd: a short English text that may reach a
// client unchanged, plus a kind so callers can tell a missing file from other
// failures without parsing the text. Results are std::expected<T, Error>.
//
// Error values are plain copyable values; they are safe to pass between threads.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class Error {
 public:
  // kUnsupported: the operation is not one that this object can do at all
  // (a view that cannot tell an operating-system path, say).
  // kHelpRequested: the command line asked for the usage text (-h), which a
  // program shows without reporting an error.
  // kIncorrect: a check was made and the value failed it (a wrong answer),
  // as against a check that could not be made at all.
  // kOutOfRange: every part of what was asked for lies past what there is
  // (byte ranges beyond a file's end).
  enum class Kind {
    kOther,
    kNotExist,
    kExist,
    kPermission,
    kTimeout,
    kUnsupported,
    kHelpRequested,
    kIncorrect,
    kOutOfRange,
  };

  Error() = default;
  explicit Error(std::string text, Kind kind = Kind::kOther, int sys = 0)
      : text_(std::move(text)), kind_(kind), errno_(sys) {}

  // An error from a system call on a path, worded "op path: reason"
  // (for example "open teams/x: no such file or directory").
  static Error FromErrno(std::string_view op, std::string_view path, int err);
  // Like FromErrno without a path: "op: reason".
  static Error FromErrno(std::string_view op, int err);
  // The canonical "file does not exist" error for a path that a view refuses.
  static Error NotExist(std::string_view op, std::string_view path);

  const std::string& Text() const { return text_; }
  Kind kind() const { return kind_; }
  int Errno() const { return errno_; }
  bool IsNotExist() const { return kind_ == Kind::kNotExist; }
  bool IsExist() const { return kind_ == Kind::kExist; }
  bool IsUnsupported() const { return kind_ == Kind::kUnsupported; }

 private:
  std::string text_;
  Kind kind_ = Kind::kOther;
  int errno_ = 0;
};

// strerror text with its first letter in lower case ("no such file or directory").
std::string ErrnoText(int err);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A value that may come with an error: what a step produced as far as it got,
// and, separately, why it stopped short. A program that fails half-way still
// hands back the output it printed; a reader that hit an error still holds the
// lines before it. `value` is meaningful when `status` is ok; when it is not,
// the producer documents what `value` holds (often: as far as it got, or empty).
//
// Use Result<T> when a failure leaves nothing worth keeping; use Partial<T>
// only where the partial value is itself useful to the caller.
template <class T>
struct Partial {
  T value{};
  Status status;

  bool ok() const { return status.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return status.error(); }
};

}  // namespace platform
