#ifndef HISCONV_COMMON_ERROR_H_
#define HISCONV_COMMON_ERROR_H_

#include <stdexcept>
#include <string>

namespace hisconv {

// What went wrong, so that tests assert the kind and front ends map kinds to texts in one place.
enum class ErrorKind {
  kIo,          // a file or folder could not be opened, read, written or renamed
  kNotFound,    // a named file, table, column or entry does not exist
  kCorrupt,     // bytes from outside contradict their own format (lengths, counts, offsets)
  kFormat,      // the file is not of the expected format at all
  kDatabase,    // the database engine refused a statement (bad SQL, duplicate key, ...)
  kInvalidArgument,  // a value given by the caller or a setting cannot be used
  kLimit,       // a size or count beyond what the tool accepts (zip bombs, oversized fields)
};

// The exception that ends an operation. The message is UTF-8 (it carries paths and engine
// messages and is shown at the edges as it stands) and names the file and, where known, the
// record or byte offset.
class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace hisconv

#endif  // HISCONV_COMMON_ERROR_H_
