/*
 * Receives links through a hidden window: receive() writes the link into Edit_wexlin_rec and
 * clicks Button_wexlin_rec, and the click handler does the work, so a click on the button by any
 * other route takes the same path. The handler checks the login, starts the link through
 * LinkStarter according to its kind, keeps the result in lastResult_ and reports it with
 * linkHandled.
 */
#include "client/download/ui/linkreceiver.h"

#include "client/core/clientstate.h"
#include "client/download/linkstart.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zv::client::download::ui {

TForm_zorvan_link_ocx::TForm_zorvan_link_ocx(ClientState &state, LinkStarter &starter, Actions actions,
                                             QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::Tool | Qt::FramelessWindowHint), state_(state), starter_(starter),
      actions_(std::move(actions))
{
    setObjectName(QStringLiteral("TForm_zorvan_link_ocx"));
    setWindowTitle(kReceiverCaption);
    Edit_wexlin_rec = new QLineEdit(this);
    Edit_wexlin_rec->setObjectName(QStringLiteral("Edit_wexlin_rec"));
    Edit_wexlin_rec->setText(QStringLiteral("Edit_wexlin_rec"));
    Button_wexlin_rec = new QPushButton(QStringLiteral("Button_wexlin_rec"), this);
    Button_wexlin_rec->setObjectName(QStringLiteral("Button_wexlin_rec"));
    Button_wexlin_rec->setProperty("tag", kReceiverButtonTag);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Edit_wexlin_rec);
    layout->addWidget(Button_wexlin_rec);
    // Off screen: nobody is meant to see it.
    setGeometry(-10000, -10000, 200, 80);
    connect(Button_wexlin_rec, &QPushButton::clicked, this, &TForm_zorvan_link_ocx::onClick);
}

void TForm_zorvan_link_ocx::receive(const QString &link)
{
    Edit_wexlin_rec->setText(link);
    // click() emits clicked at once, so onClick has already run and lastResult() holds its outcome
    // when receive returns.
    Button_wexlin_rec->click();
}

void TForm_zorvan_link_ocx::onClick()
{
    lastResult_ = kNoStart;
    if (state_.loginState.isEmpty()) {
        if (actions_.logInAgain)
            actions_.logInAgain();
        // When logging in again still leaves no login state, the click ends here: no signal is
        // emitted, lastResult() stays kNoStart and the link stays in the edit.
        if (state_.loginState.isEmpty())
            return;
    }
    const QString link = Edit_wexlin_rec->text();
    Edit_wexlin_rec->clear();
    // A link that linkKind names neither a resource nor HTTP starts nothing, and it is still
    // reported, with kNoStart.
    int result = kNoStart;
    switch (linkKind(link)) {
    case kLinkResource:
        if (actions_.restoreWindow)
            actions_.restoreWindow();
        result = starter_.startByFeatureCode(link);
        break;
    case kLinkHttp:
        if (actions_.restoreWindow)
            actions_.restoreWindow();
        result = starter_.startByUrl(link);
        break;
    default:
        break;
    }
    lastResult_ = result;
    if (result == 1 && actions_.showDownloads)
        actions_.showDownloads();
    emit linkHandled(link, result);
}

} // namespace zv::client::download::ui
