/*
 * Loads a web page and shows it as a title above a scrolling list of its links. New requests,
 * reloads, history steps and tapped links all go through navigate(), which asks the delegate,
 * drops the running connection and starts another. Connection callbacks first compare their
 * connection with connection_, so late ones from a dropped load are ignored. When a load finishes,
 * the body is parsed, the history updated and the rows rebuilt. Scrolling moves the origin of the
 * bounds, and the page itself turns touches into drags or taps.
 */
#include "platform/uikit/ui_web_view.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/foundation/ns_string.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_painter.h"

namespace ui {
namespace {

// In bytes: 4,194,304. The part of a body beyond it is dropped and the rest is still shown.
constexpr size_t kMaxPage = 4 << 20;
// Layout, content height and the mapping of taps to rows share this value and must agree.
constexpr double kRowHeight = 32;

// Works byte for byte and keeps the length, so an offset found in the lowered copy holds in the
// original. The cast matters because tolower is undefined for negative values.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One pass, so nothing is decoded twice: "&amp;lt;" becomes "&lt;" and stays so. What isn't
// recognised is kept as written.
std::string decodeEntities(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        size_t semi = text.find(';', i);
        // A name has at most 9 characters; with a semicolon further off, or none, the ampersand is
        // plain text.
        if (semi == std::string::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        std::string name = text.substr(i + 1, semi - i - 1);
        long code = -1;
        if (name == "amp")
            code = '&';
        else if (name == "lt")
            code = '<';
        else if (name == "gt")
            code = '>';
        else if (name == "quot")
            code = '"';
        else if (name == "apos")
            code = '\'';
        else if (name == "nbsp")
            code = ' ';
        else if (name.size() > 1 && name[0] == '#')
            code = name[1] == 'x' || name[1] == 'X' ? std::strtol(name.c_str() + 2, nullptr, 16)
                                                    : std::strtol(name.c_str() + 1, nullptr, 10);
        // Surrogates and values above 0x10FFFF are not characters, and strtol gives 0 when there
        // are no digits. Only the ampersand is written here; the loop then copies the rest as
        // text.
        if (code <= 0 || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
            out += '&';
            continue;
        }
        ns::appendUTF8(out, static_cast<uint32_t>(code));
        i = semi;
    }
    return out;
}

// Runs of white space become one space; the ends are trimmed.
std::string collapse(const std::string &text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A space is only noted here and written before the next visible character, so leading
            // and trailing ones vanish: "  a \n b " gives "a b".
            space = !out.empty();
        } else {
            if (space) out += ' ';
            space = false;
            out += c;
        }
    }
    return out;
}

// The value of an attribute in a tag's text, or none.
bool attribute(const std::string &tag, const std::string &name, std::string *value) {
    std::string low = lower(tag);
    size_t at = 0;
    // Matches against the lowered tag, so name must be given in lower case. A hit counts only
    // after white space and before an equals sign, so "data-href" doesn't pass for "href".
    while ((at = low.find(name, at)) != std::string::npos) {
        bool starts = at > 0 && std::isspace(static_cast<unsigned char>(low[at - 1]));
        size_t eq = low.find_first_not_of(" \t\r\n", at + name.size());
        if (!starts || eq == std::string::npos || low[eq] != '=') {
            at += name.size();
            continue;
        }
        size_t v = low.find_first_not_of(" \t\r\n", eq + 1);
        if (v == std::string::npos) return false;
        // The value is cut from the original tag, as addresses can depend on case.
        if (tag[v] == '"' || tag[v] == '\'') {
            size_t end = tag.find(tag[v], v + 1);
            if (end == std::string::npos) return false;
            *value = tag.substr(v + 1, end - v - 1);
        } else {
            size_t end = tag.find_first_of(" \t\r\n>", v);
            *value = tag.substr(v, end == std::string::npos ? std::string::npos : end - v);
        }
        return true;
    }
    return false;
}

