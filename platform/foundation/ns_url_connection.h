#pragma once
// NSURLConnection: an asynchronous GET over libcurl for http, https and file URLs only. The
// transfer runs on its own thread, joined on the main thread once its end was handed there (or
// stopped and joined by the end of the main run loop); every delegate callback runs on the main
// run loop. The connection is kept alive while it loads, and so is its delegate when that is an
// object. Redirects are offered to the delegate one by one; a redirect from the network to a file
// URL is refused.

#include <atomic>
#include <string>

#include "platform/foundation/ns_error.h"
#include "platform/foundation/ns_url.h"

namespace ns {

class NSURLConnection;

class NSURLConnectionDelegate {
  public:
    virtual ~NSURLConnectionDelegate() = default;
    // The request to follow, or null to stop at the redirect (which then finishes the load).
    virtual Ref<NSURLRequest> connection_willSendRequest_redirectResponse(NSURLConnection *,
                                                                          NSURLRequest *request,
                                                                          NSURLResponse *) {
        return Ref<NSURLRequest>(request);
    }
    virtual void connection_didReceiveResponse(NSURLConnection *, NSURLResponse *) {}
    virtual void connection_didReceiveData(NSURLConnection *, const std::string &) {}
    virtual void connectionDidFinishLoading(NSURLConnection *) {}
    virtual void connection_didFailWithError(NSURLConnection *, NSError *) {}
};

class NSMutableData : public Object {
  public:
    void setLength(size_t length) { bytes_.resize(length); }
    void appendData(const std::string &data) { bytes_ += data; }
    size_t length() const { return bytes_.size(); }
    const std::string &bytes() const { return bytes_; }
    // Writes the bytes to a device path; `atomically` writes beside and renames.
    bool writeToFile_atomically(const std::string &device_path, bool atomically) const;

  private:
    std::string bytes_;
};

class NSURLConnection : public Object {
  public:
    // Starts loading at once; null when the request has no URL.
    static Ref<NSURLConnection> connectionWithRequest_delegate(NSURLRequest *request,
                                                               NSURLConnectionDelegate *delegate);
    // No further callbacks after this.
    void cancel();
    NSURLRequest *currentRequest() const { return request_.get(); }

    // How many transfers run now or have an end not yet handed to their delegate (tests wait for
    // none).
    static int activeTransfers();
    // For the end of the main run loop: cancels every connection and waits up to bound_s for each
    // transfer's thread to end. What the threads posted is still queued (it does nothing, the
    // connections being cancelled); once it has run, activeTransfers() counts the threads that
    // did not end in time.
    static void stopAllTransfers(double bound_s);

    NSURLConnection(NSURLRequest *request, NSURLConnectionDelegate *delegate);

  private:
    void startTransfer();
    static void runTransfer(struct TransferThread *running, const std::string &url);
    void transferEnded(Ref<NSURLResponse> response, std::string error, int code);

    Ref<NSURLRequest> request_;
    NSURLConnectionDelegate *delegate_;
    Ref<Object> delegate_object_;
    std::atomic<bool> cancelled_{false};
    bool finished_ = false;
    int redirects_ = 0;
};

}  // namespace ns
