#pragma once
// A scratch application on the UIKit stand-in: a tab bar with two navigation stacks. The
// "List" tab shows a 30-row table (swipe-to-delete; a detail screen per row; a "Rename" bar
// button opening an alert with a text field); the "Web" tab shows a web view whose delegate
// records every navigation it is asked about and refuses links ending in ".flv", and a
// "Sheet" bar button opening an action sheet.

#include <string>
#include <vector>

#include "platform/uikit/ui_alert.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_table_view.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/uikit/ui_web_view.h"

class ScratchList : public ui::UIViewController,
                    public ui::UITableViewDataSource,
                    public ui::UITableViewEditingDataSource,
                    public ui::UITableViewDelegate,
                    public ui::UIAlertViewDelegate {
  public:
    ScratchList();
    void viewDidLoad() override;
    size_t tableView_numberOfRowsInSection(ui::UITableView *, size_t) override { return rows.size(); }
    ns::Ref<ui::UITableViewCell> tableView_cellForRowAtIndexPath(ui::UITableView *,
                                                                 ui::NSIndexPath path) override;
    void tableView_commitEditingStyle_forRowAtIndexPath(ui::UITableView *, ui::UITableViewCellEditingStyle,
                                                        ui::NSIndexPath path) override;
    void tableView_didSelectRowAtIndexPath(ui::UITableView *, ui::NSIndexPath path) override;
    void alertView_clickedButtonAtIndex(ui::UIAlertView *, int index) override;
    void rename(ns::Object *);

    std::vector<std::string> rows;
    ns::Ref<ui::UITableView> table;
    ns::Ref<ui::UITextField> nameField;
    std::string typed;
    // Tells the table of the deletion before the rows change: the platform's check must trip.
    bool wrongOrder = false;
};

class ScratchWeb : public ui::UIViewController,
                   public ui::UIWebViewDelegate,
                   public ui::UIActionSheetDelegate {
  public:
    ScratchWeb();
    void viewDidLoad() override;
    bool webView_shouldStartLoadWithRequest_navigationType(ui::UIWebView *, ns::NSURLRequest *request,
                                                           ui::UIWebViewNavigationType type) override;
    void webViewDidFinishLoad(ui::UIWebView *) override { finished++; }
    void actionSheet_clickedButtonAtIndex(ui::UIActionSheet *, int index) override;
    void sheet(ns::Object *);

    ns::Ref<ui::UIWebView> web;
    ns::Ref<ui::UILabel> status;
    std::vector<std::pair<std::string, ui::UIWebViewNavigationType>> asked;
    int finished = 0;
    int sheetIndex = -1;
};

class ScratchApp : public ui::UIApplication {
  public:
    void applicationDidFinishLaunching(ui::UIApplication *) override;
    void applicationSuspend(ui::UIEvent *) override { terminate(); }

    ns::Ref<ui::UIWindow> window;
    ns::Ref<ui::UITabBarController> tabs;
    ns::Ref<ScratchList> list;
    ns::Ref<ScratchWeb> webTab;

  protected:
    ~ScratchApp() override = default;
};
