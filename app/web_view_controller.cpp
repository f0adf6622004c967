/*
 * Runs the browser tab: a web view under a toolbar with an address field, and the handling of
 * links to media. Each request the web view is about to load passes through the shouldStartLoad
 * hook, which records the URL and either lets it load or stops it and opens a chooser alert. The
 * alerts share this controller as delegate and are told apart by tag; their answers lead to stream
 * or to the download steps. A download gathers its bytes in memory and writes the file when the
 * connection finishes.
 */
#include "app/web_view_controller.h"

#include <cstdio>
#include <cstring>

#include "app/app_data.h"
#include "app/bookmarks_view_controller.h"
#include "app/player_start.h"
#include "app/streaming_view_controller.h"
#include "base/url_shown.h"
#include "engine/playlist.h"
#include "platform/foundation/ns_bundle.h"
#include "platform/foundation/ns_file_manager.h"
#include "platform/foundation/ns_user_defaults.h"

// The URL of the latest request the web view asked about, or empty before the first one and when
// the URL was too long. It is overwritten on each request, so the alerts carry their own copy.
char web_link_url[web_link_url_size] = {};

namespace {

// Tags that tell alertView_clickedButtonAtIndex which alert was answered.
enum : int { alert_progress = 1, alert_chooser = 2, alert_save_as = 3 };

// An alert that keeps the URL it names, so that the answer acts on the URL the user saw.
class LinkAlert : public ui::UIAlertView {
  public:
    LinkAlert(const std::string &title, const std::string &message, ui::UIAlertViewDelegate *delegate,
              const std::string &cancel, const std::vector<std::string> &others, std::string url)
        : ui::UIAlertView(title, message, delegate, cancel, others), url(std::move(url)) {}
    std::string url;
};

bool ends_with(const std::string &text, const char *tail) {
    // The length test must come first: for a text shorter than the tail, size() - n would wrap
    // round to a huge position and compare would throw.
    size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

}  // namespace

// A setting that is present but empty counts as unset and gives the default bookmark.
std::string web_home_page() {
    auto setting = ns::NSUserDefaults::standardUserDefaults()->objectForKey("BrowserHomePage");
    return setting && !setting->empty() ? *setting : app_default_bookmark_url;
}

bool web_is_media_link(const std::string &url) {
    if (url.rfind("mms", 0) == 0 || url.rfind("MMS", 0) == 0) return true;
    static const char *const tails[] = {"avi", "AVI", "aac", "AAC", "divx", "DIVX", "mp3", "MP3", "mp4",
                                        "MP4", "mov", "MOV", "flv", "FLV",  "wmv",  "WMV", "wma", "WMA"};
    for (const char *tail : tails)
        if (ends_with(url, tail)) return true;
    return false;
}

std::string web_address_text(const std::string &typed) {
    return typed.find("http://") == std::string::npos ? "http://" + typed : typed;
}

// Keeps what follows the last slash: "films/a.avi" gives "a.avi". An empty result means there is
// no usable name, as for "films/", "." or "films/..", and startDownload then refuses.
std::string web_download_name(const std::string &typed) {
    size_t slash = typed.rfind('/');
    std::string name = slash == std::string::npos ? typed : typed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return "";
    return name;
}

// Sets just the title, which the tab needs at once. The widgets do not exist until the view is
// first asked for, so the other methods must allow for that.
WebViewController::WebViewController() {
    setTitle("Browser");
}

// The web view, the text field and a running connection call back into this object. They are
// detached first so that none of them reaches it after it is gone; each test covers a tab whose
// view was never loaded or that has no download.
WebViewController::~WebViewController() {
    if (webView) webView->setDelegate(nullptr);
    if (urlField) urlField->setDelegate(nullptr);
    if (theConnection) theConnection->cancel();
}

void WebViewController::loadView() {
    mainView = ns::make<ui::UIView>(ui::UIScreen::mainScreen()->applicationFrame());
    mainView->setBackgroundColor(ui::UIColor::whiteColor());
    setView(mainView.get());
}

// Needs mainView from loadView. The toolbar takes the top 48 points and the web view starts right
// below it. The last step loads the home page, so the first showing of the tab already sends a
// request through the shouldStartLoad hook.
void WebViewController::viewDidLoad() {
    webView = ns::make<ui::UIWebView>(cg::CGRectMake(0, 48, 320, 364));
    webView->setDelegate(this);
    webView->setContentMode(ui::UIViewContentMode::ScaleToFill);
    webView->setScalesPageToFit(true);
    webView->setClipsToBounds(true);
    mainView->addSubview(webView.get());

    toolbar = ns::make<ui::UIToolbar>(cg::CGRectMake(0, 0, 320, 48));
    auto fixed =
        ns::make<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::FixedSpace, nullptr, ns::Sel{"", nullptr});
    fixed->setWidth(20);
    toolbar->setItems({
        ns::make<ui::UIBarButtonItem>(ui::UIImage::imageNamed("back.png").get(),
                                      ui::UIBarButtonItemStyle::Plain, this,
                                      SEL_OF(WebViewController, backClicked)),
        fixed,
        ns::make<ui::UIBarButtonItem>(ui::UIImage::imageNamed("foreward.png").get(),
                                      ui::UIBarButtonItemStyle::Plain, this,
                                      SEL_OF(WebViewController, nextClicked)),
        ns::make<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::FlexibleSpace, nullptr,
                                      ns::Sel{"", nullptr}),
        ns::make<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Bookmarks, this,
                                      SEL_OF(WebViewController, searchClicked)),
    });
    mainView->addSubview(toolbar.get());

    act = ns::make<ui::UIActivityIndicatorView>(cg::CGRectMake(35, 15, 20, 20),
                                                ui::UIActivityIndicatorViewStyle::White);
    // The spinner is visible just between viewDidStartLoad and viewDidFinishLoad.
    act->setHidesWhenStopped(true);
    toolbar->addSubview(act.get());
    urlField = ns::make<ui::UITextField>(cg::CGRectMake(90, 10, 185, 30));
    urlField->setBorderStyle(ui::UITextBorderStyle::RoundedRect);
    urlField->setFont(ui::UIFont::systemFontOfSize(16));
    urlField->setKeyboardType(ui::UIKeyboardType::URL);
    urlField->setAutocapitalizationType(0);
    urlField->setDelegate(this);
    std::string home = web_home_page();
    urlField->setPlaceholder(home);
    urlField->setText(home);
    toolbar->addSubview(urlField.get());

    openURL(ns::NSURL::URLWithString(home).get());
}

