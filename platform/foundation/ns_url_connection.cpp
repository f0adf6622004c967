/*
 * Loads a URL on a thread of its own and hands the results to a delegate on the main thread.
 * startTransfer() records and starts the thread, and runTransfer() drives libcurl there, posting
 * the response, the body chunks and then the end to the main run loop, whose queue order is the
 * order the delegate sees. transferEnded() then chooses between failure, completion and a
 * redirect, which starts another thread for the same connection. Thread records share one mutex
 * and each has a second one for its socket; where both are held, the shared one is taken first.
 */
#include "platform/foundation/ns_url_connection.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/ns_file_manager.h"
#include "platform/foundation/run_loop.h"

namespace ns {

// A transfer's thread, kept so that it is joined on the main thread: when the end it posts has
// run there (it does nothing after posting it), or by the run loop's end, which stops it first. A
// thread still posting once the loop is gone would reach a loop, and a delegate, already freed.
struct TransferThread {
    // The posted end carries this id and not a pointer, so a record that a stop has already joined
    // is just not found.
    uint64_t id = 0;
    // Dropped on the main thread after the join, so that the connection and its delegate are
    // never freed on the transfer's thread.
    Ref<NSURLConnection> connection;
    std::thread thread;
    bool ended = false;  // under TransferThreads::mutex: its end posted
    // The transfer's socket, shut by a stop so that a transfer waiting on a silent server ends at
    // once rather than at libcurl's next progress call (up to a second).
    std::mutex socket_mutex;
    // Under socket_mutex, as is `stopping`; CURL_SOCKET_BAD while there is nothing for a stop to
    // shut.
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool stopping = false;
};

namespace {

// Raised when a transfer starts and lowered by ~TransferEnd(). A redirect starts the next transfer
// while the old end is still alive, so the count goes 1, 2, 1 and does not touch 0 between hops.
std::atomic<int> active_transfers{0};

// `mutex` guards the list, the next id and the `ended` flag of each record; the condition variable
// tells stopAllTransfers() that a flag was set.
struct TransferThreads {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::unique_ptr<TransferThread>> threads;
    uint64_t next_id = 1;
};

// Never destroyed: a process that exits with a transfer running (a test) leaves it there.
TransferThreads &transfer_threads() {
    static auto *threads = new TransferThreads;
    return *threads;
}

// Joins the threads that `which` picks and drops their records, on the main thread.
void joinTransferThreads(const std::function<bool(const TransferThread &)> &which) {
    // Picked under the lock but joined without it: a finishing thread needs the same mutex to set
    // its `ended`, so joining inside would deadlock. The records, and their references to
    // connections, go when this returns, after the joins.
    std::vector<std::unique_ptr<TransferThread>> picked;
    {
        TransferThreads &all = transfer_threads();
        std::lock_guard lock(all.mutex);
        for (auto it = all.threads.begin(); it != all.threads.end();) {
            if (which(**it)) {
                picked.push_back(std::move(*it));
                it = all.threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &record : picked) record->thread.join();
}

// The end a transfer posts: counted as running until it has reached the delegate or the loop
// dropped it (one who waits for none running may then drop the loop without leaving the
// connection and its delegate holding each other), and its thread joined then.
struct TransferEnd {
    explicit TransferEnd(uint64_t thread_id) : thread_id(thread_id) {}
    TransferEnd(const TransferEnd &) = delete;
    TransferEnd &operator=(const TransferEnd &) = delete;
    // Runs when the posted work is destroyed, whether it ran or was dropped. The thread has little
    // left to do but set `ended`, so the join is short.
    ~TransferEnd() {
        NS_ASSERT_MAIN_THREAD();
        active_transfers.fetch_sub(1);
        joinTransferThreads([this](const TransferThread &record) { return record.id == thread_id; });
    }
    const uint64_t thread_id;
};

curl_socket_t openSocket(void *user, curlsocktype, curl_sockaddr *address) {
    auto *record = static_cast<TransferThread *>(user);
    std::lock_guard lock(record->socket_mutex);
    // Checked under the lock a stop sets it under: either the stop finds the socket and shuts it,
    // or no socket is opened.
    if (record->stopping) return CURL_SOCKET_BAD;
    // A failed socket() gives -1, which is CURL_SOCKET_BAD here, so the record then reads as
    // having no socket.
    record->socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return record->socket < 0 ? CURL_SOCKET_BAD : record->socket;
}

// Forgets and closes the socket under one lock; otherwise a stop could shut down a descriptor
// number the system had already given to something else.
int closeSocket(void *user, curl_socket_t socket) {
    auto *record = static_cast<TransferThread *>(user);
    std::lock_guard lock(record->socket_mutex);
    if (record->socket == socket) record->socket = CURL_SOCKET_BAD;
    return close(socket);
}

// The state of one curl_easy_perform(), on runTransfer()'s stack; libcurl's callbacks get its
// address as their user pointer.
struct Transfer {
    Ref<NSURLConnection> connection;
    // Points into the connection, which the reference above keeps alive.
    std::atomic<bool> *cancelled;
    Ref<NSURLResponse> response = make<NSURLResponse>();
    bool response_posted = false;
    std::string status_line_fields;
    std::function<void(Ref<NSURLResponse>)> on_response;
    std::function<void(std::string)> on_data;
    // The write callback gets only the user pointer, and needs the handle to ask for status and
    // length.
    CURL *connection_curl = nullptr;
};

// Takes one header line, which is not null-terminated. "Location: /a" is stored as "location" ->
// "/a", in lower case so that lookups need not care how the server wrote it; a repeated name keeps
// its last value. Returning anything but the full size would abort the transfer.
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
            // A name with nothing but spaces after the colon gives npos here and is stored with an
            // empty value.
            size_t start = line.find_first_not_of(' ', colon + 1);
            t->response->fields_[name] = start == std::string::npos ? "" : line.substr(start);
        }
    }
    return size * count;
}

// Called for the first body chunk and again on success; the flag lets only the first call through.
void postResponse(Transfer *t, CURL *curl) {
    if (t->response_posted) return;
    t->response_posted = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Stays -1 when the length is not known.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // A file URL has no status and reports 0, which is passed on as 200 so that it reads as a
    // success.
    t->response->status_ = status ? static_cast<int>(status) : 200;
    t->response->length_ = length;
    t->on_response(t->response);
}

size_t bodyChunk(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    // Taking fewer bytes than offered makes libcurl end the transfer with a write error, which
    // runTransfer() does not report once cancelled.
    if (t->cancelled->load()) return 0;
    t->on_data(std::string(data, size * count));
    return size * count;
}

// A nonzero result aborts the transfer; this ends a cancelled one even when no data arrives.
int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer *>(user)->cancelled->load() ? 1 : 0;
}

