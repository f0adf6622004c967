#include "platform/foundation/ns_url_connection.h"

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/foundation/ns_file_manager.h"
#include "platform/foundation/run_loop.h"

namespace ns {
namespace {

std::atomic<int> active_transfers{0};

struct Transfer {
    Ref<NSURLConnection> connection;
    std::atomic<bool> *cancelled;
    Ref<NSURLResponse> response = make<NSURLResponse>();
    bool response_posted = false;
    std::string status_line_fields;
    std::function<void(Ref<NSURLResponse>)> on_response;
    std::function<void(std::string)> on_data;
    CURL *connection_curl = nullptr;
};

size_t headerLine(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        t->response->fields_.clear();  // a new header block (after a 100 Continue)
    } else {
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t start = line.find_first_not_of(' ', colon + 1);
            t->response->fields_[name] = start == std::string::npos ? "" : line.substr(start);
        }
    }
    return size * count;
}

void postResponse(Transfer *t, CURL *curl) {
    if (t->response_posted) return;
    t->response_posted = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->response->status_ = status ? static_cast<int>(status) : 200;
    t->response->length_ = length;
    t->on_response(t->response);
}

size_t bodyChunk(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    if (t->cancelled->load()) return 0;
    t->on_data(std::string(data, size * count));
    return size * count;
}

int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer *>(user)->cancelled->load() ? 1 : 0;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool allowedScheme(const std::string &scheme) {
    return scheme == "http" || scheme == "https" || scheme == "file";
}

}  // namespace

bool NSMutableData::writeToFile_atomically(const std::string &device_path, bool atomically) const {
    std::string path = NSFileManager::realPath(device_path);
    std::string target = atomically ? path + ".new" : path;
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        if (!out.flush()) return false;
    }
    return !atomically || std::rename(target.c_str(), path.c_str()) == 0;
}

int NSURLConnection::activeTransfers() {
    return active_transfers.load();
}

NSURLConnection::NSURLConnection(NSURLRequest *request, NSURLConnectionDelegate *delegate)
    : request_(request), delegate_(delegate), delegate_object_(dynamic_cast<Object *>(delegate)) {}

Ref<NSURLConnection> NSURLConnection::connectionWithRequest_delegate(NSURLRequest *request,
                                                                     NSURLConnectionDelegate *delegate) {
    NS_ASSERT_MAIN_THREAD();
    if (!request || !request->URL()) return nullptr;
    auto connection = make<NSURLConnection>(request, delegate);
    connection->startTransfer();
    return connection;
}

void NSURLConnection::cancel() {
    NS_ASSERT_MAIN_THREAD();
    cancelled_.store(true);
    finished_ = true;
    delegate_ = nullptr;
    delegate_object_ = nullptr;
}

void NSURLConnection::startTransfer() {
    std::string url = request_->URL()->absoluteString();
    if (!allowedScheme(request_->URL()->scheme())) {
        Ref<NSURLConnection> self(this);
        RunLoop::main().post([self] { self->transferEnded(nullptr, "unsupported URL", -1002); });
        return;
    }
    globalInit();
    active_transfers.fetch_add(1);
    Ref<NSURLConnection> self(this);
    std::thread([self, url] {
        Transfer t;
        t.connection = self;
        t.cancelled = &self->cancelled_;
        t.response->url_ = NSURL::URLWithString(url);
        t.on_response = [self](Ref<NSURLResponse> response) {
            RunLoop::main().post([self, response] {
                if (self->finished_ || !self->delegate_) return;
                int status = response->statusCode();
                bool redirect =
                    status >= 300 && status < 400 && response->allHeaderFields().count("location");
                if (!redirect) self->delegate_->connection_didReceiveResponse(self.get(), response.get());
            });
        };
        t.on_data = [self, &t](std::string chunk) {
            int status = t.response->statusCode();
            if (status >= 300 && status < 400 && t.response->allHeaderFields().count("location")) return;
            RunLoop::main().post([self, chunk = std::move(chunk)] {
                if (self->finished_ || !self->delegate_) return;
                self->delegate_->connection_didReceiveData(self.get(), chunk);
            });
        };
        CURL *curl = curl_easy_init();
        std::string error;
        int code = 0;
        if (!curl) {
            error = "no transfer";
            code = -1;
        } else {
            char message[CURL_ERROR_SIZE] = {0};
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
            curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, headerLine);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
            // The response is known when the first byte of the body arrives (or at the end).
            curl_easy_setopt(
                curl, CURLOPT_WRITEFUNCTION, +[](char *data, size_t size, size_t count, void *user) {
                    auto *tr = static_cast<Transfer *>(user);
                    if (!tr->response_posted) postResponse(tr, tr->connection_curl);
                    return bodyChunk(data, size, count, user);
                });
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
            curl_easy_setopt(curl, CURLOPT_USERAGENT, "tovimar");
            t.connection_curl = curl;
            CURLcode result = curl_easy_perform(curl);
            if (result == CURLE_OK) {
                postResponse(&t, curl);
            } else if (!self->cancelled_.load()) {
                error = message[0] ? message : curl_easy_strerror(result);
                code = static_cast<int>(result);
            }
            curl_easy_cleanup(curl);
        }
        Ref<NSURLResponse> response = t.response;
        // The transfer counts until its end has reached the delegate (or the loop dropped it):
        // one who waits for none running may then drop the loop without leaving the connection
        // and its delegate holding each other.
        struct Counted {
            ~Counted() { active_transfers.fetch_sub(1); }
        };
        auto counted = std::make_shared<Counted>();
        RunLoop::main().post(
            [self, response, error, code, counted] { self->transferEnded(response, error, code); });
    }).detach();
}

void NSURLConnection::transferEnded(Ref<NSURLResponse> response, std::string error, int code) {
    NS_ASSERT_MAIN_THREAD();
    if (finished_) return;
    Ref<NSURLConnection> keep(this);
    if (!error.empty() || !response) {
        finished_ = true;
        auto failure =
            make<NSError>(code, error.empty() ? "failed" : error, request_->URL()->absoluteString());
        if (delegate_) delegate_->connection_didFailWithError(this, failure.get());
        delegate_ = nullptr;
        delegate_object_ = nullptr;
        return;
    }
    int status = response->statusCode();
    auto location = response->allHeaderFields().find("location");
    if (status >= 300 && status < 400 && location != response->allHeaderFields().end()) {
        Ref<NSURL> next = NSURL::URLWithString_relativeToURL(location->second, request_->URL());
        std::string failure;
        if (!next)
            failure = "bad redirect";
        else if (++redirects_ > 16)
            failure = "too many redirects";
        else if (!allowedScheme(next->scheme()) || (next->isFileURL() && !request_->URL()->isFileURL()))
            failure = "redirect refused";
        if (!failure.empty()) {
            transferEnded(nullptr, failure, -1007);
            return;
        }
        auto nextRequest = NSURLRequest::requestWithURL(next.get());
        Ref<NSURLRequest> follow = delegate_ ? delegate_->connection_willSendRequest_redirectResponse(
                                                   this, nextRequest.get(), response.get())
                                             : nextRequest;
        if (finished_) return;
        if (!follow) {
            finished_ = true;
            if (delegate_) delegate_->connectionDidFinishLoading(this);
            delegate_ = nullptr;
            delegate_object_ = nullptr;
            return;
        }
        request_ = follow;
        startTransfer();
        return;
    }
    finished_ = true;
    if (delegate_) delegate_->connectionDidFinishLoading(this);
    delegate_ = nullptr;
    delegate_object_ = nullptr;
}

}  // namespace ns
