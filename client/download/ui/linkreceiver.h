#pragma once
// The link receiver TForm_zorvan_link_ocx: the window every resource link
// passes through, whether it comes from the embedded search page, from
// another program over the local socket, or from needdlfile.ls at start-up.
// A link is written into its edit and its button is clicked, as the search
// page's link handler does it.
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace zv::client {
class ClientState;
}

namespace zv::client::download {
class LinkStarter;
}

namespace zv::client::download::ui {

inline const QString kReceiverCaption = QStringLiteral("Form_zorvan_link_ocx");
inline constexpr int kReceiverButtonTag = 9999;

class TForm_zorvan_link_ocx : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        // The main window's log-in-again action (the login dialog flow).
        std::function<void()> logInAgain;
        // Brings the application window back from the tray or the taskbar.
        std::function<void()> restoreWindow;
        // Selects the category tree's first node and shows the resource
        // management page.
        std::function<void()> showDownloads;
    };

    TForm_zorvan_link_ocx(ClientState &state, LinkStarter &starter, Actions actions, QWidget *parent = nullptr);

    // Writes link into the edit and clicks the button.
    void receive(const QString &link);
    // What the last start returned (1, 0, -1), or nothing since the last click
    // (kNoStart).
    static constexpr int kNoStart = -2;
    int lastResult() const { return lastResult_; }

    QLineEdit *Edit_wexlin_rec;
    QPushButton *Button_wexlin_rec;

signals:
    // A click ran to its end; result as lastResult().
    void linkHandled(const QString &link, int result);

private:
    void onClick();

    ClientState &state_;
    LinkStarter &starter_;
    Actions actions_;
    int lastResult_ = kNoStart;
};

} // namespace zv::client::download::ui