// Runs before a transfer's thread starts, so that curl_easy_init() never does the global set-up
// itself from several threads at once.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Matches exactly, case included. The same three schemes are given to CURLOPT_PROTOCOLS_STR, so a
// change here is needed there too.
bool allowedScheme(const std::string &scheme) {
    return scheme == "http" || scheme == "https" || scheme == "file";
}

}  // namespace

bool NSMutableData::writeToFile_atomically(const std::string &device_path, bool atomically) const {
    std::string path = NSFileManager::realPath(device_path);
    std::string target = atomically ? path + ".new" : path;
    {
        // The scope closes the file before the rename. A failed open or write leaves the stream in
        // a failed state, so the one test after flush() covers them as well.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        if (!out.flush()) return false;
    }
    return !atomically || std::rename(target.c_str(), path.c_str()) == 0;
}

int NSURLConnection::activeTransfers() {
    return active_transfers.load();
}

// The cast finds out whether the delegate is an Object; if so it is retained until the load ends
// or is cancelled. Any other delegate must be kept alive by its owner for that long.
NSURLConnection::NSURLConnection(NSURLRequest *request, NSURLConnectionDelegate *delegate)
    : request_(request), delegate_(delegate), delegate_object_(dynamic_cast<Object *>(delegate)) {}

Ref<NSURLConnection> NSURLConnection::connectionWithRequest_delegate(NSURLRequest *request,
                                                                     NSURLConnectionDelegate *delegate) {
    NS_ASSERT_MAIN_THREAD();
    if (!request || !request->URL()) return nullptr;
    auto connection = make<NSURLConnection>(request, delegate);
    // Even an unsupported scheme is reported through the run loop, so the delegate hears nothing
    // before the caller has the connection.
    connection->startTransfer();
    return connection;
}

