#pragma once
// NSURL, NSURLRequest and NSURLResponse: URL texts checked as the platform checks them (nil for
// a text with characters a URL cannot hold), relative references resolved against a base.

#include <map>
#include <string>

#include "platform/foundation/ns_object.h"

namespace ns {

class NSURL : public Object {
  public:
    // Null for a text that is not a URL (spaces, quotes, non-ASCII, a broken % escape).
    static Ref<NSURL> URLWithString(const std::string &text);
    // The reference resolved against the base (links of a page); null when either is invalid.
    static Ref<NSURL> URLWithString_relativeToURL(const std::string &text, const NSURL *base);
    // "file://" followed by the path, with its unsafe characters escaped; a relative path is
    // taken from the current folder, as the platform's is.
    static Ref<NSURL> fileURLWithPath(const std::string &path);

    const std::string &absoluteString() const { return text_; }
    // Lower-cased; "" for a relative reference.
    std::string scheme() const;
    std::string host() const;
    // The path, % escapes decoded.
    std::string path() const;
    bool isFileURL() const { return scheme() == "file"; }

    explicit NSURL(std::string text) : text_(std::move(text)) {}

  private:
    std::string text_;
};

class NSURLRequest : public Object {
  public:
    static Ref<NSURLRequest> requestWithURL(NSURL *url) { return make<NSURLRequest>(url); }
    explicit NSURLRequest(NSURL *url) : url_(url) {}
    NSURL *URL() const { return url_.get(); }

  private:
    Ref<NSURL> url_;
};

class NSURLResponse : public Object {
  public:
    NSURL *URL() const { return url_.get(); }
    // HTTP status; 200 for a file.
    int statusCode() const { return status_; }
    // -1 when unknown.
    long long expectedContentLength() const { return length_; }
    std::string MIMEType() const;
    // Header fields by lower-cased name.
    const std::map<std::string, std::string> &allHeaderFields() const { return fields_; }

    Ref<NSURL> url_;
    int status_ = 0;
    long long length_ = -1;
    std::map<std::string, std::string> fields_;
};

// %XX escapes decoded; a broken escape is kept as it stands.
std::string percentDecode(const std::string &text);

}  // namespace ns
