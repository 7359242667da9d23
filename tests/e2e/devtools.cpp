#include "tests/e2e/devtools.h"

#include "tests/support/sandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>

namespace zv::e2e {

namespace {

// GET of a small JSON document from the debugging port.
std::optional<QJsonDocument> fetchJson(const QUrl &url, QString *why)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(5000);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    if (!test::waitFor([&] { return reply->isFinished(); }, 8000)) {
        *why = QStringLiteral("no answer from ") + url.toString();
        return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError) {
        *why = reply->errorString();
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reply->read(1 << 20), &error);
    if (error.error != QJsonParseError::NoError) {
        *why = error.errorString();
        return std::nullopt;
    }
    return doc;
}

} // namespace

DevTools::DevTools() = default;
DevTools::~DevTools() = default;

bool DevTools::connectToPage(quint16 port, const QString &urlPrefix, int timeoutMs, QString *why)
{
    QString socketUrl;
    const bool found = test::waitFor(
        [&] {
            const auto doc = fetchJson(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port)), why);
            if (!doc)
                return false;
            QStringList seen;
            for (const QJsonValue &v : doc->array()) {
                const QJsonObject target = v.toObject();
                const QString url = target.value(QStringLiteral("url")).toString();
                seen << url;
                if (target.value(QStringLiteral("type")).toString() == QStringLiteral("page") && url.startsWith(urlPrefix)) {
                    socketUrl = target.value(QStringLiteral("webSocketDebuggerUrl")).toString();
                    return !socketUrl.isEmpty();
                }
            }
            *why = QStringLiteral("pages: ") + seen.join(QStringLiteral(", "));
            // Asked again after a pause: the list is cheap but not free.
            test::waitFor([] { return false; }, 250);
            return false;
        },
        timeoutMs);
    if (!found)
        return false;

    socket_ = std::make_unique<QWebSocket>();
    QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, socket_.get(), [this](const QString &text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        // Events (messages without an id) are not asked for and not kept.
        if (message.contains(QStringLiteral("id")) && answers_.size() < 1000)
            answers_.append(message);
    });
    socket_->open(QUrl(socketUrl));
    if (!test::waitFor([&] { return socket_->state() == QAbstractSocket::ConnectedState; }, 10000)) {
        *why = QStringLiteral("cannot open ") + socketUrl + QStringLiteral(": ") + socket_->errorString();
        return false;
    }
    return true;
}

bool DevTools::connected() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

std::optional<QJsonObject> DevTools::call(const QString &method, const QJsonObject &params, int timeoutMs)
{
    if (!connected()) {
        error_ = QStringLiteral("not connected");
        return std::nullopt;
    }
    const int id = nextId_++;
    QJsonObject command{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}};
    if (!params.isEmpty())
        command.insert(QStringLiteral("params"), params);
    socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)));
    std::optional<QJsonObject> answer;
    test::waitFor(
        [&] {
            for (qsizetype i = 0; i < answers_.size(); ++i) {
                if (answers_[i].value(QStringLiteral("id")).toInt() == id) {
                    answer = answers_.takeAt(i);
                    return true;
                }
            }
            return !connected();
        },
        timeoutMs);
    if (!answer) {
        error_ = method + QStringLiteral(": no answer");
        return std::nullopt;
    }
    if (answer->contains(QStringLiteral("error"))) {
        error_ = method + QStringLiteral(": ")
                 + QString::fromUtf8(QJsonDocument(answer->value(QStringLiteral("error")).toObject()).toJson(QJsonDocument::Compact));
        return std::nullopt;
    }
    return answer->value(QStringLiteral("result")).toObject();
}

std::optional<QJsonValue> DevTools::evaluate(const QString &expression, int timeoutMs)
{
    const auto result = call(QStringLiteral("Runtime.evaluate"),
                             {{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true}},
                             timeoutMs);
    if (!result)
        return std::nullopt;
    if (result->contains(QStringLiteral("exceptionDetails"))) {
        error_ = QStringLiteral("exception: ")
                 + QString::fromUtf8(QJsonDocument(result->value(QStringLiteral("exceptionDetails")).toObject())
                                         .toJson(QJsonDocument::Compact));
        return std::nullopt;
    }
    return result->value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

bool DevTools::click(double x, double y)
{
    const auto mouse = [&](const char *type, int buttons, int clicks) {
        QJsonObject p{{QStringLiteral("type"), QString::fromLatin1(type)}, {QStringLiteral("x"), x},
                      {QStringLiteral("y"), y},         {QStringLiteral("button"), QStringLiteral("left")},
                      {QStringLiteral("buttons"), buttons}, {QStringLiteral("clickCount"), clicks}};
        if (std::string_view(type) == "mouseMoved")
            p.insert(QStringLiteral("button"), QStringLiteral("none"));
        return call(QStringLiteral("Input.dispatchMouseEvent"), p).has_value();
    };
    return mouse("mouseMoved", 0, 0) && mouse("mousePressed", 1, 1) && mouse("mouseReleased", 0, 1);
}

} // namespace zv::e2e
