#pragma once
// NSException: what the platform raises for a programming error, such as a table update whose
// row counts do not add up. Uncaught, it ends the process, as on the phone.

#include <stdexcept>
#include <string>

namespace ns {

class NSException : public std::runtime_error {
  public:
    NSException(std::string name, const std::string &reason)
        : std::runtime_error(reason), name_(std::move(name)) {}
    const std::string &name() const { return name_; }
    std::string reason() const { return what(); }

  private:
    std::string name_;
};

inline const char *const NSInternalInconsistencyException = "NSInternalInconsistencyException";

}  // namespace ns
