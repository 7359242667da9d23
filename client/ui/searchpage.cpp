/*
 * Creates the search page's browser on first show and turns clicks on resource links into the
 * resourceLinkClicked signal. Two routes reach LinkBridge::takeLink: the hook script running in
 * the application's script world, and PortalPage's navigation filter for scheme navigations that
 * get past the script. takeLink checks the scheme again and emits the trimmed href, which the
 * constructor's connection passes on. navigate only stores the address until the browser exists;
 * createBrowser then loads it. Without the web engine, or with embedBrowser false, a plain label
 * takes the browser's place and shows the address as text.
 */
#include "client/ui/searchpage.h"

#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

#ifdef ZORVAN_HAVE_WEBENGINE
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#endif

namespace zv::client::ui {

namespace {

// Catches the click (and the middle click) before the page's own handlers
// and before the browser follows the anchor. Links clicked before the channel
// is up wait for it.
const char *kHookScript = R"((function () {
  if (window.__zorvanLinkHook) return;
  window.__zorvanLinkHook = true;
  var bridge = null, waiting = [];
  function hand(href) { if (bridge) bridge.takeLink(href); else waiting.push(href); }
  if (typeof QWebChannel !== 'undefined' && typeof qt !== 'undefined' && qt.webChannelTransport) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.zorvanLinks || null;
      if (bridge) { while (waiting.length) bridge.takeLink(waiting.shift()); }
    });
  }
  function anchorOf(node) {
    while (node && node.nodeType === 1) {
      if (node.tagName && node.tagName.toLowerCase() === 'a') return node;
      node = node.parentNode;
    }
    return null;
  }
  function isResource(href) {
    return typeof href === 'string' && /^\s*zorvan:\/\//i.test(href);
  }
  function onClick(event) {
    var a = anchorOf(event.target);
    if (!a) return;
    var href = a.getAttribute('href');
    if (!isResource(href)) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.type === 'click' || event.button === 1) hand(href.replace(/^\s+/, ''));
  }
  document.addEventListener('click', onClick, true);
  document.addEventListener('auxclick', onClick, true);
})();
)";

#ifdef ZORVAN_HAVE_WEBENGINE
// Refuses every navigation to the link scheme; a link that arrives in one
// with its text intact goes to the window as if the script had caught it.
class PortalPage : public QWebEnginePage {
public:
    PortalPage(SearchPage *owner, QObject *parent) : QWebEnginePage(parent), owner_(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        const QString text = url.toString();
        if (url.scheme().compare(QStringLiteral("zorvan"), Qt::CaseInsensitive) == 0 || isResourceHref(text)) {
            if (type == NavigationTypeLinkClicked && text.contains(u'|'))
                owner_->linkBridge()->takeLink(text);
            return false;
        }
        // A resource link the engine could not read arrives empty.
        if (url.isEmpty() && type == NavigationTypeLinkClicked)
            return false;
        // Every other navigation gets the engine's default handling.
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

private:
    SearchPage *owner_;
};

// Reads the web channel's client script from Qt's resources. If it is absent the result is empty,
// the hook script's QWebChannel test fails, bridge stays null and clicks are only queued.
QString webChannelScript()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
#endif

} // namespace

QString linkHookScript()
{
    return QString::fromUtf8(kHookScript);
}

bool isResourceHref(const QString &href)
{
    qsizetype i = 0;
    while (i < href.size() && href[i].isSpace())
        ++i;
    return QStringView(href).mid(i).startsWith(QStringLiteral("zorvan://"), Qt::CaseInsensitive);
}

void LinkBridge::takeLink(const QString &href)
{
    if (isResourceHref(href))
        emit linkTaken(href.trimmed());
}

SearchPage::SearchPage(bool embedBrowser, QWidget *parent)
    : QWidget(parent), embed_(embedBrowser), bridge_(new LinkBridge(this))
{
    setObjectName(QStringLiteral("Panel_search"));
    bridge_->setObjectName(QStringLiteral("LinkBridge"));
    // The layout is created empty with no margins. createBrowser later adds the browser through
    // layout().
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(bridge_, &LinkBridge::linkTaken, this, &SearchPage::resourceLinkClicked);
}

void SearchPage::showEvent(QShowEvent *event)
{
    // The browser is built before the base class handles the first show, so it is in place when
    // the page appears.
    if (!WebBrowser1)
        createBrowser();
    QWidget::showEvent(event);
}

void SearchPage::createBrowser()
{
#ifdef ZORVAN_HAVE_WEBENGINE
    if (embed_) {
        // Ownership chain: the page is a child of the view, the channel a child of the page, and
        // the view a child of this widget.
        auto *view = new QWebEngineView(this);
        auto *page = new PortalPage(this, view);
        auto *channel = new QWebChannel(page);
        channel->registerObject(kLinkBridgeName, bridge_);
        // The page's own scripts cannot reach the object: it lives in the
        // world of the application's scripts.
        page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
        QWebEngineScript hook;
        hook.setName(QStringLiteral("zorvan-link-hook"));
        hook.setSourceCode(webChannelScript() + u'\n' + linkHookScript());
        // Injected at document creation into the application world, so the capturing click
        // listeners exist before any of the page's own scripts run. Subframes get them as well.
        hook.setInjectionPoint(QWebEngineScript::DocumentCreation);
        hook.setWorldId(QWebEngineScript::ApplicationWorld);
        hook.setRunsOnSubFrames(true);
        page->scripts().insert(hook);
        view->setPage(page);
        WebBrowser1 = view;
    }
#endif
    // Reached when the engine is compiled out or embedding is off. The focus policy lets the label
    // take keyboard focus the way the browser would.
    if (!WebBrowser1) {
        auto *stand = new QLabel(this);
        stand->setAlignment(Qt::AlignCenter);
        stand->setFocusPolicy(Qt::StrongFocus);
        stand->setStyleSheet(QStringLiteral("QLabel { background: white; color: #7a8794; }"));
        WebBrowser1 = stand;
    }
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    layout()->addWidget(WebBrowser1);
    // Loads an address given to navigate before the first show.
    if (!url_.isEmpty())
        load();
}

QWidget *SearchPage::keyTarget() const
{
    if (!WebBrowser1)
        return nullptr;
    // Null before the first show. A browser with a focus proxy takes its keys through that proxy.
    return WebBrowser1->focusProxy() ? WebBrowser1->focusProxy() : WebBrowser1;
}

void SearchPage::navigate(const QUrl &url)
{
    // The address is always kept. Loading waits until the browser exists.
    url_ = url;
    if (WebBrowser1)
        load();
}

void SearchPage::reload()
{
    // Does nothing without a browser or an address. A web view reloads in place and counts it in
    // loads_. The label path goes through load(), which also counts.
    if (!WebBrowser1 || url_.isEmpty())
        return;
#ifdef ZORVAN_HAVE_WEBENGINE
    if (auto *view = qobject_cast<QWebEngineView *>(WebBrowser1)) {
        ++loads_;
        view->reload();
        return;
    }
#endif
    load();
}

void SearchPage::load()
{
    // Counts every load and reload since construction, on either kind of browser, as reported by
    // loads().
    ++loads_;
#ifdef ZORVAN_HAVE_WEBENGINE
    if (auto *view = qobject_cast<QWebEngineView *>(WebBrowser1)) {
        view->load(url_);
        return;
    }
#endif
    if (auto *label = qobject_cast<QLabel *>(WebBrowser1))
        label->setText(QStringLiteral("Zorvan 搜索\n") + url_.toString());
}

} // namespace zv::client::ui