void WebViewController::openURL(ns::NSURL *url) {
    // Called for its effect: it makes the view load if it has not yet, and viewDidLoad creates the
    // webView used on the next line. Without it, a caller that opens a URL before the tab was ever
    // shown would meet a null webView.
    view();
    // A null URL, as from text that does not parse as one, leaves the current page alone.
    if (url) webView->loadRequest(ns::NSURLRequest::requestWithURL(url).get());
}

void WebViewController::backClicked() {
    webView->goBack();
}

void WebViewController::nextClicked() {
    webView->goForward();
}

// Bookmarks open modally in a navigation controller of their own, since this tab has none. The
// screen gets a pointer to this browser.
void WebViewController::searchClicked() {
    auto bookmarks = ns::make<BookmarksViewController>();
    bookmarks->setWvController(this);
    auto navigation = ns::make<ui::UINavigationController>(bookmarks.get());
    presentModalViewController_animated(navigation.get(), true);
}

bool WebViewController::textFieldShouldReturn(ui::UITextField *field) {
    field->resignFirstResponder();
    std::string text = web_address_text(field->text());
    // Shows the completed address in the field when a prefix was added.
    if (text != field->text()) field->setText(text);
    openURL(ns::NSURL::URLWithString(text).get());
    return true;
}

// Returning true lets the web view load the request, false drops it. For a media link the page on
// show therefore stays and the chooser opens instead. Links the user follows and addresses opened
// by openURL both come this way.
bool WebViewController::webView_shouldStartLoadWithRequest_navigationType(ui::UIWebView *,
                                                                          ns::NSURLRequest *request,
                                                                          ui::UIWebViewNavigationType) {
    std::string s = request->URL()->absoluteString();
    ns::NSLog("shouldStartLoadWithRequest");
    ns::NSLog("%s", url_shown(s).c_str());
    urlField->setText(s);
    // Must be set before openSaveAsViewWithURL, which puts it in the alert's message.
    currentURL = s;
    // A URL that does not fit is not kept half: "Stream" refuses it.
    if (s.size() < web_link_url_size)
        std::snprintf(web_link_url, web_link_url_size, "%s", s.c_str());
    else
        web_link_url[0] = '\0';
    if (!web_is_media_link(s)) return true;
    openSaveAsViewWithURL(request->URL());
    return false;
}

