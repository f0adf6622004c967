#pragma once
// NSError as the screens read it: a description, a failure reason and a recovery suggestion.

#include <string>

#include "platform/foundation/ns_object.h"

namespace ns {

class NSError : public Object {
  public:
    NSError(int code, std::string description, std::string reason = "", std::string suggestion = "")
        : code_(code),
          description_(std::move(description)),
          reason_(std::move(reason)),
          suggestion_(std::move(suggestion)) {}
    int code() const { return code_; }
    const std::string &localizedDescription() const { return description_; }
    const std::string &localizedFailureReason() const { return reason_; }
    const std::string &localizedRecoverySuggestion() const { return suggestion_; }

  private:
    int code_;
    std::string description_, reason_, suggestion_;
};

}  // namespace ns
