#pragma once
// A small client of the embedded browser's remote debugging port (the Chrome
// DevTools Protocol over a web socket): finds the page that shows an address,
// evaluates expressions in it and sends it real mouse input.
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QWebSocket;

namespace zv::e2e {

class DevTools {
public:
    DevTools();
    ~DevTools();

    // Lists the pages behind port and connects to the first whose address
    // starts with urlPrefix; tries again until timeoutMs passes (the browser
    // may not be up yet). why says what was seen last.
    bool connectToPage(quint16 port, const QString &urlPrefix, int timeoutMs, QString *why);
    bool connected() const;

    // Sends one command and waits for its answer ("result", or nullopt on an
    // error answer or time-out).
    std::optional<QJsonObject> call(const QString &method, const QJsonObject &params = {}, int timeoutMs = 10000);
    // Runs an expression in the page and returns its value (by value).
    std::optional<QJsonValue> evaluate(const QString &expression, int timeoutMs = 10000);
    // A left click at the page's point (CSS pixels of the viewport), through
    // the browser's input pipeline: move, press, release.
    bool click(double x, double y);

    QString lastError() const { return error_; }

private:
    std::unique_ptr<QWebSocket> socket_;
    QList<QJsonObject> answers_;
    int nextId_ = 1;
    QString error_;
};

} // namespace zv::e2e