void WebViewController::webViewDidStartLoad(ui::UIWebView *) {
    act->startAnimating();
}

void WebViewController::webViewDidFinishLoad(ui::UIWebView *) {
    act->stopAnimating();
}

// The message names currentURL while the alert carries the URL passed in; coming from the
// shouldStartLoad hook, the two are the same text.
void WebViewController::openSaveAsViewWithURL(ns::NSURL *url) {
    ns::NSLog("Supported filetype found!");
    webView->stopLoading();
    auto alert = ns::make<LinkAlert>(
        "Alert", "Supported File ('" + currentURL + "') found. What do you want to do now ?", this, "Nothing",
        std::vector<std::string>{"Stream"}, url ? url->absoluteString() : currentURL);
    alert->setTag(alert_chooser);
    alert->show();
}

void WebViewController::stream(const std::string &url) {
    // The same limit as for web_link_url: the text needs one byte for its terminator, so a URL of
    // exactly web_link_url_size bytes is already refused. Nothing is added to the list then.
    if (url.size() >= web_link_url_size) {
        ns::NSLog("Link too long to stream: %zu bytes", url.size());
        return;
    }
    // The stream is kept in the list before playback is asked for, so it stays there however
    // playback turns out. The reload follows the add because the tab is rebuilt from the model.
    streamlist_add("Untitled", url.c_str());
    ui_reload_streams_view();
    ui_start_playback(this, url, PLAYER_STREAM_MP4_MARKERS);
}

void WebViewController::alertView_clickedButtonAtIndex(ui::UIAlertView *alert, int index) {
    // Null for the progress alert, which is a plain UIAlertView; the cases that need the URL test
    // it.
    auto *link = dynamic_cast<LinkAlert *>(alert);
    switch (alert->tag()) {
        case alert_chooser:
            // Index 0 is the cancel button, "Nothing", so "Stream", the first of the others, is 1.
            if (index == 1 && link) stream(link->url);
            // No button of the chooser has index 2: the download is never offered.
            if (index == 2 && link) saveAsPrompt(link->url);
            break;
        case alert_save_as:
            if (index != 0 && link) startDownload(link->url);
            break;
        case alert_progress:
            // Cancelling drops what has arrived, since the file is written just in
            // connectionDidFinishLoading. Once a download has finished, theConnection is already
            // null and the press has nothing to stop.
            if (index == 0) {
                ns::NSLog("cancel");
                if (theConnection) theConnection->cancel();
                theConnection = nullptr;
            }
            break;
        default:
            break;
    }
}