void NSURLConnection::cancel() {
    NS_ASSERT_MAIN_THREAD();
    // Read by the transfer's thread, which then ends early; `finished_` belongs to the main thread
    // and silences the callbacks already queued.
    cancelled_.store(true);
    finished_ = true;
    delegate_ = nullptr;
    delegate_object_ = nullptr;
}

void NSURLConnection::stopAllTransfers(double bound_s) {
    NS_ASSERT_MAIN_THREAD();
    TransferThreads &all = transfer_threads();
    // Copied out so that cancel() runs without the lock: it can free a delegate, and code run by
    // that might start or join transfers, which lock the same mutex.
    std::vector<Ref<NSURLConnection>> running;
    {
        std::lock_guard lock(all.mutex);
        for (auto &record : all.threads) {
            if (!record->ended) running.push_back(record->connection);
        }
    }
    for (auto &connection : running) connection->cancel();
    {
        std::lock_guard lock(all.mutex);
        for (auto &record : all.threads) {
            std::lock_guard socket_lock(record->socket_mutex);
            record->stopping = true;
            // Shut down and not closed: this wakes the waiting transfer, while libcurl still owns
            // the descriptor and closes it through closeSocket().
            if (record->socket != CURL_SOCKET_BAD) shutdown(record->socket, SHUT_RDWR);
        }
    }
    {
        std::unique_lock lock(all.mutex);
        // One time limit for all threads together. The wait releases the mutex, which the threads
        // need to set `ended`; with no records it returns at once.
        all.ended.wait_for(lock, std::chrono::duration<double>(bound_s), [&] {
            for (auto &record : all.threads) {
                if (!record->ended) return false;
            }
            return true;
        });
    }
    // Joining a thread that has not ended could wait past the bound, so those stay listed. The
    // queued end of a joined one still lowers the count later.
    joinTransferThreads([](const TransferThread &record) { return record.ended; });
}

// Runs on the main thread, once for the first request and again for each redirect followed.
void NSURLConnection::startTransfer() {
    std::string url = request_->URL()->absoluteString();
    if (!allowedScheme(request_->URL()->scheme())) {
        Ref<NSURLConnection> self(this);
        RunLoop::main().post([self] { self->transferEnded(nullptr, "unsupported URL", -1002); });
        return;
    }
    globalInit();
    active_transfers.fetch_add(1);
    auto record = std::make_unique<TransferThread>();
    record->connection = Ref<NSURLConnection>(this);
    // The record lives behind a unique_ptr, so this address holds while the vector grows or the
    // record moves to another list; it is freed only after the join.
    TransferThread *running = record.get();
    TransferThreads &all = transfer_threads();
    // Held until the record is listed, so the thread cannot mark itself ended before its `thread`
    // member is set and the record can be found.
    std::lock_guard lock(all.mutex);
    running->id = all.next_id++;
    running->thread = std::thread([running, url] {
        runTransfer(running, url);
        std::lock_guard lock(transfer_threads().mutex);
        running->ended = true;
        transfer_threads().ended.notify_all();
    });
    all.threads.push_back(std::move(record));
}