class WebLinkButton : public UIButton {
  public:
    void draw(Painter &painter) override {
        cg::CGRect b = bounds();
        if (isHighlighted()) painter.fillRect(b, 0xD8E4F8);
        painter.drawText(title(), UIFont::systemFontOfSize(16),
                         cg::CGRectMake(10, 0, b.size.width - 20, b.size.height), 0x1A55C8,
                         UITextAlignment::Left);
        painter.fillRect(cg::CGRectMake(10, b.size.height - 1, b.size.width - 20, 1), 0xE2E2E2);
    }
};

}  // namespace

WebPage parseWebPage(const std::string &html, const ns::NSURL *base) {
    WebPage page;
    std::string low = lower(html);
    size_t i = 0;
    bool in_link = false, in_title = false;
    std::string link_href, link_text, title_text;
    while (i < html.size()) {
        // Tested before tags, so links inside comments are not collected. An unclosed comment
        // swallows the rest of the page.
        if (low.compare(i, 4, "<!--") == 0) {
            size_t end = low.find("-->", i + 4);
            i = end == std::string::npos ? html.size() : end + 3;
            continue;
        }
        if (html[i] != '<') {
            size_t next = html.find('<', i);
            std::string text = html.substr(i, next == std::string::npos ? std::string::npos : next - i);
            if (in_link) link_text += text;
            if (in_title) title_text += text;
            i = next == std::string::npos ? html.size() : next;
            continue;
        }
        size_t close = html.find('>', i);
        // An unfinished tag ends the parse; what was found so far is returned.
        if (close == std::string::npos) break;
        std::string tag = html.substr(i + 1, close - i - 1);
        // For a closing tag the search starts after its slash, which stays in the name: "/a" stays
        // "/a", while "br/" gives "br".
        std::string name = lower(tag.substr(0, tag.find_first_of(" \t\r\n/", tag[0] == '/' ? 1 : 0)));
        i = close + 1;
        if (name == "script" || name == "style") {
            // Script and style text may contain "<", so it is jumped over. Parsing resumes at the
            // closing tag, which matches no case below.
            size_t end = low.find("</" + name, i);
            i = end == std::string::npos ? html.size() : end;
        } else if (name == "title") {
            in_title = true;
        } else if (name == "/title") {
            in_title = false;
            if (page.title.empty()) page.title = collapse(decodeEntities(title_text));
        } else if (name == "a") {
            std::string href;
            // An anchor without href opens no link, and a new anchor discards one still open.
            in_link = attribute(tag, "href", &href);
            // Addresses carry entities too: "?a=1&amp;b=2" becomes "?a=1&b=2".
            link_href = decodeEntities(href);
            link_text.clear();
        } else if (name == "/a" && in_link) {
            in_link = false;
            ns::Ref<ns::NSURL> url = ns::NSURL::URLWithString_relativeToURL(collapse(link_href), base);
            if (url) {
                std::string text = collapse(decodeEntities(link_text));
                // A link without text, such as one around an image, shows its address.
                page.links.push_back({text.empty() ? url->absoluteString() : text, url->absoluteString()});
            }
        }
    }
    return page;
}

UIWebView::UIWebView(const cg::CGRect &frame) : UIView(frame) {
    setBackgroundColor(0xFFFFFF);
    // Rows scrolled past the edges would otherwise be drawn outside the view.
    setClipsToBounds(true);
}

UIWebView::~UIWebView() {
    // The connection has this view as its delegate and must not go on delivering to it.
    if (connection_) connection_->cancel();
}

void UIWebView::loadRequest(ns::NSURLRequest *request) {
    navigate(request, UIWebViewNavigationType::Other, -1);
}