// Asks for a file name. The alert has no field of its own, so one is laid over it, in the room
// left by the blank lines that end the message. alertFileField keeps it reachable for
// startDownload, which reads the name after the answer.
void WebViewController::saveAsPrompt(const std::string &url) {
    auto alert = ns::make<LinkAlert>(
        "Save as..",
        "Type in the filename of the file from '" + url + "'. Don't forget the file extension. \n \n", this,
        "Cancel", std::vector<std::string>{"Save"}, url);
    alert->setTag(alert_save_as);
    alertFileField = ns::make<ui::UITextField>(cg::CGRectMake(12, 130, 260, 25));
    alertFileField->setBorderStyle(ui::UITextBorderStyle::RoundedRect);
    alertFileField->setBackgroundColor(ui::UIColor::clearColor());
    alert->addSubview(alertFileField.get());
    alert->setTransform(cg::CGAffineTransformMakeTranslation(0, 100));
    alert->show();
}

void WebViewController::startDownload(const std::string &url) {
    // Only a plain name inside the downloads folder: never a path the typed text leads to.
    download_name_ = web_download_name(alertFileField ? alertFileField->text() : "");
    // Refused before a connection is made, so nothing is fetched that could not be stored.
    if (download_name_.empty()) {
        ns::NSLog("Error");
        return;
    }
    ns::Ref<ns::NSURL> address = ns::NSURL::URLWithString(url);
    // The connection reports to this object: response, data, then finish or failure. An address
    // that does not parse gives no connection, and just the log tells of it.
    theConnection = address ? ns::NSURLConnection::connectionWithRequest_delegate(
                                  ns::NSURLRequest::requestWithURL(address.get()).get(), this)
                            : nullptr;
    setTheData(ns::make<ns::NSMutableData>().get());
    if (!theConnection) ns::NSLog("Error");
}

void WebViewController::connection_didReceiveResponse(ns::NSURLConnection *, ns::NSURLResponse *) {
    // A response starts the body afresh. NSURLConnection may deliver more than one, after a
    // redirect for example, and bytes of the earlier one must not end up in the file.
    if (the_data_) the_data_->setLength(0);
    ns::NSLog("Antwort ist da!");
    downloadAlert = ns::make<ui::UIAlertView>("Downloading..", "Starting Download", this, "Cancel",
                                              std::vector<std::string>{});
    downloadAlert->setTag(alert_progress);
    downloadAlert->show();
}

// Called repeatedly, with one piece of the body each time. The count shown is the total so far in
// whole units of 1024 bytes, rounded down: 2500 bytes show as 2.
void WebViewController::connection_didReceiveData(ns::NSURLConnection *, const std::string &data) {
    if (!the_data_) return;
    the_data_->appendData(data);
    if (downloadAlert)
        downloadAlert->setMessage("Received " + std::to_string(the_data_->length() / 1024) + " KiloByte");
}

void WebViewController::connectionDidFinishLoading(ns::NSURLConnection *) {
    size_t length = the_data_ ? the_data_->length() : 0;
    if (downloadAlert) {
        downloadAlert->setTitle("Success!");
        // Shifting right by 10 divides by 1024, the same rounding as in the progress message.
        downloadAlert->setMessage(download_name_ + " (" + std::to_string(length >> 10) +
                                  " KiloByte)\n downloaded");
    }
    if (the_data_) {
        // The folder has to exist before the file can be written into it.
        ns::NSFileManager::defaultManager()->createDirectoryAtPath(web_downloads_folder);
        // Written beside and renamed, so an existing file is replaced whole or not at all.
        the_data_->writeToFile_atomically(std::string(web_downloads_folder) + "/" + download_name_, true);
    }
    theConnection = nullptr;
    downloadAlert = nullptr;
}

void WebViewController::connection_didFailWithError(ns::NSURLConnection *connection, ns::NSError *error) {
    if (downloadAlert) downloadAlert->dismissWithClickedButtonIndex_animated(0, false);
    // Each link from the connection to its URL is tested, so a failure without a request logs an
    // empty address instead of following a null pointer.
    std::string failing = connection && connection->currentRequest() && connection->currentRequest()->URL()
                              ? connection->currentRequest()->URL()->absoluteString()
                              : "";
    ns::NSLog("Connection failed! Error - %s %s", error ? error->localizedDescription().c_str() : "",
              failing.c_str());
    theConnection = nullptr;
}
