#pragma once
// The Browser tab: a small browser whose job is finding media links. Every request the page
// view is about to load is examined; a link to a media file or an MMS stream is stopped and
// offered, and "Stream" adds it to the stream list and plays it.

#include <string>

#include "platform/foundation/ns_url_connection.h"
#include "platform/uikit/ui_alert.h"
#include "platform/uikit/ui_bars.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/uikit/ui_web_view.h"

class WebViewController : public ui::UIViewController,
                          public ui::UIWebViewDelegate,
                          public ui::UITextFieldDelegate,
                          public ui::UIAlertViewDelegate,
                          public ns::NSURLConnectionDelegate {
  public:
    WebViewController();
    ~WebViewController() override;
    void loadView() override;
    void viewDidLoad() override;

    void openURL(ns::NSURL *url);
    void backClicked();
    void nextClicked();
    // Opens the bookmark list modally.
    void searchClicked();
    // The chooser for a media link.
    void openSaveAsViewWithURL(ns::NSURL *url);

    bool textFieldShouldReturn(ui::UITextField *field) override;
    bool webView_shouldStartLoadWithRequest_navigationType(ui::UIWebView *, ns::NSURLRequest *request,
                                                           ui::UIWebViewNavigationType) override;
    void webViewDidStartLoad(ui::UIWebView *) override;
    void webViewDidFinishLoad(ui::UIWebView *) override;
    void alertView_clickedButtonAtIndex(ui::UIAlertView *alert, int index) override;

    void connection_didReceiveResponse(ns::NSURLConnection *, ns::NSURLResponse *) override;
    void connection_didReceiveData(ns::NSURLConnection *, const std::string &data) override;
    void connectionDidFinishLoading(ns::NSURLConnection *) override;
    void connection_didFailWithError(ns::NSURLConnection *, ns::NSError *error) override;

    ns::NSMutableData *theData() const { return the_data_.get(); }
    void setTheData(ns::NSMutableData *data) { the_data_ = data; }

    ns::Ref<ui::UIView> mainView;
    ns::Ref<ui::UIWebView> webView;
    ns::Ref<ui::UITextField> urlField;
    ns::Ref<ui::UITextField> alertFileField;
    ns::Ref<ui::UIAlertView> downloadAlert;
    ns::Ref<ui::UIActivityIndicatorView> act;
    ns::Ref<ns::NSURLConnection> theConnection;
    ns::Ref<ui::UIToolbar> toolbar;
    std::string currentURL;

  private:
    void stream(const std::string &url);
    void saveAsPrompt(const std::string &url);
    void startDownload(const std::string &url);

    ns::Ref<ns::NSMutableData> the_data_;
    std::string download_name_;
};

// The UTF-8 text of the last URL the browser was asked about; empty when it did not fit.
constexpr size_t web_link_url_size = 512;
extern char web_link_url[web_link_url_size];

// The browser's home page: the setting "BrowserHomePage" in the user defaults, else the maker's
// video page (also the default bookmark).
std::string web_home_page();
// True when the browser offers the URL for streaming instead of loading it: it begins with
// "mms" or "MMS", or ends with one of the media extensions in lower or upper case.
bool web_is_media_link(const std::string &url);
// The address field's rule: "http://" in front unless the text holds it somewhere.
std::string web_address_text(const std::string &typed);
// The file name a download is saved under: the last path component of the typed text; ""
// (refused) when that is empty, "." or "..".
std::string web_download_name(const std::string &typed);
// Where downloads are written.
constexpr const char *web_downloads_folder = "/var/mobile/Library/Downloads";
