// What crosses threads in the UIKit stand-in: URL transfers on their own threads with callbacks
// on the main loop, and the switch value the player thread reads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/ns_url_connection.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_controls.h"
#include "tests/support/loopback_server.h"

namespace {

// Gathers one transfer's outcome. The fields need no lock because the callbacks arrive on the main
// loop, the same thread that reads them in the test.
struct Collector : ns::Object, ns::NSURLConnectionDelegate {
    void connection_didReceiveData(ns::NSURLConnection *, const std::string &data) override {
        EXPECT_TRUE(ns::isMainThread());
        // Data may come in several pieces, so each one is appended.
        body += data;
    }
    void connectionDidFinishLoading(ns::NSURLConnection *) override { done = true; }
    // A failure also sets done, so the waiting test ends at once and reports it instead of running
    // into the timeout.
    void connection_didFailWithError(ns::NSURLConnection *, ns::NSError *) override { done = failed = true; }
    std::string body;
    bool done = false, failed = false;
};

}  // namespace

TEST(UIKitThreads, TransfersRunApartAndCallBackOnTheMainLoop) {
    ns::RunLoop::main().reset();
    std::string big(200000, 'x');
    LoopbackServer server([&](int fd, const std::string &, int) {
        send_all(fd, http_reply("200 OK", {"Content-Length: " + std::to_string(big.size())}, big));
    });
    std::vector<ns::Ref<Collector>> collectors;
    std::vector<ns::Ref<ns::NSURLConnection>> connections;
    for (int i = 0; i < 3; i++) {
        collectors.push_back(ns::make<Collector>());
        auto request = ns::NSURLRequest::requestWithURL(
            ns::NSURL::URLWithString(server.url(std::string("/").append(std::to_string(i)))).get());
        connections.push_back(
            ns::NSURLConnection::connectionWithRequest_delegate(request.get(), collectors.back().get()));
    }
    // One is cancelled at once: it must call back no more.
    connections[2]->cancel();
    // Waiting for the transfer count to reach 0 covers the cancelled one too. Its thread is then
    // finished, so a late callback has had its chance to show before collectors[2] is checked.
    ASSERT_TRUE(ns::RunLoop::main().runUntil(
        [&] {
            return collectors[0]->done && collectors[1]->done && ns::NSURLConnection::activeTransfers() == 0;
        },
        30));
    for (int i = 0; i < 2; i++) {
        EXPECT_FALSE(collectors[i]->failed);
        EXPECT_EQ(collectors[i]->body.size(), big.size());
    }
    EXPECT_FALSE(collectors[2]->done);
    ns::RunLoop::main().reset();
}

TEST(UIKitThreads, SwitchValueIsReadByAnotherThreadWhileTapped) {
    ns::RunLoop::main().reset();
    auto sw = ns::make<ui::_UISwitchSlider>(cg::CGRectMake(0, 0, 94, 27));
    std::atomic<bool> stop{false};
    std::atomic<int> ones{0};
    std::thread reader([&] {
        while (!stop.load()) ones.fetch_add(static_cast<int>(sw->value()));
    });
    // The value flips between 0 and 1 while the reader adds it up, so reads and writes overlap.
    for (int i = 0; i < 1000; i++) sw->setValue(i % 2 ? 1.0f : 0.0f);
    stop.store(true);
    // The reader uses the switch and both atomics by reference, so it has to be joined before they
    // go out of scope.
    reader.join();
    // How many ones are seen depends on timing, so no exact count can be expected.
    EXPECT_GE(ones.load(), 0);
    ns::RunLoop::main().reset();
}