void UIWebView::navigate(ns::NSURLRequest *request, UIWebViewNavigationType type, long history_target) {
    NS_ASSERT_MAIN_THREAD();
    if (!request || !request->URL()) return;
    // The delegate may drop the last reference to the view during its calls.
    ns::Ref<UIWebView> keep(this);
    // Asked before anything changes, so a refusal leaves a running load and the shown page as they
    // were.
    if (delegate_ && !delegate_->webView_shouldStartLoadWithRequest_navigationType(this, request, type))
        return;
    stopLoading();
    loading_ = request;
    body_.clear();
    // An index means the finished page replaces that history entry; -1 means it is added as a new
    // one.
    pending_history_ = history_target;
    connection_ = ns::NSURLConnection::connectionWithRequest_delegate(request, this);
    if (delegate_) delegate_->webViewDidStartLoad(this);
}

void UIWebView::stopLoading() {
    if (connection_) connection_->cancel();
    connection_ = nullptr;
}

void UIWebView::reload() {
    if (history_index_ >= 0) {
        auto request =
            ns::NSURLRequest::requestWithURL(ns::NSURL::URLWithString(history_[history_index_]).get());
        navigate(request.get(), UIWebViewNavigationType::Reload, history_index_);
    }
}

void UIWebView::goBack() {
    if (!canGoBack()) return;
    auto url = ns::NSURL::URLWithString(history_[history_index_ - 1]);
    // history_index_ moves only when the load finishes, so a refused or failed step leaves the
    // position unchanged.
    navigate(ns::NSURLRequest::requestWithURL(url.get()).get(), UIWebViewNavigationType::BackForward,
             history_index_ - 1);
}

void UIWebView::goForward() {
    if (!canGoForward()) return;
    auto url = ns::NSURL::URLWithString(history_[history_index_ + 1]);
    navigate(ns::NSURLRequest::requestWithURL(url.get()).get(), UIWebViewNavigationType::BackForward,
             history_index_ + 1);
}

ns::Ref<ns::NSURLRequest> UIWebView::connection_willSendRequest_redirectResponse(
    ns::NSURLConnection *connection, ns::NSURLRequest *request, ns::NSURLResponse *) {
    if (connection != connection_.get()) return nullptr;
    ns::Ref<UIWebView> keep(this);
    if (delegate_ && !delegate_->webView_shouldStartLoadWithRequest_navigationType(
                         this, request, UIWebViewNavigationType::Other)) {
        connection_->cancel();
        connection_ = nullptr;
        return nullptr;
    }
    // Follows redirects, so the page's address and the base of its relative links come from the
    // final request.
    loading_ = request;
    return ns::Ref<ns::NSURLRequest>(request);
}

void UIWebView::connection_didReceiveResponse(ns::NSURLConnection *connection, ns::NSURLResponse *) {
    if (connection == connection_.get()) body_.clear();
}

void UIWebView::connection_didReceiveData(ns::NSURLConnection *connection, const std::string &data) {
    if (connection != connection_.get()) return;
    // With 4,194,000 bytes held there is room for 304, and a chunk of 1,000 is cut to that. The
    // inner min keeps the unsigned subtraction from wrapping.
    size_t room = kMaxPage - std::min(kMaxPage, body_.size());
    body_.append(data, 0, std::min(room, data.size()));
}

void UIWebView::connectionDidFinishLoading(ns::NSURLConnection *connection) {
    if (connection != connection_.get()) return;
    ns::Ref<UIWebView> keep(this);
    // Cleared before the delegate hears of the end, so a load it starts from there keeps its own
    // connection_.
    connection_ = nullptr;
    page_url_ = loading_->URL()->absoluteString();
    page_ = parseWebPage(body_, loading_->URL());
    body_.clear();
    if (pending_history_ >= 0 && pending_history_ < static_cast<long>(history_.size())) {
        history_index_ = pending_history_;
        history_[history_index_] = page_url_;
    } else {
        // A new page cuts off the forward entries: with A, B, C and B current, loading D leaves A,
        // B, D and index 2.
        history_.resize(static_cast<size_t>(history_index_ + 1));
        history_.push_back(page_url_);
        history_index_ = static_cast<long>(history_.size()) - 1;
    }
    show();
    if (delegate_) delegate_->webViewDidFinishLoad(this);
}

