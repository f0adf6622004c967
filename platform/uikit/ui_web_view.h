#pragma once
// The web view stand-in: it fetches a page over the URL loading system (no scripts, no
// sub-resources), shows its title and its links as rows that a tap follows, keeps a history
// for back and forward, and asks its delegate before every navigation, redirects included.

#include <string>
#include <vector>

#include "platform/foundation/ns_url_connection.h"
#include "platform/uikit/ui_controls.h"

namespace ui {

class UIWebView;

enum class UIWebViewNavigationType {
    LinkClicked = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = 5
};

class UIWebViewDelegate {
  public:
    virtual ~UIWebViewDelegate() = default;
    // False stops the load.
    virtual bool webView_shouldStartLoadWithRequest_navigationType(UIWebView *, ns::NSURLRequest *,
                                                                   UIWebViewNavigationType) {
        return true;
    }
    virtual void webViewDidStartLoad(UIWebView *) {}
    virtual void webViewDidFinishLoad(UIWebView *) {}
    virtual void webView_didFailLoadWithError(UIWebView *, ns::NSError *) {}
};

struct WebLink {
    std::string text;
    std::string url;  // absolute
};

// The title and links of an HTML text, links resolved against the base URL. Scripts, styles
// and comments are skipped.
struct WebPage {
    std::string title;
    std::vector<WebLink> links;
};
WebPage parseWebPage(const std::string &html, const ns::NSURL *base);

class UIWebView : public UIView, public ns::NSURLConnectionDelegate {
  public:
    explicit UIWebView(const cg::CGRect &frame = {});
    void setDelegate(UIWebViewDelegate *delegate) { delegate_ = delegate; }
    UIWebViewDelegate *delegate() const { return delegate_; }
    void setScalesPageToFit(bool scales) { scales_ = scales; }

    void loadRequest(ns::NSURLRequest *request);
    void goBack();
    void goForward();
    bool canGoBack() const { return history_index_ > 0; }
    bool canGoForward() const { return history_index_ + 1 < static_cast<long>(history_.size()); }
    void stopLoading();
    void reload();
    bool isLoading() const { return connection_ != nullptr; }
    // The page shown, and its address.
    const WebPage &page() const { return page_; }
    const std::string &pageURL() const { return page_url_; }
    const std::vector<std::string> &history() const { return history_; }
    // Follows link `index` of the page as a tap would.
    void followLink(size_t index);
    // The page scrolls under a vertical drag; a tap on a row follows its link.
    void touchesBegan_withEvent(const UITouchSet &touches, UIEvent *event) override;
    void touchesMoved_withEvent(const UITouchSet &touches, UIEvent *event) override;
    void touchesEnded_withEvent(const UITouchSet &touches, UIEvent *event) override;
    double contentOffset() const { return bounds().origin.y; }
    double contentHeight() const;

    ns::Ref<ns::NSURLRequest> connection_willSendRequest_redirectResponse(ns::NSURLConnection *,
                                                                          ns::NSURLRequest *,
                                                                          ns::NSURLResponse *) override;
    void connection_didReceiveResponse(ns::NSURLConnection *, ns::NSURLResponse *) override;
    void connection_didReceiveData(ns::NSURLConnection *, const std::string &) override;
    void connectionDidFinishLoading(ns::NSURLConnection *) override;
    void connection_didFailWithError(ns::NSURLConnection *, ns::NSError *) override;
    void layoutSubviews() override;

  protected:
    ~UIWebView() override;

  private:
    void navigate(ns::NSURLRequest *request, UIWebViewNavigationType type, long history_target);
    void show();

    UIWebViewDelegate *delegate_ = nullptr;
    bool scales_ = false;
    ns::Ref<ns::NSURLConnection> connection_;
    ns::Ref<ns::NSURLRequest> loading_;
    std::string body_;
    long pending_history_ = -1;  // the history entry a back or forward load lands on
    std::vector<std::string> history_;
    long history_index_ = -1;
    WebPage page_;
    std::string page_url_;
    ns::Ref<UILabel> title_label_;
    std::vector<ns::Ref<UIButton>> rows_;
    void scrollTo(double y);
    double touch_y_ = 0, offset_start_ = 0;
    bool dragging_ = false;
};

}  // namespace ui