// Runs on the transfer's thread. It reads `cancelled_`, which is atomic, but leaves `finished_`
// and `delegate_` to the work it posts.
void NSURLConnection::runTransfer(TransferThread *running, const std::string &url) {
    Ref<NSURLConnection> self = running->connection;
    Transfer t;
    t.connection = self;
    t.cancelled = &self->cancelled_;
    t.response->url_ = NSURL::URLWithString(url);
    t.on_response = [self](Ref<NSURLResponse> response) {
        RunLoop::main().post([self, response] {
            // Tested when the work runs and not when it is posted, so a cancel() in between still
            // holds.
            if (self->finished_ || !self->delegate_) return;
            int status = response->statusCode();
            // A 302 with a Location is withheld, as transferEnded() offers it as a redirect; a 304
            // without one is delivered like any response.
            bool redirect = status >= 300 && status < 400 && response->allHeaderFields().count("location");
            if (!redirect) self->delegate_->connection_didReceiveResponse(self.get(), response.get());
        });
    };
    // `t` is used only during curl_easy_perform(), so a reference is enough; the posted work
    // outlives it and takes just the connection and the chunk.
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
        // Redirects are left to transferEnded(), which asks the delegate and applies the rule on
        // file URLs.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which does not work with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Limits connecting only; no limit is set on the whole transfer.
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
        // libcurl calls the progress function only when this is off.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "tovimar");
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, running);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, running);
        t.connection_curl = curl;
        CURLcode result = curl_easy_perform(curl);
        // An HTTP error such as 404 is also CURLE_OK here: the delegate gets it as a response, not
        // as a failure.
        if (result == CURLE_OK) {
            // With an empty body the write callback may never have run, so the response is posted
            // now, ahead of the end.
            postResponse(&t, curl);
        } else if (!self->cancelled_.load()) {
            error = message[0] ? message : curl_easy_strerror(result);
            code = static_cast<int>(result);
        }
        // May close a connection libcurl kept open, and so call closeSocket(), which needs the
        // record; the end that leads to its removal is posted after this.
        curl_easy_cleanup(curl);
    }
    Ref<NSURLResponse> response = t.response;
    // Moved into the work, so that it is dropped on the main thread.
    auto end = std::make_shared<TransferEnd>(running->id);
    RunLoop::main().post(
        [self, response, error, code, end = std::move(end)] { self->transferEnded(response, error, code); });
}

void NSURLConnection::transferEnded(Ref<NSURLResponse> response, std::string error, int code) {
    NS_ASSERT_MAIN_THREAD();
    if (finished_) return;
    // A delegate callback may drop the last other reference to this connection.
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
        // A relative Location such as "/b" is resolved against the URL just loaded.
        Ref<NSURL> next = NSURL::URLWithString_relativeToURL(location->second, request_->URL());
        std::string failure;
        // The count covers the whole chain: 16 redirects are followed and the 17th makes it 17 >
        // 16. A file URL may redirect to another file URL.
        if (!next)
            failure = "bad redirect";
        else if (++redirects_ > 16)
            failure = "too many redirects";
        else if (!allowedScheme(next->scheme()) || (next->isFileURL() && !request_->URL()->isFileURL()))
            failure = "redirect refused";
        if (!failure.empty()) {
            // Goes one level deep, since an error that is not empty takes the failure branch;
            // `finished_` must still be false here.
            transferEnded(nullptr, failure, -1007);
            return;
        }
        auto nextRequest = NSURLRequest::requestWithURL(next.get());
        Ref<NSURLRequest> follow = delegate_ ? delegate_->connection_willSendRequest_redirectResponse(
                                                   this, nextRequest.get(), response.get())
                                             : nextRequest;
        // The delegate may have called cancel() while being asked.
        if (finished_) return;
        // The load finishes without the delegate having been given the redirect's response.
        if (!follow) {
            finished_ = true;
            if (delegate_) delegate_->connectionDidFinishLoading(this);
            delegate_ = nullptr;
            delegate_object_ = nullptr;
            return;
        }
        // Replaced first, so that currentRequest() and the next relative Location go by the new
        // hop.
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
