#pragma once
// The search page: the embedded browser that shows the search portal. The
// browser is created when the page is first shown, so that start-up and tests
// that never show the page do not pay for it.
//
// A resource link ("Zorvan://...") is not an address the browser can open: a
// script put into every page catches a click on an anchor whose raw href
// starts with the scheme, keeps the browser from navigating, and hands the
// href to the window over a web channel; a navigation to the scheme that
// gets past it is refused as well.
#include <QUrl>
#include <QWidget>

namespace zv::client::ui {

// The script put into the portal's pages (the web channel's own script comes
// in front of it). It calls takeLink(href) on the channel object
// kLinkBridgeName.
QString linkHookScript();
inline const QString kLinkBridgeName = QStringLiteral("zorvanLinks");

// True when a raw href names a resource link: it starts, after leading
// blanks, with "zorvan://" in any case.
bool isResourceHref(const QString &href);

// The object the page's script calls; lives on the user-interface thread.
class LinkBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Called from the page with the anchor's raw href.
    Q_INVOKABLE void takeLink(const QString &href);
signals:
    void linkTaken(const QString &href);
};

class SearchPage : public QWidget {
    Q_OBJECT
public:
    // embedBrowser false puts a plain widget where the browser would be
    // (tests, and builds without the browser engine).
    explicit SearchPage(bool embedBrowser, QWidget *parent = nullptr);

    void navigate(const QUrl &url);
    void reload();
    QUrl url() const { return url_; }
    int loads() const { return loads_; }

    // The browser, or nullptr before the page was first shown.
    QWidget *browser() const { return WebBrowser1; }
    // The widget that takes the browser's keyboard input.
    QWidget *keyTarget() const;
    LinkBridge *linkBridge() const { return bridge_; }

signals:
    // A resource link was clicked on the page.
    void resourceLinkClicked(const QString &link);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void createBrowser();
    void load();

    bool embed_;
    QWidget *WebBrowser1 = nullptr;
    LinkBridge *bridge_;
    QUrl url_;
    int loads_ = 0;
};

} // namespace zv::client::ui