// The shown page and the history stay as they were before the load.
void UIWebView::connection_didFailWithError(ns::NSURLConnection *connection, ns::NSError *error) {
    if (connection != connection_.get()) return;
    ns::Ref<UIWebView> keep(this);
    connection_ = nullptr;
    if (delegate_) delegate_->webView_didFailLoadWithError(this, error);
}

void UIWebView::show() {
    for (auto &row : rows_) row->removeFromSuperview();
    rows_.clear();
    if (!title_label_) {
        title_label_ = ns::make<UILabel>();
        title_label_->setFont(UIFont::boldSystemFontOfSize(18));
        title_label_->setBackgroundColor(std::nullopt);
        addSubview(title_label_.get());
    }
    title_label_->setText(page_.title.empty() ? page_url_ : page_.title);
    scrollTo(0);
    // Rows are made in the order of page_.links, so a row's index is also its link's index.
    for (size_t i = 0; i < page_.links.size(); i++) {
        auto row = ns::make<WebLinkButton>();
        row->setTitle(page_.links[i].text);
        row->setUserInteractionEnabled(false);  // the page takes the touches, to scroll or follow
        addSubview(row.get());
        rows_.push_back(row);
    }
    setNeedsLayout();
}

void UIWebView::layoutSubviews() {
    double width = bounds().size.width;
    if (title_label_) title_label_->setFrame(cg::CGRectMake(10, 6, width - 20, 30));
    // The first row starts at 42, below the title; row 2 starts at 42 + 64 = 106. contentHeight()
    // and touchesEnded_withEvent use the same 42.
    for (size_t i = 0; i < rows_.size(); i++)
        rows_[i]->setFrame(cg::CGRectMake(0, 42 + i * kRowHeight, width, kRowHeight));
}

double UIWebView::contentHeight() const {
    return 42 + rows_.size() * kRowHeight;
}

void UIWebView::scrollTo(double y) {
    cg::CGRect b = bounds();
    // Twenty rows make 682; in a view 416 high the offset stops at 266. The inner max pins a short
    // page to 0 and keeps clamp's limits in order.
    b.origin.y = std::clamp(y, 0.0, std::max(0.0, contentHeight() - b.size.height));
    setBounds(b);
}

void UIWebView::touchesBegan_withEvent(const UITouchSet &touches, UIEvent *) {
    if (!touches.anyObject()) return;
    // Taken in the window, because scrolling shifts the view's own coordinates under the finger.
    touch_y_ = touches.anyObject()->locationInView(nullptr).y;
    offset_start_ = contentOffset();
    dragging_ = false;
}

void UIWebView::touchesMoved_withEvent(const UITouchSet &touches, UIEvent *) {
    if (!touches.anyObject()) return;
    double dy = touches.anyObject()->locationInView(nullptr).y - touch_y_;
    // Up to 8 points still count as a tap. Once a drag has begun it stays one, even if the finger
    // returns. Moving up by 50 gives dy -50 and raises the offset by 50.
    if (dragging_ || std::fabs(dy) > 8) {
        dragging_ = true;
        scrollTo(offset_start_ - dy);
    }
}

void UIWebView::touchesEnded_withEvent(const UITouchSet &touches, UIEvent *) {
    if (!touches.anyObject() || dragging_) return;
    // The view's coordinates already include the scroll offset. A tap at 110 gives 68, and 68 / 32
    // is row 2.
    double y = touches.anyObject()->locationInView(this).y - 42;
    // Must come before the cast, since converting a negative double to size_t is undefined.
    if (y < 0) return;
    size_t index = static_cast<size_t>(y / kRowHeight);
    if (index < rows_.size()) followLink(index);
}

void UIWebView::followLink(size_t index) {
    if (index >= page_.links.size()) return;
    ns::Ref<ns::NSURL> url = ns::NSURL::URLWithString(page_.links[index].url);
    if (!url) return;
    navigate(ns::NSURLRequest::requestWithURL(url.get()).get(), UIWebViewNavigationType::LinkClicked, -1);
}

}  // namespace ui
